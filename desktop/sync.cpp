/*
 * Runs the sync thread and holds helpers for pulled data and status events. start_sync_loop builds
 * a SyncLoop on a detached thread; run() alternates between waiting and run_pass(), which reads
 * the live workspaces and hands each one to its provider. Providers get a per-workspace copy of
 * the services, whose sink tags status events and notes errors, and a context through which they
 * can set the pause deadline or halt the pass. The deadline, the runtime and the HTTP client
 * outlive a pass; the workspace list is read afresh each time.
 */
#include "desktop/sync.hpp"

#include <system_error>
#include <thread>

#include "desktop/endpoints.hpp"
#include "desktop/providers/issue_provider.hpp"
#include "desktop/secure_tokens.hpp"
#include "platform/app/handle.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace sync_engine {

std::string_view to_text(SyncHealthStatus status) {
  switch (status) {
    case SyncHealthStatus::Idle: return "idle";
    case SyncHealthStatus::Syncing: return "syncing";
    case SyncHealthStatus::Error: return "error";
  }
  // Reached only by a value outside the enumerators; it reads as a problem rather than as health.
  return "error";
}

vs::json::Value to_json(const SyncHealthPayload& payload) {
  vs::json::Value v = vs::json::Value::object();
  v["status"] = std::string(to_text(payload.status));
  if (payload.message) v["message"] = *payload.message;
  return v;
}

void emit_sync_error(const SyncServices& services, std::string message) {
  emit_sync_health(services.sink, SyncHealthStatus::Error, std::move(message));
}

PageSkips& PageSkips::operator+=(const PageSkips& other) {
  unreadable += other.unreadable;
  key_clashes += other.key_clashes;
  failed += other.failed;
  return *this;
}

// Sends one error event for all skips, naming only the non-zero reasons. For tracker "Jira" with 2
// unreadable, 1 failed and a total of 3 the text is "Jira pull skipped 3 issues: 2 not readable as
// issues, 1 that could not be stored." A total of zero sends nothing.
void report_page_skips(const SyncServices& services, std::string_view tracker, const PageSkips& skips) {
  if (skips.total() == 0) return;
  std::vector<std::string> why;
  if (skips.unreadable) why.push_back(std::to_string(skips.unreadable) + " not readable as issues");
  if (skips.key_clashes) why.push_back(std::to_string(skips.key_clashes) + " whose key another ticket holds");
  if (skips.failed) why.push_back(std::to_string(skips.failed) + " that could not be stored");
  std::string text = std::string(tracker) + " pull skipped " + std::to_string(skips.total()) +
                     (skips.total() == 1 ? " issue: " : " issues: ");
  for (std::size_t i = 0; i < why.size(); ++i) text += (i ? ", " : "") + why[i];
  emit_sync_error(services, text + ".");
}

// SQLite's text for the UNIQUE (workspace_id, external_key) of tickets.
bool is_ticket_key_clash(const vs::Error& error) {
  // SQLite lists the columns of the violated constraint after this prefix, and external_key is not
  // the first of them, so it is searched for. A clash on another unique column does not match.
  return error.message.starts_with("UNIQUE constraint failed") &&
         error.message.find("tickets.external_key") != std::string::npos;
}

// Absent text and text that does not parse both give nullopt; a caller cannot tell them apart.
std::optional<vs::time::Instant> remote_instant(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto t = vs::time::parse_timestamp(*text);
  if (!t) return std::nullopt;
  return t->utc;
}

std::optional<std::string> remote_time_utc(const std::optional<std::string>& text) {
  auto t = remote_instant(text);
  if (!t) return std::nullopt;
  return vs::time::format_rfc3339_utc(*t);
}

std::string sql(std::string_view text) {
  constexpr std::string_view now = "strftime('%Y-%m-%dT%H:%M:%fZ', 'now')";
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Near the end compare() sees fewer than five characters and simply does not match. In
    // "a={now}" the match is at index 2; i += 4 makes it 6, the loop's own step makes it 7, and
    // the scan ends. The inserted text is an SQL expression, so the placeholder must stand outside
    // quotes.
    if (text.compare(i, 5, "{now}") == 0) {
      out += now;
      i += 4;
    } else {
      out += text[i];
    }
  }
  return out;
}

vs::Status insert_pulled_comments(db::StatementCache& cache, const std::vector<PulledComment>& comments) {
  // column1 to column6 are SQLite's names for the columns of a VALUES list. The 6 must agree with
  // those names and with the number of values bound per row, and the binding order must follow the
  // column list; sync_status is a constant and is not bound.
  return db::insert_rows(
      cache,
      "INSERT INTO comments (id, ticket_id, external_comment_id, author_name, body, created_at, sync_status) "
      "SELECT column1, column2, column3, column4, column5, column6, 'synced' FROM (",
      6, comments, [](vs::sqlite::Statement& stmt, int first, const PulledComment& c) {
        return db::bind_from(stmt, first, c.id, c.ticket_id, c.external, c.author_name, c.body, c.created);
      });
}

void emit_sync_health(const EventSink& sink, SyncHealthStatus status, std::optional<std::string> message) {
  if (!sink) return;
  try {
    sink(std::string(kSyncStatusEvent), to_json(SyncHealthPayload{status, std::move(message)}));
  } catch (...) {
    // An event that cannot be delivered is dropped; the pass goes on.
  }
}

std::string brief_err_message(std::string_view text) { return std::string(vs::text::truncate_chars(text, 140)); }

SyncLoop::SyncLoop(SyncServices services, std::shared_ptr<NetworkOnlineState> online,
                   std::shared_ptr<SyncWakeState> wake, SyncLoopOptions options)
    : services_(std::move(services)),
      online_(std::move(online)),
      wake_(std::move(wake)),
      options_(options),
      runtime_(std::make_unique<vs::rt::Runtime>(vs::rt::Runtime::Options{options.runtime_workers})),
      client_(std::make_unique<vs::http::Client>(options.http_options ? *options.http_options
                                                                      : desktop::endpoints::http_client_options())) {
  // run_pass() dereferences the table without a test, so it must be set from here on.
  if (options_.providers == nullptr) options_.providers = &providers::builtin_provider_table();
}

SyncLoop::~SyncLoop() = default;

void SyncLoop::run(std::stop_token stop) {
  for (;;) {
    // Either branch leads to the same pass. A wake request made while no one waited (during
    // a pass or a pause) was stored as one permit and ends this wait at once.
    (void)wake_->wake.wait_for(options_.interval);
    // The wait is not given the stop token, so a stop is noticed once the interval runs out or a
    // wake arrives. Testing here keeps that wake from starting another pass.
    if (stop.stop_requested()) return;
    run_pass();
    if (stop.stop_requested()) return;
  }
}

std::vector<db::WorkspaceRow> SyncLoop::live_workspaces() {
  std::vector<db::WorkspaceRow> rows;
  auto conn = db::open(services_.db.path);
  if (!conn) {
    vs::log::line("[sync] failed to open DB for workspace list");
    return rows;
  }
  // The select list and map_workspace_row belong together: the mapper reads the columns this list
  // yields.
  auto stmt = conn->prepare(std::string("SELECT ") + std::string(db::kWorkspaceSelectList) +
                            " FROM workspaces WHERE deleted_at IS NULL ORDER BY created_at ASC");
  if (!stmt) return rows;
  for (;;) {
    auto more = stmt->step();
    if (!more || !*more) break;  // a failing step ends the list there
    auto row = db::map_workspace_row(*stmt);
    if (row) rows.push_back(std::move(*row));  // an unreadable row is skipped
  }
  return rows;  // the connection closes here, before any provider runs
}

void SyncLoop::run_pass() {
  const bool online = online_->online.load();
  if (!online) {
    emit_sync_health(services_.sink, SyncHealthStatus::Idle, std::string(kOfflineMessage));
  } else if (paused_until_) {
    // A rate-limit pause: a wake request does not shorten it.
    if (std::chrono::steady_clock::now() < *paused_until_) std::this_thread::sleep_until(*paused_until_);
    // Cleared before the walk, so a deadline that a provider sets during this pass survives it and
    // delays the next online pass. An offline pass neither waits for the deadline nor clears it.
    paused_until_.reset();
    emit_sync_health(services_.sink, SyncHealthStatus::Idle);
  }

  for (const auto& workspace : live_workspaces()) {
    const std::string kind_text = vs::text::ascii_lower(workspace.provider_type);
    const bool local = kind_text == "local";
    if (!local) {
      if (kind_text != "jira" && kind_text != "linear" && kind_text != "github") continue;
      if (!online) continue;
    }
    auto kind = db::ProviderType::from_str(kind_text);
    if (!kind) continue;
    // Every status event of the workspace's turn, the providers' own included, names the
    // workspace, and a turn without an error ends with an "idle" naming it: the window keeps
    // a workspace's error until a later turn of that workspace goes through.
    bool failed = false;
    SyncServices turn = services_;
    // Holds a reference to failed, a local of this loop step, so a provider must not keep this
    // sink beyond its call.
    turn.sink = [outer = services_.sink, id = workspace.id, &failed](const std::string& event,
                                                                     const vs::json::Value& payload) {
      if (!outer) return;
      if (event != kSyncStatusEvent || !payload.is_object()) return outer(event, payload);
      vs::json::Value named = payload;
      named["workspaceId"] = id;
      // Noted before the event is passed on, so the error counts even when the outer sink throws.
      if (named.value("status", "") == "error") failed = true;
      outer(event, named);
    };
    const providers::IssueProvider* provider = options_.providers->at(*kind);
    if (provider == nullptr) {
      // Never a silent success: the user sees that this workspace was not synchronised.
      emit_sync_health(turn.sink, SyncHealthStatus::Error,
                       std::string(providers::kProviderDisplayNames[kind->index()]) +
                           " sync is not available in this build yet; workspace \"" + workspace.name +
                           "\" was skipped.");
      continue;
    }

    bool halt = false;
    SyncContext context{paused_until_, halt, *runtime_, *client_};
    // A failed operation is reported but does not end the turn; only halt does. After a failed
    // push the pull still runs, unless the provider also set halt.
    auto step = [&](auto&& operation) {
      vs::Status result = operation();
      if (!result) emit_sync_health(turn.sink, SyncHealthStatus::Error, result.error().message);
      return !halt;
    };
    auto pull = [&] { return provider->pull_updates(turn, workspace, context); };
    auto push = [&] { return provider->push_updates(turn, workspace, context); };
    // Local workspaces pull first and then push; the others push first and then pull. In both
    // cases a halt in the first step skips the second, the remaining workspaces and the final
    // event.
    if (local) {
      emit_sync_health(turn.sink, SyncHealthStatus::Syncing, "Syncing " + workspace.name + "...");
      if (!step(pull) || !step(push)) return;  // halted: no closing "idle"
    } else {
      if (!step(push) || !step(pull)) return;
    }
    if (!failed) emit_sync_health(turn.sink, SyncHealthStatus::Idle);
  }
  // Sent through the plain sink, so it carries no workspaceId and speaks for the pass, not for a
  // single workspace.
  emit_sync_health(services_.sink, SyncHealthStatus::Idle);
}

vs::Status start_sync_loop(SyncServices services, std::shared_ptr<NetworkOnlineState> online,
                           std::shared_ptr<SyncWakeState> wake, SyncLoopOptions options) {
  try {
    // A table given in options.providers is held by plain pointer and must live as long as this
    // detached thread.
    std::thread([services = std::move(services), online = std::move(online), wake = std::move(wake),
                 options]() mutable {
      std::unique_ptr<SyncLoop> loop;
      try {
        // Built on the new thread, when start_sync_loop may already have returned, so a failure
        // can only be logged; no sync runs then.
        loop = std::make_unique<SyncLoop>(std::move(services), std::move(online), std::move(wake), options);
      } catch (const std::exception& e) {
        vs::log::line(std::string("sync loop runtime: ") + e.what());
        return;
      }
      loop->run();
    }).detach();
  } catch (const std::system_error&) {
    return vs::fail("failed to spawn thread");
  }
  return {};
}

vs::Status start_sync_loop(const std::shared_ptr<DbState>& db, const vs::app::AppHandle& app,
                           std::shared_ptr<NetworkOnlineState> online, std::shared_ptr<SyncWakeState> wake) {
  SyncServices services;
  services.db = *db;
  // The handle is captured by value because the sink is used on the detached thread after this
  // function has returned.
  services.sink = [app](const std::string& event, const vs::json::Value& payload) { app.emit(event, payload); };
  // Looked up at each use: the setup step registers the store after the loop has started.
  services.tokens = [app] { return app.state<secure_tokens::TokenStore>(); };
  return start_sync_loop(std::move(services), std::move(online), std::move(wake));
}

}  // namespace sync_engine
