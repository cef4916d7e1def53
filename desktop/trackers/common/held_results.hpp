#pragma once
// What a tracker took but this device could not store yet. A push stores each remote
// success at once; a write that meets a busy database is held here (by the provider,
// between passes) and stored before anything else is sent, so a request the tracker
// carried out is never sent twice.
#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desktop/sync_context.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace trackers {

// A database write that records a remote success.
struct HeldResult {
  std::string row_id;  // the ticket, comment or work log the result belongs to
  std::string key;     // the ticket key named in the event
  std::string sql;
  std::vector<std::optional<std::string>> params;
};

// Held results by workspace, kept by the provider between passes.
class HeldResults {
 public:
  std::vector<HeldResult> take(const std::string& workspace_id);
  void put(const std::string& workspace_id, std::vector<HeldResult> results);

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::vector<HeldResult>>> by_workspace_;
};

struct PushOptions {
  // Attempts of a result write that meets a busy database, and the pause between them;
  // each attempt also waits the connection's busy timeout.
  int result_write_attempts = 3;
  std::chrono::milliseconds result_retry_pause{250};
  // none: db::open's busy timeout.
  std::optional<int> busy_timeout_ms;
};

// Runs a held result's write, again while the database is busy.
vs::Status store_held_result(vs::sqlite::Connection& conn, const HeldResult& result, const PushOptions& options);

// One push's record of what the tracker took: each result is stored at once, or held for
// the next pass and the push stopped.
class ResultRecorder {
 public:
  ResultRecorder(vs::sqlite::Connection& conn, const sync_engine::SyncServices& services, HeldResults& held,
                 std::string workspace_id, std::string provider, PushOptions options)
      : conn_(conn), services_(services), held_(held), workspace_id_(std::move(workspace_id)),
        provider_(std::move(provider)), options_(options) {}

  // The results held from an earlier pass, stored before anything is sent; false when one
  // still cannot be stored (it and the rest stay held).
  bool store_earlier();
  // False when the result could not be stored: it is held and the push must end.
  bool record(HeldResult result);

  vs::sqlite::Connection& connection() { return conn_; }
  const sync_engine::SyncServices& services() const { return services_; }
  const std::string& provider() const { return provider_; }

 private:
  void stopped(const HeldResult& result, const vs::Error& error);

  vs::sqlite::Connection& conn_;
  const sync_engine::SyncServices& services_;
  HeldResults& held_;
  std::string workspace_id_;
  std::string provider_;
  PushOptions options_;
};

}  // namespace trackers
