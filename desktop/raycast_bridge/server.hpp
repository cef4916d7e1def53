#pragma once
// The launcher bridge's server: the manager that starts, stops and disables it, the thread
// that serves it, the frame every request goes through, and the start-up hook.
//
// HTTP is libmicrohttpd on 127.0.0.1, event-driven, with the program's own accept step for
// the connection cap and the head deadline (server.cpp). The frame matches the raw request
// target itself and writes 404, 405 (with Allow) and the query and body rejections.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "desktop/db/core/connection.hpp"
#include "desktop/raycast_bridge/settings.hpp"
#include "desktop/raycast_bridge/token.hpp"
#include "platform/app/handle.hpp"
#include "platform/error/error.hpp"

namespace raycast_bridge {

inline constexpr std::string_view kFailedToStart = "raycast bridge server failed to start";

// One sender, one receiver; fired once by the manager when the server is to stop.
class ShutdownSignal {
 public:
  void fire();
  void wait();
 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};

class RaycastBridgeManager {
 public:
  RaycastBridgeManager(const vs::app::AppHandle& app, std::shared_ptr<DbState> db, token::HashEntry hash_entry = {});
  ~RaycastBridgeManager();
  RaycastBridgeManager(const RaycastBridgeManager&) = delete;
  RaycastBridgeManager& operator=(const RaycastBridgeManager&) = delete;

  // Stops any running server, stores the flag 1, binds the stored port (else 17847) and
  // stores the bound port. Returns it.
  vs::Result<uint16_t> start();
  // Returns once the server thread has ended (idle and stalled clients are cut within
  // about a second; a request being handled finishes).
  void stop_server();
  // Stops, then forgets the stored port and stores the flag 0 in one write. While another
  // process holds the database's write lock the write waits for it (the server is already
  // stopped): a switch-off answered as off stays off after a restart. Other failures, and
  // the manager's end, leave the stored state as it is, for the status read to tell.
  void disable();

  // 0 while no server of this manager has published a port since the last stop.
  uint16_t bound_port() const { return bound_port_->load(); }
  const token::HashEntry& hash_entry() const { return hash_entry_; }
  const std::string& db_path() const { return db_->path; }

  // Held by each bridge command for its whole sequence, so commands sent together apply
  // one after the other in the order they arrive, and each answers the state it left.
  std::unique_lock<std::mutex> command_lock() { return std::unique_lock(command_mu_); }

 private:
  vs::Result<uint16_t> start_locked();
  void stop_locked();

  std::string app_version_;
  std::shared_ptr<DbState> db_;
  token::HashEntry hash_entry_;
  std::shared_ptr<std::atomic<uint16_t>> bound_port_ = std::make_shared<std::atomic<uint16_t>>(0);
  std::mutex command_mu_;
  // start, stop_server and disable run one at a time.
  std::mutex op_mu_;
  std::mutex shutdown_mu_;
  std::shared_ptr<ShutdownSignal> shutdown_tx_;
  std::mutex thread_mu_;
  std::optional<std::thread> server_thread_;
  // Ends a switch-off's wait for the write lock when the manager goes.
  std::mutex ending_mu_;
  std::condition_variable ending_cv_;
  bool ending_ = false;
};

namespace server {

// The server thread's body: binds 127.0.0.1:port, publishes the port and serves until the
// signal fires. A bind failure is "failed to bind 127.0.0.1:<port>: <reason>".
vs::Status run_server(BridgeAppState state, std::shared_ptr<std::atomic<uint16_t>> bound_port,
                      std::shared_ptr<ShutdownSignal> shutdown, uint16_t port);

// The presented token of an Authorization value: printable ASCII (and tab) only, the
// scheme exactly "Bearer ", the rest trimmed and not empty.
std::optional<std::string> parse_bearer(const std::optional<std::string>& authorization);

}  // namespace server

// Starts the bridge when the flag is on and a token hash is stored. Only failures of
// reading those two come back; a failing start is not reported here.
vs::Status maybe_start_from_settings(const vs::app::AppHandle& app);

}  // namespace raycast_bridge
