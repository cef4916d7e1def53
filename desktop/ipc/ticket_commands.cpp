/*
 * Binds the ticket command names to handlers that turn JSON arguments into calls on the ticket
 * store. Each handler fetches DbState, reads its arguments, calls one store function and converts
 * the result; the first step that fails ends it and its error becomes the reply. Commands that
 * only look things up are placed as db_read and those that change data as db_write. Some commands
 * take a record under `args` and others take their keys at the top level, so the two shapes are
 * not interchangeable.
 */
#include "desktop/ipc/ticket_commands.hpp"

#include <initializer_list>
#include <memory>
#include <string>

#include "desktop/db/tickets/activity.hpp"
#include "desktop/db/tickets/conflicts.hpp"
#include "desktop/db/core/connection.hpp"
#include "desktop/db/tickets/tickets.hpp"
#include "desktop/db/tickets/today.hpp"
#include "desktop/ipc/arg_record.hpp"

namespace tickets {
namespace {

using vs::ipc::Args;
using vs::ipc::Call;
using vs::ipc::RawJson;
using vs::ipc::Reply;
using vs::ipc::RunsOn;
using vs::ipc::Value;

// Ticket commands take their record as an object or as an array in field order.
vs::Result<std::unique_ptr<vs::ipc::ArgRecord>> read_record(const Call& call, std::string_view key,
                                                           std::initializer_list<std::string_view> fields,
                                                           bool optional = false) {
  // `fields` gives the array form its positions, so reordering a list below changes what an array
  // caller's values mean, and new fields belong at the end. The workspace commands, by contrast,
  // refuse arrays.
  return vs::ipc::ArgRecord::read(call, key, fields, vs::ipc::ArrayForm::allowed, optional);
}

// Turns "no such row" into a successful null, which lets the caller tell a ticket that isn't there
// from a query that failed. Works for any row type that has a to_json overload.
template <class Row>
Value optional_row(const std::optional<Row>& row) {
  return row ? to_json(*row) : Value(nullptr);
}

// The reply of commands that change data and have nothing to hand back.
Value null_value() { return Value(nullptr); }

// A list's optional first rows: `limit`, and `boardTicketIds` only beside it.
vs::Result<std::optional<FirstRows>> first_rows_arg(const Args& args) {
  // Both values are read before the rules between them are applied, so a value of the wrong kind
  // is reported ahead of a bad combination.
  VS_TRY_DECL(auto limit, args.opt_integer("limit"));
  VS_TRY_DECL(auto board, args.opt_text_list("boardTicketIds"));
  // Zero is accepted. A limit of -1 fails with "field `limit`: must be 0 or more, got -1".
  if (limit && *limit < 0) {
    return vs::fail("invalid args for command " + args.command() + ": field `limit`: must be 0 or more, got " +
                    std::to_string(*limit));
  }
  // A board list without a limit is refused and not ignored, so the caller learns that it would
  // have had no effect.
  if (!limit) {
    if (board) return vs::fail("invalid args for command " + args.command() + ": `boardTicketIds` needs a `limit`");
    // An empty optional inside a successful result means that no limit was asked for, which is
    // different from a limit of 0.
    return std::optional<FirstRows>{};
  }
  // A limit of 50 alone gives FirstRows{50, no board list}; the board list is carried along only
  // when it was sent.
  return std::optional<FirstRows>(FirstRows{*limit, std::move(board)});
}

}  // namespace

// The handlers capture nothing: state and arguments both come from the Call, so the table can be
// filled before any state exists. The names and keys are what callers send, and renaming one
// breaks them.
void register_ticket_commands(vs::ipc::CommandTable& table) {
  // ---- reads ----
  // The two lists answer with JSON text written straight from the statement: at tens of
  // thousands of rows a value tree costs several times the query.
  table.add("get_workspace_tickets", RunsOn::db_read, [](Call& call) -> vs::Result<Reply> {
    // State is fetched before the arguments here and in the handlers below, so when both are wrong
    // the missing state is the error reported.
    VS_TRY_DECL(auto db, call.state<DbState>());
    // Sent as an array, ["w1", 50] means workspaceId "w1" and limit 50.
    VS_TRY_DECL(auto rec, read_record(call, "args", {"workspaceId", "limit", "boardTicketIds"}));
    VS_TRY_DECL(auto workspace_id, rec->args().text("workspaceId"));
    VS_TRY_DECL(auto first_rows, first_rows_arg(rec->args()));
    VS_TRY_DECL(auto text, get_workspace_tickets_json(*db, {workspace_id, std::move(first_rows)}));
    // RawJson marks the text as already being JSON. Returned as a Value string, it would reach the
    // caller quoted and escaped. This is also why the two list handlers return Reply where the
    // others return Value.
    return RawJson{std::move(text)};
  });
  table.add("get_meta_workspace_tickets", RunsOn::db_read, [](Call& call) -> vs::Result<Reply> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // The whole record may be left out here, unlike in the other record commands.
    VS_TRY_DECL(auto rec, read_record(call, "args", {"workspaceIds", "limit", "boardTicketIds"}, /*optional=*/true));
    GetMetaWorkspaceTicketsArgs args;
    // Fields are read only if a record came. Without one the store gets default arguments: no
    // workspace list and no row limit.
    if (rec->present()) {
      // The target is a member of `args`, so the macro assigns to it here and declares nothing
      // new.
      VS_TRY_DECL(args.workspace_ids, rec->args().opt_text_list("workspaceIds"));
      VS_TRY_DECL(args.first_rows, first_rows_arg(rec->args()));
    }
    VS_TRY_DECL(auto text, get_meta_workspace_tickets_json(*db, args));
    return RawJson{std::move(text)};
  });
  table.add("get_ticket_by_id", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, read_record(call, "args", {"ticketId"}));
    VS_TRY_DECL(auto ticket_id, rec->args().text("ticketId"));
    VS_TRY_DECL(auto row, get_ticket_by_id(*db, {ticket_id}));
    // An unknown ticket id answers null, not an error.
    return optional_row(row);
  });
  table.add("find_ticket_by_lookup", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, read_record(call, "args", {"lookup"}));
    // The text is handed on as it came; what counts as a match is decided by the store function.
    VS_TRY_DECL(auto lookup, rec->args().text("lookup"));
    VS_TRY_DECL(auto row, find_ticket_by_lookup(*db, {lookup}));
    return optional_row(row);
  });
  table.add("get_ticket_by_workspace_external_key", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, read_record(call, "args", {"workspaceId", "externalKey"}));
    VS_TRY_DECL(auto workspace_id, rec->args().text("workspaceId"));
    VS_TRY_DECL(auto external_key, rec->args().text("externalKey"));
    // The key is looked up together with its workspace, so both are required, and a pair without a
    // ticket answers null.
    VS_TRY_DECL(auto row, get_ticket_by_workspace_external_key(*db, {workspace_id, external_key}));
    return optional_row(row);
  });

  // ---- edits and local tasks ----
  table.add("create_local_ticket", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, read_record(call, "args", {"workspaceId", "title", "description"}));
    VS_TRY_DECL(auto workspace_id, rec->args().text("workspaceId"));
    VS_TRY_DECL(auto title, rec->args().text("title"));
    // The description is the one field that may be absent; the store then receives an empty
    // optional.
    VS_TRY_DECL(auto description, rec->args().opt_text("description"));
    VS_TRY_DECL(auto row, create_local_ticket(*db, {workspace_id, title, description}));
    // Returns the created row, so the caller has the new ticket without a second request.
    return to_json(row);
  });
  table.add("update_ticket", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, read_record(call, "args", {"ticketId", "title", "status"}));
    VS_TRY_DECL(auto ticket_id, rec->args().text("ticketId"));
    VS_TRY_DECL(auto title, rec->args().text("title"));
    // Title and status are both required, so a caller that changes one must send the current value
    // of the other as well.
    VS_TRY_DECL(auto status, rec->args().text("status"));
    VS_TRY(update_ticket(*db, {ticket_id, title, status}));
    return null_value();
  });
  table.add("update_ticket_track", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // Takes its keys at the top level, so the array form of read_record is not available here.
    VS_TRY_DECL(auto ticket_id, call.args().text("ticketId"));
    // Track and note stay optional all the way to the store, which can therefore tell an absent
    // value from an empty text.
    VS_TRY_DECL(auto track, call.args().opt_text("track"));
    VS_TRY_DECL(auto note, call.args().opt_text("note"));
    VS_TRY(update_ticket_track(*db, {ticket_id, track, note}));
    return null_value();
  });
  table.add("update_ticket_assignee", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto ticket_id, call.args().text("ticketId"));
    // Account id and display name are independent here: either may be absent without an argument
    // error.
    VS_TRY_DECL(auto account_id, call.args().opt_text("accountId"));
    VS_TRY_DECL(auto display_name, call.args().opt_text("displayName"));
    VS_TRY(update_ticket_assignee(*db, {ticket_id, account_id, display_name}));
    return null_value();
  });
  table.add("clear_ticket_error", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto ticket_id, call.args().text("ticketId"));
    // This store function takes the bare id, not an argument struct.
    VS_TRY(clear_ticket_error(*db, ticket_id));
    return null_value();
  });

  // ---- Today board ----
  table.add("mark_ticket_cleared_state", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, read_record(call, "args", {"workspaceId", "ticketId", "clearMode"}));
    VS_TRY_DECL(auto workspace_id, rec->args().text("workspaceId"));
    VS_TRY_DECL(auto ticket_id, rec->args().text("ticketId"));
    // The mode is only checked to be text at this point; which modes exist is the store's concern.
    VS_TRY_DECL(auto clear_mode, rec->args().text("clearMode"));
    VS_TRY(mark_ticket_cleared_state(*db, {workspace_id, ticket_id, clear_mode}));
    return null_value();
  });
  table.add("mark_ticket_uncleared_state", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // No clearMode here: the workspace and ticket pair is enough to undo the mark.
    VS_TRY_DECL(auto rec, read_record(call, "args", {"workspaceId", "ticketId"}));
    VS_TRY_DECL(auto workspace_id, rec->args().text("workspaceId"));
    VS_TRY_DECL(auto ticket_id, rec->args().text("ticketId"));
    VS_TRY(mark_ticket_uncleared_state(*db, {workspace_id, ticket_id}));
    return null_value();
  });
  table.add("list_effective_cleared_ticket_ids", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, read_record(call, "args", {"workspaceId", "todayLocal"}));
    VS_TRY_DECL(auto workspace_id, rec->args().text("workspaceId"));
    // The caller supplies its own local day. Nothing here reads a clock, so the same request gives
    // the same answer whatever time zone the process runs in.
    VS_TRY_DECL(auto today_local, rec->args().text("todayLocal"));
    VS_TRY_DECL(auto row, list_effective_cleared_ticket_ids(*db, {workspace_id, today_local}));
    return to_json(row);
  });
  table.add("list_meta_done_ticket_ids", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // Takes the day alone; no workspace is passed to the store.
    VS_TRY_DECL(auto rec, read_record(call, "args", {"todayLocal"}));
    VS_TRY_DECL(auto today_local, rec->args().text("todayLocal"));
    VS_TRY_DECL(auto row, list_meta_done_ticket_ids(*db, {today_local}));
    return to_json(row);
  });

  // ---- conflicts ----
  table.add("list_conflict_alerts", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, read_record(call, "args", {"workspaceId"}));
    VS_TRY_DECL(auto workspace_id, rec->args().text("workspaceId"));
    VS_TRY_DECL(auto rows, list_conflict_alerts(*db, {workspace_id}));
    // An empty result is still a success and goes through the same list conversion.
    return to_json(rows);
  });
  table.add("resolve_conflict", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // The caller sends the final title and status, not a choice between two versions;
    // resolve_conflict_alert below takes a decision instead.
    VS_TRY_DECL(auto rec, read_record(call, "args", {"ticketId", "resolvedTitle", "resolvedStatus"}));
    VS_TRY_DECL(auto ticket_id, rec->args().text("ticketId"));
    VS_TRY_DECL(auto resolved_title, rec->args().text("resolvedTitle"));
    VS_TRY_DECL(auto resolved_status, rec->args().text("resolvedStatus"));
    VS_TRY(resolve_conflict(*db, {ticket_id, resolved_title, resolved_status}));
    return null_value();
  });
  table.add("resolve_conflict_alert", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, read_record(call, "args", {"ticketId", "decision"}));
    VS_TRY_DECL(auto ticket_id, rec->args().text("ticketId"));
    // Passed on as text, so an unknown decision is for the store function to judge.
    VS_TRY_DECL(auto decision, rec->args().text("decision"));
    VS_TRY(resolve_conflict_alert(*db, {ticket_id, decision}));
    return null_value();
  });

  // ---- comments and work logs ----
  table.add("add_comment", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto ticket_id, call.args().text("ticketId"));
    VS_TRY_DECL(auto body, call.args().text("body"));
    // An absent flag stays absent, which leaves the default to the store and not to this layer.
    VS_TRY_DECL(auto sync_to_provider, call.args().opt_boolean("syncToProvider"));
    VS_TRY(add_comment(*db, {ticket_id, body, sync_to_provider}));
    return null_value();
  });
  table.add("get_ticket_comments", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto ticket_id, call.args().text("ticketId"));
    // Like add_comment this pair reads top-level keys, while get_ticket_work_logs below wants a
    // record under `args`.
    VS_TRY_DECL(auto rows, get_ticket_comments(*db, ticket_id));
    return to_json(rows);
  });
  table.add("add_work_log", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // Filled member by member because neighbouring fields share types: the two optional flags
    // could be swapped in a positional list and would still compile.
    AddWorkLogArgs args;
    VS_TRY_DECL(args.ticket_id, call.args().text("ticketId"));
    VS_TRY_DECL(args.started_at, call.args().text("startedAt"));
    VS_TRY_DECL(args.time_spent_seconds, call.args().integer("timeSpentSeconds"));
    VS_TRY_DECL(args.comment, call.args().opt_text("comment"));
    VS_TRY_DECL(args.mirror_to_linear_comment, call.args().opt_boolean("mirrorToLinearComment"));
    VS_TRY_DECL(args.sync_worklog_to_provider, call.args().opt_boolean("syncWorklogToProvider"));
    VS_TRY(add_work_log(*db, args));
    return null_value();
  });
  table.add("delete_work_log", RunsOn::db_write, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // Deleting takes a record although add_work_log takes top-level keys, so a caller cannot reuse
    // one argument shape for both.
    VS_TRY_DECL(auto rec, read_record(call, "args", {"logId"}));
    VS_TRY_DECL(auto log_id, rec->args().text("logId"));
    VS_TRY(delete_work_log(*db, {log_id}));
    return null_value();
  });
  table.add("get_ticket_work_logs", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto rec, read_record(call, "args", {"ticketId"}));
    VS_TRY_DECL(auto ticket_id, rec->args().text("ticketId"));
    VS_TRY_DECL(auto rows, get_ticket_work_logs(*db, {ticket_id}));
    return to_json(rows);
  });
  table.add("get_recent_work_logs", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto workspace_id, call.args().text("workspaceId"));
    // Required, with no fallback here: a call without hoursBack fails before the query runs.
    VS_TRY_DECL(auto hours_back, call.args().integer("hoursBack"));
    VS_TRY_DECL(auto rows, get_recent_work_logs(*db, {workspace_id, hours_back}));
    return to_json(rows);
  });
}

}  // namespace tickets
