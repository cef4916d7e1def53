#include "desktop/ipc/standup_commands.hpp"

#include <initializer_list>
#include <memory>

#include "desktop/db/core/connection.hpp"
#include "desktop/db/workspaces/jira_config.hpp"
#include "desktop/db/standups/completed_work.hpp"
#include "desktop/db/standups/issue_previews.hpp"
#include "desktop/db/standups/standup_periods.hpp"
#include "desktop/endpoints.hpp"
#include "desktop/secure_tokens.hpp"
#include "desktop/standup_previews.hpp"
#include "platform/text/text.hpp"

namespace standups {

namespace {

using vs::ipc::Args;
using vs::ipc::Call;
using vs::ipc::JoinErrorText;
using vs::ipc::RunsOn;
using vs::ipc::Value;

// The record under "args": an object, or an array of exactly its fields in order. `storage`
// keeps the object an array was turned into alive while the reader looks at it.
vs::Result<Args> record_of(const Call& call, Value& storage, std::string_view record,
                           std::initializer_list<const char*> fields) {
  const Value& raw = call.args().raw();
  auto it = raw.is_object() ? raw.find("args") : raw.end();
  if (it != raw.end() && it->is_array()) {
    if (it->size() != fields.size()) {
      return vs::fail("invalid args for command " + call.command() + ": field `args`: invalid length " +
                      std::to_string(it->size()) + ", expected struct " + std::string(record) + " with " +
                      std::to_string(fields.size()) + " elements");
    }
    storage = Value::object();
    std::size_t i = 0;
    for (const char* field : fields) storage[field] = (*it)[i++];
    return Args(call.command(), storage);
  }
  return call.args().record("args");
}

// One workspace and a UTC range: the record two of the reads take.
template <class Record>
vs::Result<Record> workspace_range_record(const Call& call, std::string_view name) {
  Value storage;
  VS_TRY_DECL(auto args, record_of(call, storage, name, {"workspaceId", "rangeStartUtc", "rangeEndUtc"}));
  Record record;
  VS_TRY_DECL(record.workspace_id, args.text("workspaceId"));
  VS_TRY_DECL(record.range_start_utc, args.text("rangeStartUtc"));
  VS_TRY_DECL(record.range_end_utc, args.text("rangeEndUtc"));
  return record;
}

// The blocking job around a body: its own connection for the call, closed when it returns.
template <class F>
vs::ipc::BlockingJob with_connection(std::string path, F body) {
  return vs::ipc::BlockingJob([path = std::move(path), body = std::move(body)]() -> vs::Result<vs::ipc::Reply> {
    auto conn = db::open(path);
    if (!conn) return vs::fail(conn.error().message);
    VS_TRY_DECL(auto value, body(*conn));
    return vs::ipc::Reply(std::move(value));
  });
}

struct PreviewArgs {
  std::string workspace_id;
  std::string issue_key;
  int64_t comment_limit = db::standups::kDefaultStandupCommentLimit;
};

vs::Result<PreviewArgs> preview_args(const Call& call) {
  VS_TRY_DECL(auto workspace_id, call.args().text("workspaceId"));
  VS_TRY_DECL(auto issue_key, call.args().text("issueKey"));
  VS_TRY_DECL(auto limit, call.args().opt_integer("commentLimit"));
  return PreviewArgs{std::move(workspace_id), std::move(issue_key), db::standups::standup_comment_limit(limit)};
}

// The previews' reach: the token store is looked up only once a token is needed, and every
// call gets a client of its own on the program's addresses.
PreviewServices preview_services(const Call& call, const DbState& db) {
  PreviewServices with;
  with.services.db = db;
  with.services.tokens = [app = call.app()] { return app.state<secure_tokens::TokenStore>(); };
  with.http = desktop::endpoints::http_client_options();
  with.linear_graphql_url = desktop::endpoints::linear_graphql_url();
  with.github_api_origin = desktop::endpoints::github_api_origin();
  return with;
}

struct PreviewWorkspace {
  std::string provider_type;
  std::optional<std::string> config_json;
};

// Any failure, a missing or deleted row included, reads as "Workspace not found.".
vs::Result<PreviewWorkspace> preview_workspace(const std::string& path, const std::string& workspace_id) {
  auto conn = db::open(path);
  if (!conn) return vs::fail(conn.error().message);
  auto row = conn->query_row(
      "SELECT provider_type, config_json FROM workspaces WHERE id = ?1 AND deleted_at IS NULL LIMIT 1", workspace_id);
  if (!row || !*row) return vs::fail("Workspace not found.");
  return PreviewWorkspace{(*row)->text(0), (*row)->opt_text(1)};
}

}  // namespace

void register_standup_commands(vs::ipc::CommandTable& table) {
  // close_day: args {workspaceId, snapshotMarkdown, snapshotJson, rangeStartUtc?, rangeEndUtc?}; blocking pool
  table.add_blocking("close_day", JoinErrorText::bare, [](Call& call) -> vs::Result<vs::ipc::BlockingJob> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    Value storage;
    VS_TRY_DECL(auto args, record_of(call, storage, "CloseDayArgs",
                                    {"workspaceId", "snapshotMarkdown", "snapshotJson", "rangeStartUtc",
                                     "rangeEndUtc"}));
    db::standups::CloseDayArgs record;
    VS_TRY_DECL(record.workspace_id, args.text("workspaceId"));
    VS_TRY_DECL(record.snapshot_markdown, args.text("snapshotMarkdown"));
    VS_TRY_DECL(record.snapshot_json, args.text("snapshotJson"));
    VS_TRY_DECL(record.range_start_utc, args.opt_text("rangeStartUtc"));
    VS_TRY_DECL(record.range_end_utc, args.opt_text("rangeEndUtc"));
    return with_connection(db->path, [record = std::move(record)](vs::sqlite::Connection& conn) -> vs::Result<Value> {
      VS_TRY_DECL(auto result, db::standups::close_day_impl(conn, record));
      return db::standups::to_json(result);
    });
  });

  // get_last_standup_period_end: args {workspaceId}; main thread
  table.add("get_last_standup_period_end", RunsOn::main_thread, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, call.args().record("args"));
    VS_TRY_DECL(auto workspace_id, args.text("workspaceId"));
    VS_TRY_DECL(auto row, db::standups::get_last_standup_period_end(db->path, workspace_id));
    return db::standups::to_json(row);
  });

  // fetch_completed_tasks_for_date: args {workspaceId, rangeStartUtc, rangeEndUtc}; blocking pool
  table.add_blocking("fetch_completed_tasks_for_date", JoinErrorText::prefixed,
                     [](Call& call) -> vs::Result<vs::ipc::BlockingJob> {
                       VS_TRY_DECL(auto db, call.state<DbState>());
                       using Record = db::standups::FetchCompletedTasksArgs;
                       VS_TRY_DECL(auto record, workspace_range_record<Record>(call, "FetchCompletedTasksArgs"));
                       return with_connection(db->path, [record = std::move(record)](
                                                            vs::sqlite::Connection& conn) -> vs::Result<Value> {
                         VS_TRY_DECL(auto rows, db::standups::fetch_completed_tasks_for_date_impl(conn, record));
                         return db::standups::to_json(rows);
                       });
                     });

  // fetch_completed_tasks_for_meta_date: args {workspaceIds?, rangeStartUtc, rangeEndUtc}; blocking pool
  table.add_blocking("fetch_completed_tasks_for_meta_date", JoinErrorText::bare,
                     [](Call& call) -> vs::Result<vs::ipc::BlockingJob> {
                       VS_TRY_DECL(auto db, call.state<DbState>());
                       Value storage;
                       VS_TRY_DECL(auto args, record_of(call, storage, "FetchCompletedTasksForMetaArgs",
                                                       {"workspaceIds", "rangeStartUtc", "rangeEndUtc"}));
                       db::standups::FetchCompletedTasksForMetaArgs record;
                       VS_TRY_DECL(record.workspace_ids, args.opt_text_list("workspaceIds"));
                       VS_TRY_DECL(record.range_start_utc, args.text("rangeStartUtc"));
                       VS_TRY_DECL(record.range_end_utc, args.text("rangeEndUtc"));
                       return with_connection(db->path, [record = std::move(record)](
                                                            vs::sqlite::Connection& conn) -> vs::Result<Value> {
                         VS_TRY_DECL(auto rows, db::standups::fetch_completed_tasks_for_meta_impl(conn, record));
                         return db::standups::to_json(rows);
                       });
                     });

  // fetch_standup_done_segments: args {workspaceId, rangeStartUtc, rangeEndUtc}; blocking pool
  table.add_blocking("fetch_standup_done_segments", JoinErrorText::bare,
                     [](Call& call) -> vs::Result<vs::ipc::BlockingJob> {
                       VS_TRY_DECL(auto db, call.state<DbState>());
                       using Record = db::standups::FetchStandupDoneSegmentsArgs;
                       VS_TRY_DECL(auto record, workspace_range_record<Record>(call, "FetchStandupDoneSegmentsArgs"));
                       return with_connection(db->path, [record = std::move(record)](
                                                            vs::sqlite::Connection& conn) -> vs::Result<Value> {
                         VS_TRY_DECL(auto segments, db::standups::fetch_standup_done_segments_impl(conn, record));
                         return db::standups::to_json(segments);
                       });
                     });

  // Jira's preview needs the Jira client, which this build does not have yet: it checks its
  // arguments and workspace, then says so instead of answering with an empty preview.

  // get_jira_standup_issue_detail: workspaceId, issueKey, commentLimit?; async
  table.add("get_jira_standup_issue_detail", RunsOn::async, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, preview_args(call));
    if (vs::text::is_blank(args.issue_key)) return vs::fail("issueKey is required.");
    VS_TRY_DECL(auto workspace, preview_workspace(db->path, args.workspace_id));
    if (!workspace.config_json) return vs::fail("Workspace not found.");
    if (workspace.provider_type != "jira") return vs::fail("Standup issue detail requires a Jira workspace.");
    VS_TRY_DECL(auto config, db::parse_jira_config(*workspace.config_json));
    (void)config;
    return vs::fail("Jira issue previews are not available in this build yet.");
  });

  // get_linear_standup_issue_detail: workspaceId, issueKey, commentLimit?; async
  table.add("get_linear_standup_issue_detail", RunsOn::async, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, preview_args(call));
    VS_TRY_DECL(auto detail, linear_standup_issue_detail(preview_services(call, *db), args.workspace_id,
                                                         args.issue_key, args.comment_limit));
    return db::standups::to_json(detail);
  });

  // get_github_standup_issue_detail: workspaceId, issueKey, commentLimit?; async
  table.add("get_github_standup_issue_detail", RunsOn::async, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, preview_args(call));
    VS_TRY_DECL(auto detail, github_standup_issue_detail(preview_services(call, *db), args.workspace_id,
                                                         args.issue_key, args.comment_limit));
    return db::standups::to_json(detail);
  });
}

}  // namespace standups
