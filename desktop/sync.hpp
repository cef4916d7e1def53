#pragma once
// The sync engine's spine: one background thread with its own runtime that, every 30
// seconds after the previous pass ended or at once on a wake request, walks the live
// workspaces oldest first and lets each one's provider push and pull. Progress and
// failures reach the front end as "sync-status" events.
//
// The namespace is not `sync`: that name is taken by the POSIX sync() function.
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "desktop/db/connection.hpp"
#include "desktop/sync_state.hpp"
#include "platform/error/error.hpp"
#include "platform/http/client.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/runtime.hpp"

namespace secure_tokens {
class TokenStore;
}
namespace vs::app {
class AppHandle;
}
namespace db {
struct WorkspaceRow;
}

namespace sync_engine {

inline constexpr std::string_view kSyncStatusEvent = "sync-status";
inline constexpr std::string_view kOfflineMessage = "Offline — VornS-only changes";
inline constexpr std::chrono::seconds kSyncInterval{30};

enum class SyncHealthStatus { Idle, Syncing, Error };
std::string_view to_text(SyncHealthStatus status);

// The body of every "sync-status" event; `message` is left out of the JSON when absent.
struct SyncHealthPayload {
  SyncHealthStatus status = SyncHealthStatus::Idle;
  std::optional<std::string> message;
};
vs::json::Value to_json(const SyncHealthPayload& payload);

// Where events go: the host wires it to the window's events (AppHandle::emit). Called on
// the sync thread; it must not block for long and its failures are its own.
using EventSink = std::function<void(const std::string& event, const vs::json::Value& payload)>;

void emit_sync_health(const EventSink& sink, SyncHealthStatus status,
                      std::optional<std::string> message = std::nullopt);

// An error text cut to its first 140 characters (never inside a character).
std::string brief_err_message(std::string_view text);
inline std::string brief_err_message(const vs::Error& error) { return brief_err_message(error.message); }

// What the loop lends a provider for one call.
struct SyncContext {
  // The rate-limit pause deadline: one value for the whole loop; only the Jira provider
  // sets it, only the loop clears it.
  std::optional<std::chrono::steady_clock::time_point>& paused_until;
  // Set by a provider to end the whole pass at once (without its closing "idle").
  bool& halt;
  // The sync thread's runtime: its blocking pool runs the providers' database jobs.
  vs::rt::Runtime& runtime;
  // The loop's one HTTPS client, built when the loop starts and used by every provider
  // call (connections to a host stay open between passes). Only the sync thread uses it.
  vs::http::Client& client;
};

// What every provider call can reach besides its workspace.
struct SyncServices {
  DbState db;
  EventSink sink;
  // The shared token store, read before every provider call that needs a credential;
  // null when the build or the process has none.
  std::function<std::shared_ptr<secure_tokens::TokenStore>()> tokens;
};

}  // namespace sync_engine

namespace providers {
struct ProviderTable;
}

namespace sync_engine {

struct SyncLoopOptions {
  std::chrono::milliseconds interval = kSyncInterval;
  // null: the built-in table (providers::builtin_provider_table()).
  const providers::ProviderTable* providers = nullptr;
  std::size_t runtime_workers = 2;
  // none: desktop::endpoints::http_client_options().
  std::optional<vs::http::ClientOptions> http_options = std::nullopt;
};

// The loop and its state (pause deadline, runtime). Its own thread runs run(); tests
// drive it directly.
class SyncLoop {
 public:
  SyncLoop(SyncServices services, std::shared_ptr<NetworkOnlineState> online, std::shared_ptr<SyncWakeState> wake,
           SyncLoopOptions options = {});
  ~SyncLoop();
  SyncLoop(const SyncLoop&) = delete;
  SyncLoop& operator=(const SyncLoop&) = delete;

  // Wait, pass, wait … until `stop` is requested (never, on the program's own thread).
  // There is no pass at start: the first one follows the first wait.
  void run(std::stop_token stop = {});
  // One pass exactly as the loop makes it; reads the online flag once.
  void run_pass();

  std::optional<std::chrono::steady_clock::time_point>& paused_until() { return paused_until_; }
  vs::rt::Runtime& runtime() { return *runtime_; }
  vs::http::Client& client() { return *client_; }

 private:
  std::vector<db::WorkspaceRow> live_workspaces();

  SyncServices services_;
  std::shared_ptr<NetworkOnlineState> online_;
  std::shared_ptr<SyncWakeState> wake_;
  SyncLoopOptions options_;
  std::unique_ptr<vs::rt::Runtime> runtime_;
  std::unique_ptr<vs::http::Client> client_;
  std::optional<std::chrono::steady_clock::time_point> paused_until_;
};

// Start-up step 5: starts the one detached sync thread and returns at once. The thread
// builds its own runtime and runs the loop until the process ends. Fails only when the
// thread cannot be started ("failed to spawn thread").
vs::Status start_sync_loop(SyncServices services, std::shared_ptr<NetworkOnlineState> online,
                           std::shared_ptr<SyncWakeState> wake, SyncLoopOptions options = {});
// The same for the host: events go out through the handle, the token store is the one the
// handle holds as shared state.
vs::Status start_sync_loop(const std::shared_ptr<DbState>& db, const vs::app::AppHandle& app,
                           std::shared_ptr<NetworkOnlineState> online, std::shared_ptr<SyncWakeState> wake);

}  // namespace sync_engine
