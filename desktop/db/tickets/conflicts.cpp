/*
 * Lists tickets whose sync_status is "conflict" and writes the user's choice back to them. The
 * remote title and status are read from the stored JSON snapshot, whose shape differs by tracker,
 * and the tracker's status word is mapped to a local one. Both resolving calls read the ticket
 * inside an immediate transaction, work out a target title and status, and pass it to one shared
 * update before committing. Missing remote values are shown as fallbacks in the list, but in a
 * resolution the local value takes their place.
 */
#include "desktop/db/tickets/conflicts.hpp"

#include "desktop/db/tickets/ticket_rows.hpp"
#include "ledger/ledger.hpp"
#include "platform/text/text.hpp"

namespace tickets {
namespace {

// The match is exact and case-sensitive. normalize_remote_status returns only words from this set,
// so a status taken from a snapshot needs no check of its own.
bool is_ticket_status(std::string_view s) {
  return s == "backlog" || s == "todo" || s == "in_progress" || s == "done" || s == "canceled";
}

// Gives null for a non-object as well as for a missing key, so odd snapshot shapes need no checks
// before the call. The pointer refers into obj and is valid only while that document lives.
const vs::json::Value* member(const vs::json::Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(std::string(key));
  return it == obj.end() ? nullptr : &*it;
}

// Returns the trimmed text, and treats blank text as missing so that the caller can try another
// field.
std::optional<std::string> non_blank_text(const vs::json::Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  auto t = vs::text::trim(v->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

// Unlike non_blank_text, this keeps the text as it is, blank or not. Numbers, objects and null
// give none.
std::optional<std::string> text_of(const vs::json::Value* v) {
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return v->get<std::string>();
}

struct ResolveTarget {
  std::string title;
  std::string status;
};

// The tracker's own change time in a snapshot (GitHub "updated_at", Linear "updatedAt",
// Jira "fields.updated"), in the +00:00 form; none when it holds no readable one.
std::optional<std::string> snapshot_remote_time(const std::optional<std::string>& snapshot) {
  if (!snapshot) return std::nullopt;
  auto parsed = vs::json::parse(*snapshot);
  if (!parsed) return std::nullopt;
  const vs::json::Value* fields = member(*parsed, "fields");
  // The first readable time wins, in this order. A field with text that does not parse is passed
  // over, not treated as a failure.
  for (const vs::json::Value* v : {member(*parsed, "updated_at"), member(*parsed, "updatedAt"),
                                   fields ? member(*fields, "updated") : nullptr}) {
    auto text = text_of(v);
    if (!text) continue;
    if (auto t = vs::time::parse_timestamp(*text)) return vs::time::format_rfc3339_utc(t->utc);
  }
  return std::nullopt;
}

// The one write of a resolution, on an open immediate transaction. The snapshot's remote
// time becomes the ticket's: the version the user has seen must not conflict again.
vs::Status write_resolution(vs::sqlite::Connection& conn, const std::string& ticket_id, const ResolveTarget& target,
                            const std::string& current_status, const vs::time::Clock& clock,
                            const std::optional<std::string>& snapshot) {
  // This text is spliced into the SQL, so it must stay one of three fixed fragments: the column
  // itself, "?4" or "NULL". No request data goes into it.
  std::string completed_rule = "completed_at";
  std::optional<std::string> completed;
  // Compares the old status with the new one. Entering completion stamps the clock's time, leaving
  // it clears the column, and otherwise the column is assigned to itself.
  switch (ledger::completion_of(current_status, target.status)) {
    case ledger::Completion::enter:
      completed = vs::time::format_rfc3339_utc(clock.now());
      completed_rule = "?4";
      break;
    case ledger::Completion::leave: completed_rule = "NULL"; break;
    case ledger::Completion::keep: break;
  }
  // Setting "pending_push" takes the ticket out of the conflict list and queues it. COALESCE keeps
  // the old remote_updated_at when the snapshot has no readable time.
  const std::string sql =
      "UPDATE tickets SET title = ?1, status = ?2, sync_status = 'pending_push', conflict_state = NULL, "
      "last_synced_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), "
      "remote_updated_at = COALESCE(?5, remote_updated_at), completed_at = " +
      completed_rule + " WHERE id = ?3 AND deleted_at IS NULL";
  const std::optional<std::string> remote_time = snapshot_remote_time(snapshot);
  // All five values are bound even when ?4 is not in the text. SQLite counts parameters up to the
  // highest number used, here ?5, so the binding still fits.
  VS_TRY_DECL(const int changed, conn.execute(sql, target.title, target.status, ticket_id, completed, remote_time));
  if (changed == 0) return vs::fail("Ticket not found");
  return {};
}

}  // namespace

// The keys are in camel case here, unlike the snake case of the comment and work log JSON.
vs::json::Value to_json(const ConflictAlertRow& row) {
  vs::json::Value v = vs::json::Value::object();
  v["ticketId"] = row.ticket_id;
  v["externalKey"] = row.external_key;
  v["titleLocal"] = row.title_local;
  v["statusLocal"] = row.status_local;
  v["titleRemote"] = row.title_remote;
  v["statusRemote"] = row.status_remote;
  v["fallbackSource"] = row.fallback_source;
  return v;
}

vs::json::Value to_json(const std::vector<ConflictAlertRow>& rows) {
  vs::json::Value out = vs::json::Value::array();
  for (const auto& row : rows) out.push_back(to_json(row));
  return out;
}

std::string normalize_remote_status(std::string_view raw) {
  // ASCII lower-casing gives the same mapping as full Unicode lower-casing: every word in
  // the table is ASCII, and no non-ASCII letter lowers into one of them except the
  // Kelvin sign inside "backlog", which maps to "backlog" either way.
  std::string s = vs::text::ascii_lower(vs::text::trim(raw));
  // Spaces and hyphens become underscores so that one spelling covers several: "In Progress" and
  // "in-progress" both match "in_progress".
  for (char& c : s) {
    if (c == ' ' || c == '-') c = '_';
  }
  if (s == "todo" || s == "to_do" || s == "to_do_" || s == "unstarted") return "todo";
  if (s == "in_progress" || s == "inprogress" || s == "started" || s == "open") return "in_progress";
  if (s == "done" || s == "closed" || s == "completed") return "done";
  if (s == "canceled" || s == "cancelled") return "canceled";
  // Words outside the table end here too: "In Review" becomes "in_review", matches nothing and
  // gives "backlog".
  return "backlog";
}

RemoteConflictValues read_remote_conflict_values(const std::optional<std::string>& snapshot) {
  RemoteConflictValues out;
  if (!snapshot) return out;
  auto parsed = vs::json::parse(*snapshot);
  if (!parsed) return out;
  const vs::json::Value& root = *parsed;
  const vs::json::Value* fields = member(root, "fields");

  // The Jira summary comes first. If it is missing or blank, the root title used by the other
  // trackers is tried.
  if (fields) out.title = non_blank_text(member(*fields, "summary"));
  if (!out.title) out.title = non_blank_text(member(root, "title"));

  std::optional<std::string> raw;
  if (fields && fields->is_object()) {
    const vs::json::Value* status = member(*fields, "status");
    if (status && status->is_object()) raw = text_of(member(*status, "name"));
  }
  const vs::json::Value* state = member(root, "state");
  if (!raw && state && state->is_object()) {
    // An existing "type" decides alone, even if it is not a string. With type "started" and name
    // "In Review" the result is "in_progress", where the name would have given "backlog".
    raw = state->contains("type") ? text_of(member(*state, "type")) : text_of(member(*state, "name"));
  }
  // Covers a state that is a plain string, such as "open", which maps to "in_progress". For an
  // object text_of gives none, and the root status is tried last.
  if (!raw) raw = text_of(state);
  if (!raw) raw = text_of(member(root, "status"));
  // An unknown word still sets the status, to "backlog". It thus stays distinct from a snapshot
  // without a status, which leaves none; resolve_conflict relies on that difference.
  if (raw) out.status = normalize_remote_status(*raw);
  return out;
}

std::pair<std::string, std::string> parse_remote_conflict_values(const std::optional<std::string>& snapshot) {
  auto values = read_remote_conflict_values(snapshot);
  return {values.display_title(), values.display_status()};
}

vs::Result<std::vector<ConflictAlertRow>> list_conflict_alerts(const DbState& db, const ListConflictAlertsArgs& args) {
  VS_TRY_DECL(auto conn, db::open(db.path));
  VS_TRY_DECL(auto stmt, conn.prepare(
      "SELECT id, external_key, title, status, conflict_state FROM tickets WHERE workspace_id = ?1 "
      "AND deleted_at IS NULL AND sync_status = 'conflict' ORDER BY updated_at DESC"));
  VS_TRY(stmt.bind_all(args.workspace_id));
  std::vector<ConflictAlertRow> rows;
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) {
    // A missing or unreadable snapshot does not drop the ticket from the list; it is shown with
    // the display fallbacks.
    auto remote = read_remote_conflict_values(s.opt_text(4));
    rows.push_back(ConflictAlertRow{s.text(0), s.text(1), s.text(2), s.text(3), remote.display_title(),
                                    remote.display_status(), "local"});
  }));
  return rows;
}

vs::Status resolve_conflict(const DbState& db, const ResolveConflictArgs& args, const vs::time::Clock& clock) {
  // Checked before the database is opened, so an invalid status takes no lock.
  if (!is_ticket_status(args.resolved_status)) return vs::fail("Invalid resolvedStatus: " + args.resolved_status);
  VS_TRY_DECL(auto conn, db::open(db.path));
  // The read and the update form one unit: a sync pass must not slip in between.
  VS_TRY_DECL(auto tx, vs::sqlite::Transaction::immediate(conn));

  std::string title;
  std::string status;
  std::string sync_status;
  std::optional<std::string> snapshot;
  {
    // The values are copied out in an inner scope, so the row object is gone before the update
    // runs.
    VS_TRY_DECL(auto row, conn.query_row(
        "SELECT title, status, sync_status, conflict_state FROM tickets WHERE id = ?1 AND deleted_at IS NULL",
        args.ticket_id));
    if (!row) return vs::fail(std::string(kNoRows));
    title = row->text(0);
    status = row->text(1);
    sync_status = row->text(2);
    snapshot = row->opt_text(3);
  }

  ResolveTarget target{args.resolved_title, args.resolved_status};
  // A ticket in another sync state can be written as well, but then the requested title and status
  // are taken as given.
  if (sync_status == "conflict") {
    // The conflicts pane offers the remote card even when the snapshot had no value for
    // it; what it then sends is the display fallback (or an empty title). Writing that
    // would push "Unknown" or "backlog" to the tracker, so the local value stays.
    auto remote = read_remote_conflict_values(snapshot);
    // If the snapshot had no title and the request says "Unknown", the local title stays. A
    // snapshot really titled "Unknown" has a value, so that title is written.
    if (!remote.title && (vs::text::is_blank(target.title) || target.title == kUnknownRemoteTitle)) {
      target.title = title;
    }
    // Only a missing snapshot status makes "backlog" count as the fallback. If the snapshot said
    // "In Review", it was mapped to "backlog" and that is written.
    if (!remote.status && target.status == kFallbackRemoteStatus) target.status = status;
  }
  VS_TRY(write_resolution(conn, args.ticket_id, target, status, clock, snapshot));
  VS_TRY(tx.commit());
  return {};
}

vs::Status resolve_conflict_alert(const DbState& db, const ResolveConflictAlertArgs& args,
                                  const vs::time::Clock& clock) {
  VS_TRY_DECL(auto conn, db::open(db.path));
  VS_TRY_DECL(auto tx, vs::sqlite::Transaction::immediate(conn));

  std::string title;
  std::string status;
  std::optional<std::string> snapshot;
  {
    // Only a ticket still in conflict is found. After a successful call its state is
    // "pending_push", so repeating the call is refused.
    auto row = conn.query_row(
        "SELECT title, status, conflict_state FROM tickets WHERE id = ?1 AND deleted_at IS NULL "
        "AND sync_status = 'conflict'",
        args.ticket_id);
    if (!row || !*row) return vs::fail("Conflict ticket not found.");
    title = (*row)->text(0);
    status = (*row)->text(1);
    snapshot = (*row)->opt_text(2);
  }

  ResolveTarget target;
  // Keeping the local values still goes through the update, which clears the snapshot, queues the
  // push and takes over the remote time.
  if (args.decision == "keep_local") {
    target = {title, status};
  } else if (args.decision == "keep_remote") {
    // What the snapshot does not say keeps its local value; the fallbacks are display only.
    auto remote = read_remote_conflict_values(snapshot);
    target = {remote.title.value_or(title), remote.status.value_or(status)};
  } else {
    // The decision is checked after the lookup, so an unknown ticket is reported before an invalid
    // decision. Nothing has been written at this point.
    return vs::fail("Invalid decision. Use keep_local or keep_remote.");
  }
  VS_TRY(write_resolution(conn, args.ticket_id, target, status, clock, snapshot));
  VS_TRY(tx.commit());
  return {};
}

}  // namespace tickets
