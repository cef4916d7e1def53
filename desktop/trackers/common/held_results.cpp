/*
 * Runs the database writes that record remote successes and keeps those that fail for a later
 * pass. ResultRecorder takes a workspace's list out of HeldResults, runs each write through
 * store_held_result and puts back what was not stored. The mutex is held only inside take and put,
 * so no write or retry pause blocks another user of the list.
 */
#include "desktop/trackers/common/held_results.hpp"

#include <algorithm>
#include <iterator>
#include <thread>

namespace trackers {
namespace {

bool is_busy(const vs::Error& error) {
  // Extended codes carry the primary code in their low byte: 261 & 0xff is 5, so that variant of
  // busy counts as well.
  const int primary = error.sqlite_code & 0xff;
  return primary == 5 || primary == 6;  // SQLITE_BUSY, SQLITE_LOCKED
}

vs::Status run_with_params(vs::sqlite::Connection& conn, const std::string& text,
                           const std::vector<std::optional<std::string>>& params) {
  VS_TRY_DECL(auto stmt, conn.prepare(text));
  // SQLite numbers parameters from 1, so params[0] goes to ?1.
  for (std::size_t i = 0; i < params.size(); ++i) VS_TRY(stmt.bind(static_cast<int>(i) + 1, params[i]));
  return stmt.run();
}

}  // namespace

std::vector<HeldResult> HeldResults::take(const std::string& workspace_id) {
  std::lock_guard lock(mu_);
  for (auto it = by_workspace_.begin(); it != by_workspace_.end(); ++it) {
    if (it->first == workspace_id) {
      auto out = std::move(it->second);
      // The caller now owns the list; another take finds nothing until a put.
      by_workspace_.erase(it);
      return out;
    }
  }
  return {};
}

void HeldResults::put(const std::string& workspace_id, std::vector<HeldResult> results) {
  if (results.empty()) return;
  std::lock_guard lock(mu_);
  for (auto& [id, list] : by_workspace_) {
    if (id == workspace_id) {
      // Appending keeps one entry per workspace, which take relies on as it stops at the first
      // match.
      for (auto& r : results) list.push_back(std::move(r));
      return;
    }
  }
  by_workspace_.emplace_back(workspace_id, std::move(results));
}

vs::Status store_held_result(vs::sqlite::Connection& conn, const HeldResult& result, const PushOptions& options) {
  vs::Status status;
  // At least one attempt runs even for a setting of 0; otherwise the untouched status would be
  // returned with nothing written. Three attempts make two pauses.
  for (int attempt = 0; attempt < std::max(1, options.result_write_attempts); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(options.result_retry_pause);
    status = run_with_params(conn, result.sql, result.params);
    // Only a busy database is worth another try; other errors return at once.
    if (status || !is_busy(status.error())) return status;
  }
  return status;
}

void ResultRecorder::stopped(const HeldResult& result, const vs::Error& error) {
  sync_engine::emit_sync_error(services_, provider_ + " push stopped: could not store the result for " + result.key +
                                              ": " + sync_engine::brief_err_message(error));
}

bool ResultRecorder::store_earlier() {
  auto earlier = held_.take(workspace_id_);
  for (std::size_t i = 0; i < earlier.size(); ++i) {
    auto stored = store_held_result(conn_, earlier[i], options_);
    if (!stored) {
      stopped(earlier[i], stored.error());
      // The failed result goes back with those after it, in order: if index 1 of four fails, 0 is
      // stored and 1 to 3 are held again.
      held_.put(workspace_id_, std::vector<HeldResult>(std::make_move_iterator(earlier.begin() + i),
                                                       std::make_move_iterator(earlier.end())));
      return false;
    }
  }
  return true;
}

bool ResultRecorder::record(HeldResult result) {
  auto stored = store_held_result(conn_, result, options_);
  if (stored) return true;
  // Reports before the move below, since the event needs the result's key.
  stopped(result, stored.error());
  held_.put(workspace_id_, {std::move(result)});
  return false;
}

}  // namespace trackers
