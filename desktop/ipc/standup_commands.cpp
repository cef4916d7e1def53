/*
 * Exposes closing a day, reading completed work and previewing issues as IPC commands. Three paths
 * exist: heavier database work is packed into a job through with_connection, the last period end
 * is read directly in its handler, and the issue previews run as async commands through
 * add_preview. Arguments are read before a job is created, so the job holds finished values and no
 * view of the call. Database commands take a record under "args", while the previews read
 * top-level fields.
 */
#include "desktop/ipc/standup_commands.hpp"

#include <initializer_list>
#include <memory>

#include "desktop/db/core/connection.hpp"
#include "desktop/db/standups/completed_work.hpp"
#include "desktop/db/standups/issue_previews.hpp"
#include "desktop/db/standups/standup_periods.hpp"
#include "desktop/endpoints.hpp"
#include "desktop/secure_tokens.hpp"
#include "desktop/standup_previews.hpp"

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
  // The returned reader may look into `storage`, so the caller must declare it first and keep it
  // until the last read.
  const Value& raw = call.args().raw();
  // A payload that is not an object yields end(), which skips the array branch and leaves the
  // outcome to the ordinary record reader below.
  auto it = raw.is_object() ? raw.find("args") : raw.end();
  if (it != raw.end() && it->is_array()) {
    // The count must be exact, optional fields included. For close_day, an array of three values
    // fails with "invalid length 3, expected struct CloseDayArgs with 5 elements", although its
    // last two fields are optional.
    if (it->size() != fields.size()) {
      return vs::fail("invalid args for command " + call.command() + ": field `args`: invalid length " +
                      std::to_string(it->size()) + ", expected struct " + std::string(record) + " with " +
                      std::to_string(fields.size()) + " elements");
    }
    // Replaces whatever the caller had in `storage` with an empty object, ready to take the fields
    // by name.
    storage = Value::object();
    std::size_t i = 0;
    // The list order decides which value gets which name, so it has to match the order callers use
    // in the array form. The length check above keeps the index in range.
    for (const char* field : fields) storage[field] = (*it)[i++];
    return Args(call.command(), storage);
  }
  // Object form: the reader works on the call's own payload and `storage` is left untouched.
  return call.args().record("args");
}

// One workspace and a UTC range: the record two of the reads take.
template <class Record>
vs::Result<Record> workspace_range_record(const Call& call, std::string_view name) {
  // Local, because it has to last just through the reads below; the filled record is what is
  // handed back.
  Value storage;
  VS_TRY_DECL(auto args, record_of(call, storage, name, {"workspaceId", "rangeStartUtc", "rangeEndUtc"}));
  // Any type with these three members fits, so the two commands can share the reads while keeping
  // their own argument types.
  Record record;
  VS_TRY_DECL(record.workspace_id, args.text("workspaceId"));
  VS_TRY_DECL(record.range_start_utc, args.text("rangeStartUtc"));
  VS_TRY_DECL(record.range_end_utc, args.text("rangeEndUtc"));
  return record;
}

// The blocking job around a body: its own connection for the call, closed when it returns.
template <class F>
vs::ipc::BlockingJob with_connection(std::string path, F body) {
  // Path and body are moved into the job, which outlives the handler that built it. The job's
  // lambda is not mutable, so `body` is const inside it and a body declared mutable would not
  // compile.
  return vs::ipc::BlockingJob([path = std::move(path), body = std::move(body)]() -> vs::Result<vs::ipc::Reply> {
    // Runs when the job does, not when it is created, so a database that cannot be opened shows up
    // as the job's error.
    auto conn = db::open(path);
    // Passes on the message alone as a fresh error.
    if (!conn) return vs::fail(conn.error().message);
    // The body gets the connection by reference and must return a finished value, since the
    // connection closes as soon as this lambda ends.
    VS_TRY_DECL(auto value, body(*conn));
    return vs::ipc::Reply(std::move(value));
  });
}

// What a preview needs after reading: two required texts and a comment limit that is already
// settled.
struct PreviewArgs {
  std::string workspace_id;
  std::string issue_key;
  int64_t comment_limit = db::standups::kDefaultStandupCommentLimit;
};

// Reads from the top level of the payload, not from a record under "args", so there is no array
// form for these commands.
vs::Result<PreviewArgs> preview_args(const Call& call) {
  VS_TRY_DECL(auto workspace_id, call.args().text("workspaceId"));
  VS_TRY_DECL(auto issue_key, call.args().text("issueKey"));
  VS_TRY_DECL(auto limit, call.args().opt_integer("commentLimit"));
  // The optional limit, given or not, goes through standup_comment_limit, so the previews receive
  // a plain number and need no default of their own.
  return PreviewArgs{std::move(workspace_id), std::move(issue_key), db::standups::standup_comment_limit(limit)};
}

// The previews' reach: the token store is looked up only once a token is needed, and every
// call gets a client of its own on the program's addresses.
PreviewServices preview_services(const Call& call, const DbState& db) {
  PreviewServices with;
  // Assigned from the caller's state, so the returned services can be passed on without the
  // handler's pointer.
  with.services.db = db;
  // Captures the app handle by value instead of `call`, because the lookup happens later, when a
  // preview asks for the tokens.
  with.services.tokens = [app = call.app()] { return app.state<secure_tokens::TokenStore>(); };
  with.http = desktop::endpoints::http_client_options();
  with.linear_graphql_url = desktop::endpoints::linear_graphql_url();
  with.github_api_origin = desktop::endpoints::github_api_origin();
  return with;
}

using PreviewBody = vs::Result<db::standups::JiraStandupIssueDetail> (*)(const PreviewServices&, std::string_view,
                                                                          std::string_view, int64_t);

// The three previews take the same arguments and answer the same record.
void add_preview(vs::ipc::CommandTable& table, const char* name, PreviewBody body) {
  // `body` is a function pointer and is copied into the handler, so nothing from the registration
  // has to stay alive.
  table.add(name, RunsOn::async, [body](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    VS_TRY_DECL(auto args, preview_args(call));
    VS_TRY_DECL(auto detail,
                body(preview_services(call, *db), args.workspace_id, args.issue_key, args.comment_limit));
    return db::standups::to_json(detail);
  });
}

}  // namespace

void register_standup_commands(vs::ipc::CommandTable& table) {
  // close_day: args {workspaceId, snapshotMarkdown, snapshotJson, rangeStartUtc?, rangeEndUtc?}; blocking pool
  table.add_blocking("close_day", JoinErrorText::bare, [](Call& call) -> vs::Result<vs::ipc::BlockingJob> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // Declared before `args`, so it outlives the reader that may point into it.
    Value storage;
    VS_TRY_DECL(auto args, record_of(call, storage, "CloseDayArgs",
                                    {"workspaceId", "snapshotMarkdown", "snapshotJson", "rangeStartUtc",
                                     "rangeEndUtc"}));
    db::standups::CloseDayArgs record;
    VS_TRY_DECL(record.workspace_id, args.text("workspaceId"));
    VS_TRY_DECL(record.snapshot_markdown, args.text("snapshotMarkdown"));
    VS_TRY_DECL(record.snapshot_json, args.text("snapshotJson"));
    // Both range ends are optional here, whereas the fetch commands below require them.
    // close_day_impl receives them as read, absent or not.
    VS_TRY_DECL(record.range_start_utc, args.opt_text("rangeStartUtc"));
    VS_TRY_DECL(record.range_end_utc, args.opt_text("rangeEndUtc"));
    // Only the filled record moves into the job. `storage` and `args` end with this handler, so
    // the job must not refer to them.
    return with_connection(db->path, [record = std::move(record)](vs::sqlite::Connection& conn) -> vs::Result<Value> {
      VS_TRY_DECL(auto result, db::standups::close_day_impl(conn, record));
      // Converted inside the body, because with_connection expects a JSON value and the connection
      // is still open at this point.
      return db::standups::to_json(result);
    });
  });

  // get_last_standup_period_end: args {workspaceId}; main thread
  table.add("get_last_standup_period_end", RunsOn::db_read, [](Call& call) -> vs::Result<Value> {
    VS_TRY_DECL(auto db, call.state<DbState>());
    // Uses the record reader directly, without record_of, so a positional array is not turned into
    // an object for this command.
    VS_TRY_DECL(auto args, call.args().record("args"));
    VS_TRY_DECL(auto workspace_id, args.text("workspaceId"));
    // Takes the path instead of a connection, and runs within the handler, not as a job.
    VS_TRY_DECL(auto row, db::standups::get_last_standup_period_end(db->path, workspace_id));
    return db::standups::to_json(row);
  });

  // fetch_completed_tasks_for_date: args {workspaceId, rangeStartUtc, rangeEndUtc}; blocking pool
  table.add_blocking("fetch_completed_tasks_for_date", JoinErrorText::prefixed,
                     [](Call& call) -> vs::Result<vs::ipc::BlockingJob> {
                       VS_TRY_DECL(auto db, call.state<DbState>());
                       using Record = db::standups::FetchCompletedTasksArgs;
                       // The name is plain text for the length error and is not tied to the
                       // template argument, so renaming the type means changing both.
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
                       // Its first field is a list of workspaces, so workspace_range_record does
                       // not fit. In the array form that list is one element: [["w1", "w2"],
                       // start, end] has the required three.
                       VS_TRY_DECL(auto args, record_of(call, storage, "FetchCompletedTasksForMetaArgs",
                                                       {"workspaceIds", "rangeStartUtc", "rangeEndUtc"}));
                       db::standups::FetchCompletedTasksForMetaArgs record;
                       // An absent list is passed on as absent, and its meaning is left to the
                       // fetch function. In the array form its slot still has to be there.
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
                       // Same argument shape as fetch_completed_tasks_for_date, so the shared
                       // reader is reused with this command's own type and name.
                       VS_TRY_DECL(auto record, workspace_range_record<Record>(call, "FetchStandupDoneSegmentsArgs"));
                       return with_connection(db->path, [record = std::move(record)](
                                                            vs::sqlite::Connection& conn) -> vs::Result<Value> {
                         VS_TRY_DECL(auto segments, db::standups::fetch_standup_done_segments_impl(conn, record));
                         return db::standups::to_json(segments);
                       });
                     });

  // get_{jira,linear,github}_standup_issue_detail: workspaceId, issueKey, commentLimit?; async
  add_preview(table, "get_jira_standup_issue_detail", jira_standup_issue_detail);
  // The preview functions must match PreviewBody exactly, since add_preview takes a plain function
  // pointer. A further provider needs just such a function and one more line here.
  add_preview(table, "get_linear_standup_issue_detail", linear_standup_issue_detail);
  add_preview(table, "get_github_standup_issue_detail", github_standup_issue_detail);
}

}  // namespace standups
