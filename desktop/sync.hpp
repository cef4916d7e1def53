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

#include "desktop/db/core/connection.hpp"
#include "desktop/sync_context.hpp"
#include "desktop/sync_state.hpp"
#include "platform/error/error.hpp"
#include "platform/http/client.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/runtime.hpp"

namespace vs::app {
class AppHandle;
}
namespace db {
struct WorkspaceRow;
}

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
