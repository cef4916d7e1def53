/*
 * Stores comments and work logs of tickets in SQLite, lists them, and turns the rows into JSON.
 * Each call opens its own connection. The writing calls check their input first, then take an
 * immediate transaction and commit as the last step, so the row and its ticket event appear
 * together. New rows go in through the ledger helpers with a sync mark of "pending_push" or
 * "synced", while a deletion is done here along with its event. The listing calls read without an
 * explicit transaction and return plain row structs, which the to_json overloads convert.
 */
#include "desktop/db/tickets/activity.hpp"

#include <charconv>

#include "desktop/db/tickets/ticket_events.hpp"
#include "ledger/local_activity.hpp"
#include "platform/text/text.hpp"
#include "platform/time/time.hpp"

namespace tickets {
namespace {

// Replaces the error text by its mapped form but carries sqlite_code over, so the numeric cause
// survives the mapping. Failures to begin, insert, delete and commit all pass through here.
vs::Error written(const vs::Error& e) { return vs::Error{db::map_write_error(e), e.sqlite_code}; }

// A missing value becomes JSON null, so the key is present in the object either way.
vs::json::Value opt_value(const std::optional<std::string>& v) {
  return v ? vs::json::Value(*v) : vs::json::Value(nullptr);
}

// The row type picks the to_json overload when the template is instantiated. No rows give an empty
// array, not null.
template <class Row>
vs::json::Value list_json(const std::vector<Row>& rows) {
  vs::json::Value out = vs::json::Value::array();
  for (const auto& row : rows) out.push_back(to_json(row));
  return out;
}

}  // namespace

vs::json::Value to_json(const CommentRow& row) {
  vs::json::Value v = vs::json::Value::object();
  v["id"] = row.id;
  v["ticket_id"] = row.ticket_id;
  v["external_comment_id"] = opt_value(row.external_comment_id);
  v["author_name"] = opt_value(row.author_name);
  v["body"] = opt_value(row.body);
  v["created_at"] = row.created_at;
  v["sync_status"] = row.sync_status;
  return v;
}

vs::json::Value to_json(const WorkLogRow& row) {
  vs::json::Value v = vs::json::Value::object();
  v["id"] = row.id;
  v["started_at"] = row.started_at;
  v["time_spent_seconds"] = row.time_spent_seconds;
  v["comment"] = opt_value(row.comment);
  return v;
}

vs::json::Value to_json(const StandupLogItem& row) {
  vs::json::Value v = vs::json::Value::object();
  v["comment"] = opt_value(row.comment);
  v["time_spent_seconds"] = row.time_spent_seconds;
  v["started_at"] = row.started_at;
  v["external_key"] = row.external_key;
  v["title"] = row.title;
  return v;
}

vs::json::Value to_json(const std::vector<CommentRow>& rows) { return list_json(rows); }
vs::json::Value to_json(const std::vector<WorkLogRow>& rows) { return list_json(rows); }
vs::json::Value to_json(const std::vector<StandupLogItem>& rows) { return list_json(rows); }

// Each provider looks at one flag at most, and the defaults differ. With both flags unset, "jira"
// gives "pending_push" and "linear" gives "synced". For "jira" the mirror flag has no effect, and
// for "linear" and "github" the work log flag has none.
std::string_view work_log_sync_status(std::string_view provider_type, std::optional<bool> mirror_to_linear_comment,
                                      std::optional<bool> sync_worklog_to_provider) {
  if (provider_type == "jira") return sync_worklog_to_provider.value_or(true) ? "pending_push" : "synced";
  if (provider_type == "linear" || provider_type == "github") {
    return mirror_to_linear_comment.value_or(false) ? "pending_push" : "synced";
  }
  // Other provider names, "local" among them, are marked for push whatever the flags say.
  return "pending_push";
}

vs::Status add_comment(const DbState& db, const AddCommentArgs& args) {
  // Jira refuses an empty comment, and a refused pending comment would be retried at every pass.
  if (vs::text::is_blank(args.body)) return vs::fail("Comment body is required.");
  VS_TRY_DECL(auto conn, db::open(db.path));
  // Unlike work logs, the mark does not depend on the provider: only an explicit false gives
  // "synced".
  const std::string_view sync_status = args.sync_to_provider.value_or(true) ? "pending_push" : "synced";
  auto tx = vs::sqlite::Transaction::immediate(conn);
  if (!tx) return std::unexpected(written(tx.error()));
  // The body goes in as received, outer spaces included, since trimming served only the blank
  // check. This function does not look the ticket up itself; a refusal for an unknown ticket
  // arrives as an insert error.
  auto inserted = ledger::insert_local_comment(conn, {args.ticket_id, args.body, sync_status});
  if (!inserted) return std::unexpected(written(inserted.error()));
  // A commit can fail too, for instance on a busy database, so success is reported only after it.
  auto committed = tx->commit();
  if (!committed) return std::unexpected(written(committed.error()));
  return {};
}

// An unknown ticket gives an empty list, not an error.
vs::Result<std::vector<CommentRow>> get_ticket_comments(const DbState& db, std::string_view ticket_id) {
  VS_TRY_DECL(auto conn, db::open(db.path));
  VS_TRY_DECL(auto stmt, conn.prepare(
      "SELECT id, ticket_id, external_comment_id, author_name, body, created_at, sync_status FROM comments "
      "WHERE ticket_id = ?1 ORDER BY created_at ASC"));
  VS_TRY(stmt.bind_all(ticket_id));
  std::vector<CommentRow> rows;
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) {
    // The indexes follow the SELECT column order, so a change to one needs the same change to the
    // other. Columns 2 to 4 may be NULL and are read as optionals.
    rows.push_back(CommentRow{s.text(0), s.text(1), s.opt_text(2), s.opt_text(3), s.opt_text(4), s.text(5),
                              s.text(6)});
  }));
  return rows;
}

// The checks run in a fixed order: start time, duration, then ticket. A request with several
// mistakes gets the message of the first one.
vs::Status add_work_log(const DbState& db, const AddWorkLogArgs& args) {
  VS_TRY_DECL(auto conn, db::open(db.path));
  auto started_text = vs::text::trim(args.started_at);
  if (started_text.empty()) return vs::fail("Work log started_at is required.");
  auto started = vs::time::parse_rfc3339(started_text);
  if (!started) return vs::fail("Work log started_at must be RFC3339.");
  // Accepted durations run from 1 to 86400 seconds, both included; 86401 is refused.
  if (args.time_spent_seconds < 1) return vs::fail("Work log duration must be greater than zero seconds.");
  if (args.time_spent_seconds > kMaxWorkLogSeconds) return vs::fail("Work log duration must be 24 hours or less.");
  // The comment is trimmed, and one with nothing left is stored as NULL: " notes " becomes "notes"
  // and "   " becomes none.
  std::optional<std::string> comment;
  if (args.comment) {
    std::string c = vs::text::trimmed(*args.comment);
    if (!c.empty()) comment = std::move(c);
  }

  // The ticket and its workspace must both be live. The provider type found here decides the sync
  // mark below.
  auto provider = conn.query_text(
      "SELECT w.provider_type FROM tickets t JOIN workspaces w ON w.id = t.workspace_id "
      "WHERE t.id = ?1 AND t.deleted_at IS NULL AND w.deleted_at IS NULL",
      args.ticket_id);
  if (!provider || !*provider) return vs::fail("Ticket not found.");
  const std::string sync_status(
      work_log_sync_status(**provider, args.mirror_to_linear_comment, args.sync_worklog_to_provider));

  // Storing one offset lets the queries sort started_at as text. For example,
  // 2026-03-01T12:30:00+02:00 is stored as 2026-03-01T10:30:00+00:00.
  const std::string started_at = vs::time::format_rfc3339_utc(started->utc);
  auto tx = vs::sqlite::Transaction::immediate(conn);
  if (!tx) return std::unexpected(written(tx.error()));
  auto inserted =
      ledger::insert_local_work_log(conn, {args.ticket_id, started_at, args.time_spent_seconds, comment, sync_status});
  if (!inserted) return std::unexpected(written(inserted.error()));
  auto committed = tx->commit();
  if (!committed) return std::unexpected(written(committed.error()));
  return {};
}

vs::Status delete_work_log(const DbState& db, const DeleteWorkLogArgs& args) {
  VS_TRY_DECL(auto conn, db::open(db.path));
  auto tx = vs::sqlite::Transaction::immediate(conn);
  if (!tx) return std::unexpected(written(tx.error()));
  // The ticket id must be read before the delete, because the event needs it and the row is then
  // gone. An already deleted log counts as not found.
  auto ticket = conn.query_text("SELECT ticket_id FROM work_logs WHERE id = ?1 AND deleted_at IS NULL", args.log_id);
  if (!ticket || !*ticket) return vs::fail("Work log not found.");
  auto deleted = conn.execute("DELETE FROM work_logs WHERE id = ?1 AND deleted_at IS NULL", args.log_id);
  if (!deleted) return std::unexpected(written(deleted.error()));
  vs::json::Value payload = vs::json::Value::object();
  payload["work_log_id"] = args.log_id;
  // Appended on the same connection before the commit, so a failure here returns with the deletion
  // uncommitted.
  VS_TRY(append_ticket_event(conn, **ticket, kEventWorklogDeleted, payload));
  auto committed = tx->commit();
  if (!committed) return std::unexpected(written(committed.error()));
  return {};
}

// Latest start first, the reverse of the order used for comments and for recent work logs.
vs::Result<std::vector<WorkLogRow>> get_ticket_work_logs(const DbState& db, const GetTicketWorkLogsArgs& args) {
  VS_TRY_DECL(auto conn, db::open(db.path));
  VS_TRY_DECL(auto stmt, conn.prepare(
      "SELECT id, started_at, time_spent_seconds, comment FROM work_logs WHERE ticket_id = ?1 "
      "AND deleted_at IS NULL ORDER BY started_at DESC"));
  VS_TRY(stmt.bind_all(args.ticket_id));
  std::vector<WorkLogRow> rows;
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) {
    rows.push_back(WorkLogRow{s.text(0), s.text(1), s.int64(2), s.opt_text(3)});
  }));
  return rows;
}

vs::Result<std::vector<StandupLogItem>> get_recent_work_logs(const DbState& db, const GetRecentWorkLogsArgs& args) {
  VS_TRY_DECL(auto conn, db::open(db.path));
  // Passing both sides through datetime() gives them the same text form, so the stored "T" and
  // offset do not disturb the comparison.
  VS_TRY_DECL(auto stmt, conn.prepare(
      "SELECT w.comment, w.time_spent_seconds, w.started_at, t.external_key, t.title FROM work_logs w "
      "JOIN tickets t ON t.id = w.ticket_id WHERE t.workspace_id = ?1 AND t.deleted_at IS NULL "
      "AND w.deleted_at IS NULL AND datetime(w.started_at) >= datetime('now', ?2) ORDER BY w.started_at ASC"));
  // The hours become an SQLite time modifier: 24 gives "-24 hours", and 0 puts the limit at the
  // current time.
  VS_TRY(stmt.bind_all(args.workspace_id, "-" + std::to_string(args.hours_back) + " hours"));
  std::vector<StandupLogItem> rows;
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) {
    rows.push_back(StandupLogItem{s.opt_text(0), s.int64(1), s.text(2), s.text(3), s.text(4)});
  }));
  return rows;
}

vs::Result<int64_t> github_issue_number_from_key(std::string_view key) {
  static constexpr std::string_view kError = "Could not parse GitHub issue number from issue key.";
  std::string_view s = vs::text::trim(key);
  // The last '#' counts, so "a#b#+9" leaves "+9". Without one, the whole trimmed text is taken as
  // the number.
  if (auto hash = s.rfind('#'); hash != std::string_view::npos) s = s.substr(hash + 1);
  s = vs::text::trim(s);
  bool negative = false;
  // The sign is taken off by hand because from_chars does not accept a leading '+'.
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return vs::fail(std::string(kError));
  // Requiring digits only also refuses a second sign, as in "--3", which would otherwise reach the
  // parser.
  for (char c : s) {
    if (c < '0' || c > '9') return vs::fail(std::string(kError));
  }
  // Parsed with its sign so that the most negative value still fits.
  std::string digits = (negative ? "-" : "") + std::string(s);
  int64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Digits alone can still overflow: 9223372036854775808 is refused here, while the same digits
  // with a minus sign fit.
  if (ec != std::errc() || end != digits.data() + digits.size()) return vs::fail(std::string(kError));
  return value;
}

}  // namespace tickets
