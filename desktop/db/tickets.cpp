/*
 * Reads and edits tickets in the SQLite database. Functions that take the database state open a
 * connection of their own, while those that take a connection work inside whatever the caller has
 * open. The ticket reads skip soft-deleted rows and share one column list, which has to match the
 * order in which the row reader consumes columns. The optional lookups report a missing ticket as
 * an empty value, and the others turn it into the no-rows error. Edits that need several
 * statements run in one immediate transaction, so the ticket, its event and the workspace counter
 * change together or not at all.
 */
#include "desktop/db/tickets.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "desktop/db/provider_type.hpp"
#include "desktop/db/ticket_events.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/text/text.hpp"

namespace tickets {
namespace {

// Builds a new error from the message and the SQLite code alone.
vs::Error plain(const vs::Error& e) { return vs::Error{e.message, e.sqlite_code}; }
// Passes the message through the mapping for write errors but keeps the SQLite code as it was.
vs::Error written(const vs::Error& e) { return vs::Error{db::map_write_error(e), e.sqlite_code}; }

// Each row is added to the list first and filled in place. If one row cannot be read the whole
// list is given up, so callers never receive a partial result.
vs::Result<std::vector<TicketRow>> collect(vs::sqlite::Statement& stmt) {
  std::vector<TicketRow> rows;
  auto walked = stmt.each([&](const vs::sqlite::Statement& s) -> vs::Status {
    return read_ticket_row(s, rows.emplace_back());
  });
  if (!walked) return std::unexpected(walked.error());
  return rows;
}

// Steps once and keeps two outcomes apart: an outer error when the query or the mapping failed,
// and an empty optional when no row matched.
vs::Result<std::optional<TicketRow>> first_row(vs::sqlite::Statement& stmt) {
  auto row = stmt.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<TicketRow>{};
  auto mapped = map_ticket_row(stmt);
  if (!mapped) return std::unexpected(mapped.error());
  return std::optional<TicketRow>(std::move(*mapped));
}

// The text is formatted on first use and shared afterwards.
const std::string& select_live_by_id() {
  static const std::string sql =
      fmt::format("SELECT {} FROM tickets WHERE id = ?1 AND deleted_at IS NULL LIMIT 1", kTicketColumns);
  return sql;
}

}  // namespace

// ---- reads ----

vs::Result<std::vector<TicketRow>> get_workspace_tickets(const DbState& db, const GetWorkspaceTicketsArgs& args) {
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  static const std::string sql = fmt::format(
      "SELECT {} FROM tickets WHERE workspace_id = ?1 AND deleted_at IS NULL ORDER BY created_at DESC",
      kTicketColumns);
  auto stmt = conn->prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  // The workspace id is bound as given, without trimming, and an unknown one gives an empty list.
  VS_TRY(stmt->bind_all(args.workspace_id));
  return collect(*stmt);
}

// Without an id list this covers every live workspace; with one it covers only the workspaces
// named. An issue that was imported into several workspaces is returned once, as its most recently
// updated copy.
vs::Result<std::vector<TicketRow>> get_meta_workspace_tickets(const DbState& db,
                                                              const GetMetaWorkspaceTicketsArgs& args) {
  std::vector<std::string> ids;
  if (args.workspace_ids) {
    for (const auto& raw : *args.workspace_ids) {
      auto id = vs::text::trim(raw);
      if (!id.empty()) ids.emplace_back(id);
    }
    // A list that holds only blanks means no workspaces. Returning here keeps it apart from a
    // missing list, which means all of them.
    if (ids.empty()) return std::vector<TicketRow>{};
  }

  // The join also drops live tickets whose workspace is soft-deleted.
  std::string sql = fmt::format(
      "SELECT {} FROM tickets t JOIN workspaces w ON w.id = t.workspace_id "
      "WHERE t.deleted_at IS NULL AND w.deleted_at IS NULL",
      kTicketColumnsT);
  if (args.workspace_ids) {
    sql += " AND t.workspace_id IN (";
    // Three ids give "?, ?, ?". Only the number of ids reaches the SQL text, and their values are
    // bound below.
    for (size_t i = 0; i < ids.size(); ++i) sql += i == 0 ? "?" : ", ?";
    sql += ")";
  }
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  auto stmt = conn->prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  // SQLite numbers parameters from 1, hence i + 1. Without a filter the list is empty and nothing
  // is bound.
  for (size_t i = 0; i < ids.size(); ++i) VS_TRY(stmt->bind(static_cast<int>(i + 1), ids[i]));

  auto rows = collect(*stmt);
  if (!rows) return rows;
  // The order that picks each issue's surviving copy is also the order of the result, so
  // the first row seen of a group is the one kept. Sorted here rather than by the query:
  // for every workspace at once SQLite's sorter would spill whole rows to temp files.
  std::vector<TicketRow*> order;
  // Sorting pointers avoids moving whole rows about. They point into rows, so that vector must not
  // grow or shrink until the loop below is done.
  order.reserve(rows->size());
  for (auto& row : *rows) order.push_back(&row);
  // Newest updated_at first, compared as text. Ties go to the smaller workspace id and then the
  // smaller external key, which keeps the choice of the surviving copy repeatable.
  std::sort(order.begin(), order.end(), [](const TicketRow* a, const TicketRow* b) {
    if (int c = a->updated_at.compare(b->updated_at); c != 0) return c > 0;
    if (int c = a->workspace_id.compare(b->workspace_id); c != 0) return c < 0;
    return a->external_key < b->external_key;
  });
  std::unordered_set<std::string> seen;
  seen.reserve(rows->size());
  std::vector<TicketRow> kept;
  kept.reserve(rows->size());
  for (TicketRow* p : order) {
    TicketRow& row = *p;
    // External ids are compared trimmed of spaces only, as the database's trim does.
    std::string_view ext = row.external_id;
    while (!ext.empty() && ext.front() == ' ') ext.remove_prefix(1);
    while (!ext.empty() && ext.back() == ' ') ext.remove_suffix(1);
    // Local tickets and tickets with a blank external id have no shared identity to compare, so
    // they are kept without being looked up.
    if (row.provider_type == "local" || ext.empty()) {
      kept.push_back(std::move(row));  // a group of its own
      continue;
    }
    // The provider is part of the key because two providers can use the same id: "jira:10" and
    // "linear:10" are different issues.
    std::string key;
    key.reserve(row.provider_type.size() + 1 + row.external_id.size());
    key += row.provider_type;
    key += ':';
    key += row.external_id;
    // The insert reports true only for the first row of a group. With copies updated at 12:00 and
    // 10:00, the 12:00 row comes first and is kept, and the other finds its key taken.
    if (seen.insert(std::move(key)).second) kept.push_back(std::move(row));
  }
  return kept;
}

// Works on the caller's connection, so within a transaction it also sees rows that are not
// committed yet; create_local_ticket relies on this. The id is not trimmed here.
vs::Result<std::optional<TicketRow>> get_ticket_row_by_id_conn(vs::sqlite::Connection& conn, std::string_view id) {
  auto stmt = conn.prepare(select_live_by_id());
  if (!stmt) return std::unexpected(stmt.error());
  VS_TRY(stmt->bind_all(id));
  return first_row(*stmt);
}

vs::Result<std::optional<TicketRow>> get_ticket_by_id(const DbState& db, const GetTicketByIdArgs& args) {
  auto id = vs::text::trim(args.ticket_id);
  // A blank id is answered as not found without opening the database.
  if (id.empty()) return std::optional<TicketRow>{};
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  return get_ticket_row_by_id_conn(*conn, id);
}

// Tries the text as a ticket id first and then as an external key in any workspace, so an id match
// wins over a key match.
vs::Result<std::optional<TicketRow>> find_ticket_by_lookup(const DbState& db, const FindTicketByLookupArgs& args) {
  auto lookup = vs::text::trim(args.lookup);
  if (lookup.empty()) return std::optional<TicketRow>{};
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  auto by_id = get_ticket_row_by_id_conn(*conn, lookup);
  // Returns on an error as well as on a hit. Only a search that ran and found nothing goes on to
  // the external key.
  if (!by_id || *by_id) return by_id;

  // The same key can exist in several workspaces, and the most recently updated ticket wins.
  // SQLite's built-in lower folds ASCII letters only, so "abc-1" finds "ABC-1" but "ä-1" does not
  // find "Ä-1".
  static const std::string sql = fmt::format(
      "SELECT {} FROM tickets WHERE deleted_at IS NULL AND lower(trim(external_key)) = lower(trim(?1)) "
      "ORDER BY updated_at DESC LIMIT 1",
      kTicketColumns);
  auto stmt = conn->prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  VS_TRY(stmt->bind_all(lookup));
  return first_row(*stmt);
}

vs::Result<std::optional<TicketRow>> get_ticket_by_workspace_external_key(
    const DbState& db, const GetTicketByWorkspaceExternalKeyArgs& args) {
  auto workspace_id = vs::text::trim(args.workspace_id);
  auto key = vs::text::trim(args.external_key);
  // Both parts are required; if either is blank the answer is not found.
  if (workspace_id.empty() || key.empty()) return std::optional<TicketRow>{};
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  static const std::string sql = fmt::format(
      "SELECT {} FROM tickets WHERE workspace_id = ?1 AND deleted_at IS NULL "
      "AND lower(trim(external_key)) = lower(trim(?2)) LIMIT 1",
      kTicketColumns);
  auto stmt = conn->prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  VS_TRY(stmt->bind_all(workspace_id, key));
  return first_row(*stmt);
}

// Matches the external id exactly, with no trimming or case folding. Callers expect the ticket to
// exist, so its absence is an error here rather than an empty value.
vs::Result<TicketRow> get_ticket_row_by_workspace_external_id(vs::sqlite::Connection& conn,
                                                              std::string_view workspace_id,
                                                              std::string_view external_id) {
  static const std::string sql = fmt::format(
      "SELECT {} FROM tickets WHERE workspace_id = ?1 AND external_id = ?2 AND deleted_at IS NULL LIMIT 1",
      kTicketColumns);
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  VS_TRY(stmt->bind_all(workspace_id, external_id));
  auto row = first_row(*stmt);
  if (!row) return std::unexpected(row.error());
  if (!*row) return vs::fail(std::string(kNoRows));
  return std::move(**row);
}

// ---- edits ----

vs::Status update_ticket_impl(vs::sqlite::Connection& conn, const UpdateTicketArgs& args,
                              const vs::time::Clock& clock) {
  // Immediate: the status read and the write below must see the same row. A deferred
  // transaction would fail at once with "busy" when another connection wrote between them.
  auto tx = vs::sqlite::Transaction::immediate(conn);
  // This begins a transaction of its own, so the connection must not already be in one: SQLite
  // does not nest BEGIN. Every failure below returns before the commit.
  if (!tx) return std::unexpected(written(tx.error()));

  auto old_status = conn.query_text("SELECT status FROM tickets WHERE id = ?1 AND deleted_at IS NULL",
                                    args.ticket_id);
  if (!old_status) return std::unexpected(plain(old_status.error()));
  // The query succeeded but found no live ticket, so a soft-deleted one cannot be edited.
  if (!*old_status) return vs::fail(std::string(kNoRows));
  // Refers into old_status, which must stay alive and unchanged until the event payload has been
  // built.
  const std::string& previous = **old_status;

  const bool entering_done = previous != "done" && args.status == "done";
  const bool leaving_done = previous == "done" && args.status != "done";
  vs::Result<int> changed = 0;
  if (entering_done || leaving_done) {
    // Stays empty when the ticket leaves done, and that empties the column.
    std::optional<std::string> completed;
    // The completion time comes from the clock passed in, whereas updated_at uses SQLite's own
    // time. A fixed clock therefore controls only the first of them.
    if (entering_done) completed = vs::time::format_rfc3339_utc(clock.now());
    changed = conn.execute(
        "UPDATE tickets SET title = ?1, status = ?2, completed_at = ?3, sync_status = 'pending_push', "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?4 AND deleted_at IS NULL",
        args.title, args.status, completed, args.ticket_id);
  } else {
    changed = conn.execute(
        "UPDATE tickets SET title = ?1, status = ?2, sync_status = 'pending_push', "
        "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = ?3 AND deleted_at IS NULL",
        args.title, args.status, args.ticket_id);
  }
  if (!changed) return std::unexpected(written(changed.error()));

  vs::json::Value payload = vs::json::Value::object();
  payload["previous_status"] = previous;
  payload["next_status"] = args.status;
  // The event goes through the same connection before the commit, so a failure to store it also
  // keeps the edit from being committed. It is added on every update, even when only the title
  // changed and both statuses are equal.
  VS_TRY(append_ticket_event(conn, args.ticket_id, kEventTicketUpdated, payload));

  auto committed = tx->commit();
  if (!committed) return std::unexpected(written(committed.error()));
  return {};
}

vs::Status update_ticket(const DbState& db, const UpdateTicketArgs& args, const vs::time::Clock& clock) {
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  return update_ticket_impl(*conn, args, clock);
}

// A single statement, so it needs no explicit transaction. An id that matches no live ticket
// changes nothing and still counts as success.
vs::Status update_ticket_assignee(const DbState& db, const UpdateTicketAssigneeArgs& args) {
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  // Removing the assignee stores an empty string as the pending id, while the account id itself is
  // bound as a missing value.
  const std::string pending = args.account_id.value_or(std::string());
  auto changed = conn->execute(
      "UPDATE tickets SET assignee_account_id = ?1, assignee_display_name = ?2, pending_assignee_id = ?3, "
      "sync_status = 'pending_push', updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') "
      "WHERE id = ?4 AND deleted_at IS NULL",
      args.account_id, args.display_name, pending, args.ticket_id);
  if (!changed) return std::unexpected(plain(changed.error()));
  return {};
}

vs::Status clear_ticket_error(const DbState& db, std::string_view ticket_id) {
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  // Leaves updated_at and sync_status alone, so clearing the error does not move the ticket in
  // lists sorted by change time. Soft-deleted tickets are matched too.
  auto changed = conn->execute("UPDATE tickets SET sync_error = NULL WHERE id = ?1", ticket_id);
  if (!changed) return std::unexpected(plain(changed.error()));
  return {};
}

// Creates a ticket with the next free key of a local workspace, such as "AB-5". The title is
// checked before the database is opened, and everything after that happens in one transaction.
vs::Result<TicketRow> create_local_ticket(const DbState& db, const CreateLocalTicketArgs& args) {
  const std::string title = vs::text::trimmed(args.title);
  if (title.empty()) return vs::fail("title is required");
  auto conn = db::open(db.path);
  if (!conn) return std::unexpected(plain(conn.error()));
  std::optional<std::string> description;
  // A description of blanks only is stored as missing, not as an empty string.
  if (args.description) {
    std::string d = vs::text::trimmed(*args.description);
    if (!d.empty()) description = std::move(d);
  }

  // The counter is read and raised under the write lock taken by the first statement.
  auto tx = vs::sqlite::Transaction::immediate(*conn);
  if (!tx) return std::unexpected(plain(tx.error()));

  // Copies of the workspace's values, so the statement that reads them can end with its block
  // before the writes begin.
  std::string name;
  std::string provider;
  std::optional<std::string> prefix;
  int64_t seq = 1;
  {
    auto ws = conn->prepare(
        "SELECT name, provider_type, key_prefix, next_local_seq FROM workspaces WHERE id = ?1 AND deleted_at IS NULL "
        "LIMIT 1");
    // A failure to prepare, bind or step is reported with the same message as a missing or
    // soft-deleted workspace.
    if (!ws || !ws->bind_all(args.workspace_id)) return vs::fail("Workspace not found.");
    auto found = ws->step();
    if (!found || !*found) return vs::fail("Workspace not found.");
    name = ws->text(0);
    provider = ws->text(1);
    prefix = ws->opt_text(2);
    seq = ws->int64(3);
  }

  // Letter case is ignored here, so a workspace typed "Local" is accepted. The ticket itself is
  // always inserted as 'local'.
  if (vs::text::ascii_lower(provider) != "local") return vs::fail("Workspace is not a local-only workspace.");

  // The prefix is computed from the name once and then stored. Later tickets reuse it, so renaming
  // the workspace does not change the keys it hands out.
  if (!prefix) {
    prefix = db::compute_local_key_prefix(name);
    auto stored = conn->execute("UPDATE workspaces SET key_prefix = ?1 WHERE id = ?2 AND deleted_at IS NULL", *prefix,
                                args.workspace_id);
    if (!stored) return std::unexpected(plain(stored.error()));
  }
  // A counter of 0 or below starts the numbering at 1.
  int64_t number = seq < 1 ? 1 : seq;

  // Keys already taken in the workspace (soft-deleted rows too: the unique key covers
  // them) are skipped, so demo data or a converted workspace cannot jam the numbering.
  std::string key;
  {
    auto taken = conn->prepare("SELECT 1 FROM tickets WHERE workspace_id = ?1 AND external_key = ?2 LIMIT 1");
    if (!taken) return std::unexpected(plain(taken.error()));
    // With prefix "AB", a counter of 3 and both AB-3 and AB-4 taken, the loop stops at AB-5 and
    // the counter is then stored as 6.
    for (;;) {
      key = *prefix + "-" + std::to_string(number);
      // The statement is reused on every pass, and SQLite refuses new bindings on one that has
      // been stepped but not reset.
      taken->reset();
      VS_TRY(taken->bind_all(args.workspace_id, key));
      auto hit = taken->step();
      if (!hit) return std::unexpected(plain(hit.error()));
      if (!*hit) break;
      ++number;
    }
  }

  // The raised counter commits together with the ticket, so a failed insert does not use up a
  // number.
  auto raised = conn->execute("UPDATE workspaces SET next_local_seq = ?1 WHERE id = ?2 AND deleted_at IS NULL",
                              number + 1, args.workspace_id);
  if (!raised) return std::unexpected(plain(raised.error()));

  // The same value fills both id and external_id, as ?1 appears twice in the insert, so a local
  // ticket never has a blank external id.
  const std::string id = vs::ids::cuid2();
  // A new local ticket starts as 'synced', whereas the edits above mark a ticket 'pending_push'.
  auto inserted = conn->execute(
      "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, description, "
      "status, sync_status, created_at, updated_at) VALUES (?1, ?2, 'local', ?3, ?1, ?4, ?5, 'todo', 'synced', "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
      id, args.workspace_id, key, title, description);
  if (!inserted) return std::unexpected(plain(inserted.error()));

  // The row is read back before the commit because SQLite set its timestamps. A failure to read it
  // therefore returns while the insert is still uncommitted.
  auto row = get_ticket_row_by_id_conn(*conn, id);
  if (!row) return std::unexpected(row.error());
  if (!*row) return vs::fail(std::string(kNoRows));
  auto committed = tx->commit();
  if (!committed) return std::unexpected(plain(committed.error()));
  return std::move(**row);
}

}  // namespace tickets
