// Comments and work logs of a ticket. New rows and their ledger row are written in one
// IMMEDIATE transaction, with the ticket read inside it.
#include <fmt/format.h>

#include "ledger/local_activity.hpp"
#include "mcp/tools/comment_text.hpp"
#include "mcp/tools/common.hpp"
#include "platform/text/text.hpp"

namespace mcp::tools {

namespace {

// The live ticket's workspace; "Ticket not found" only when there is no such row.
vs::Result<std::string> ticket_workspace(vs::sqlite::Connection& conn, const std::string& ticket_id) {
  // A ticket marked deleted matches no row here, so callers answer for it exactly as for an id
  // that never existed.
  VS_TRY_DECL(auto stmt, conn.prepare("SELECT workspace_id FROM tickets WHERE id = ?1 AND deleted_at IS NULL"));
  VS_TRY(stmt.bind_all(ticket_id));
  VS_TRY_DECL(auto row, stmt.step());
  if (!row) return vs::fail("Ticket not found");
  return stmt.text(0);
}

// Both queries in list_work_logs select these six columns in this order. Keys are paired with
// columns by position, so a column moved or added in one query has to change here and in the
// other.
Json work_log_object(const vs::sqlite::Statement& row) {
  return row_object(row, {"id", "ticket_id", "started_at", "time_spent_seconds", "comment", "created_at"});
}

}  // namespace

// The ticket's workspace is looked up and checked before any comment is read, so a ticket outside
// the allowed workspaces gives an error and not an empty list. There is no limit: the whole thread
// comes back, oldest first.
vs::Result<Json> list_ticket_comments(Call& call) {
  const DecodedArgs& args = call.fields;
  // Dereferenced without a check, so the tool's record has to make this field required and its
  // decoding strict; a call lacking it must end before this point.
  const std::string ticket_id = *args.text(0);
  VS_TRY_DECL(auto workspace_id, ticket_workspace(call.conn, ticket_id));
  VS_TRY(require_allowed(call.allowed, workspace_id));

  VS_TRY_DECL(auto stmt, call.conn.prepare(
      "SELECT id, ticket_id, external_comment_id, author_name, body, created_at, sync_status FROM comments "
      "WHERE ticket_id = ?1 ORDER BY created_at ASC"));
  VS_TRY(stmt.bind_all(ticket_id));
  Json out = Json::array();
  VS_TRY(stmt.each([&](const vs::sqlite::Statement& row) {
    Json item = row_object(
        row, {"id", "ticket_id", "external_comment_id", "author_name", "body", "created_at", "sync_status"});
    // A NULL body stays null. The converted text is a new string, so it can replace the one it was
    // read from.
    if (item["body"].is_string()) item["body"] = comment_body_text(item["body"].get_ref<const std::string&>());
    out.push_back(std::move(item));
  }));
  return out;
}

vs::Result<Json> add_comment(Call& call) {
  const DecodedArgs& args = call.fields;
  const std::string ticket_id = *args.text(0);
  const std::string body = vs::text::trimmed(*args.text(1));
  if (body.empty()) return vs::fail("Comment body cannot be empty");

  // Taking the write lock before the lookup keeps another connection from deleting the ticket
  // between the check and the insert. The blank-body check comes earlier, so a refused comment
  // never waits for that lock.
  VS_TRY_DECL(auto tx, vs::sqlite::Transaction::immediate(call.conn));
  VS_TRY_DECL(auto workspace_id, ticket_workspace(call.conn, ticket_id));
  VS_TRY(require_allowed(call.allowed, workspace_id));

  // Always queued for the push, whatever the workspace's tracker.
  VS_TRY_DECL(auto comment_id, ledger::insert_local_comment(call.conn, {ticket_id, body, "pending_push"}));
  VS_TRY(tx.commit());
  return Json{{"comment_id", comment_id}, {"success", true}};
}

vs::Result<Json> list_work_logs(Call& call) {
  const DecodedArgs& args = call.fields;
  auto ticket_id = args.text(0);
  const int64_t limit = effective_limit(args.integer(1));

  // Each branch prepares and binds its own SQL, and the branches share the reading loop at the
  // end. Both fill this optional before it is dereferenced there.
  std::optional<vs::sqlite::Statement> stmt;
  if (ticket_id) {
    VS_TRY_DECL(auto workspace_id, ticket_workspace(call.conn, *ticket_id));
    VS_TRY(require_allowed(call.allowed, workspace_id));
    VS_TRY_DECL(auto s, call.conn.prepare(
        "SELECT id, ticket_id, started_at, time_spent_seconds, comment, created_at FROM work_logs "
        "WHERE ticket_id = ?1 AND deleted_at IS NULL ORDER BY started_at DESC LIMIT ?2"));
    VS_TRY(s.bind_all(*ticket_id, limit));
    stmt.emplace(std::move(s));
  } else {
    // Logs of deleted tickets are gone from the user's view and stay out of this one.
    VS_TRY_DECL(auto s, call.conn.prepare(fmt::format(
        "SELECT w.id, w.ticket_id, w.started_at, w.time_spent_seconds, w.comment, w.created_at FROM work_logs w "
        "JOIN tickets t ON t.id = w.ticket_id WHERE w.deleted_at IS NULL AND t.deleted_at IS NULL "
        "AND t.workspace_id IN ({}) ORDER BY w.started_at DESC LIMIT ?{}",
        numbered_placeholders(1, call.allowed.size()), call.allowed.size() + 1)));
    // The ids take ?1 to ?n and the limit ?n+1: with three workspaces the list is ?1,?2,?3 and
    // index ends at 4 for the limit. With none the list is IN (), which SQLite accepts and which
    // matches no row.
    int index = 1;
    for (const auto& id : call.allowed) VS_TRY(s.bind(index++, id));
    VS_TRY(s.bind(index, limit));
    stmt.emplace(std::move(s));
  }
  Json out = Json::array();
  VS_TRY(stmt->each([&](const vs::sqlite::Statement& row) { out.push_back(work_log_object(row)); }));
  return out;
}

// Duration, start time and comment are all settled before the transaction opens, so bad input is
// refused without touching the database.
vs::Result<Json> add_work_log(Call& call) {
  const DecodedArgs& args = call.fields;
  const std::string ticket_id = *args.text(0);
  const int64_t seconds = *args.integer(1);
  if (seconds < 1 || seconds > 86400) return vs::fail("Work log duration must be > 0 and <= 86400 seconds");

  // A missing start time means now by the clock in call.env, which lets a caller supply its own
  // clock. The default then takes the same parsing path as a given value.
  std::string start_text = args.text(3).value_or(vs::time::format_rfc3339_utc(call.env.clock->now()));
  auto start = vs::time::parse_rfc3339(vs::text::trim(start_text));
  if (!start) return vs::fail("started_at must be valid RFC3339");
  // Stored in UTC whatever offset was given: 10:00+02:00 becomes 08:00 UTC, so rows written here
  // share one offset.
  const std::string started_at = vs::time::format_rfc3339_utc(start->utc);

  // An absent comment and one of only whitespace both end as no value, not as an empty string.
  std::optional<std::string> comment;
  if (auto raw = args.text(2)) {
    std::string trimmed = vs::text::trimmed(*raw);
    if (!trimmed.empty()) comment = trimmed;
  }

  VS_TRY_DECL(auto tx, vs::sqlite::Transaction::immediate(call.conn));
  // Copied out of the row because the lookup statement goes out of scope with the block below,
  // before the insert and the commit.
  std::string workspace_id, provider_type;
  {
    // Unlike ticket_workspace, this joins the workspace, because its provider_type decides the
    // sync status. The join also turns away a live ticket whose workspace is deleted.
    VS_TRY_DECL(auto lookup, call.conn.prepare(
        "SELECT t.workspace_id, w.provider_type FROM tickets t JOIN workspaces w ON w.id = t.workspace_id "
        "WHERE t.id = ?1 AND t.deleted_at IS NULL AND w.deleted_at IS NULL"));
    VS_TRY(lookup.bind_all(ticket_id));
    VS_TRY_DECL(auto row, lookup.step());
    if (!row) return vs::fail("Ticket or workspace not found");
    workspace_id = lookup.text(0);
    provider_type = lookup.text(1);
  }
  VS_TRY(require_allowed(call.allowed, workspace_id));

  // Only Jira takes work logs as such; other trackers get them (if at all) as comments.
  const std::string sync_status = provider_type == "jira" ? "pending_push" : "synced";
  VS_TRY_DECL(auto work_log_id,
              ledger::insert_local_work_log(call.conn, {ticket_id, started_at, seconds, comment, sync_status}));
  VS_TRY(tx.commit());
  return Json{{"success", true}, {"sync_status", sync_status}, {"work_log_id", work_log_id}};
}

}  // namespace mcp::tools
