#pragma once
// What the three tracker sync benches share: the clock, a loop of ticket edits on its own
// connection (the user's wait while a pass writes), and the report lines, each figure
// beside its same-run peer and the ratio of the two.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <string>
#include <thread>

#include "desktop/db/tickets/tickets.hpp"
#include "desktop/sync.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace bench {

using Clock = std::chrono::steady_clock;

inline double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// This thread's processor time in ms: beside a wall time, it tells a loaded machine's
// waits from the work.
inline double thread_cpu_ms() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// A ticket of a local workspace, which no pass touches: the edit loop's target.
inline std::string add_edit_target(vs::sqlite::Connection& conn) {
  (void)conn.exec("INSERT INTO workspaces (id, name, slug, provider_type, created_at) VALUES "
                  "('wl', 'Local', 'wl', 'local', '2027-01-01T00:00:00.000Z')");
  std::string id = vs::ids::cuid2();
  (void)conn.execute("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, "
                     "status) VALUES (?1, 'wl', 'local', 'L-1', 'L-1', 'Edit me', 'todo')",
                     id);
  return id;
}

// Edits the target ticket as the ticket screen does, one `update_ticket` every few
// milliseconds, until stopped; the longest single edit is the longest wait a user had.
class EditLoop {
 public:
  EditLoop(DbState db, std::string target) : db_(std::move(db)), target_(std::move(target)) {
    thread_ = std::thread([this] {
      int n = 0;
      while (!stop_) {
        auto t = Clock::now();
        auto done = tickets::update_ticket(db_, {target_, "Edit " + std::to_string(n++), "todo"});
        longest_ = std::max(longest_, ms_since(t));
        if (!done) ++failed_;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
  }
  ~EditLoop() { stop(); }
  // The longest wait in ms.
  double stop() {
    if (thread_.joinable()) {
      stop_ = true;
      thread_.join();
    }
    return longest_;
  }
  int failed() const { return failed_; }

 private:
  DbState db_;
  std::string target_;
  std::atomic<bool> stop_{false};
  double longest_ = 0;
  int failed_ = 0;
  std::thread thread_;
};

// "figure: X ms; peer: Y ms; ratio X/Y (goal)".
inline void report(const char* tracker, const char* figure, double value, const char* peer, double peer_value,
                   const char* goal) {
  std::printf("%s %s: %.0f ms; %s: %.0f ms; ratio %.2f (%s)\n", tracker, figure, value, peer, peer_value,
              peer_value > 0 ? value / peer_value : 0.0, goal);
}

// The four figures of a first pass: the database time (goal 1 s) and the longest page
// transaction (goal 100 ms), both measured on the pull's own page writes without the
// network; the whole pass through the loopback fake (goal: at most twice its database
// time); the longest ticket edit while that pass ran (goal 100 ms).
struct FirstPass {
  double database_ms = 0;
  double database_cpu_ms = 0;  // the processor time of those writes
  double longest_page_ms = 0;
  double through_fake_ms = 0;
  double through_fake_cpu_ms = 0;  // the pull's own processor time in it (the fake's is not counted)
  double longest_edit_ms = 0;
  int failed_edits = 0;
};

// The first pass through the fake and, with `unchanged`, a second one over the same
// issues, each while the edit loop runs.
inline void run_passes(sync_engine::SyncLoop& loop, const DbState& db, const std::string& edit_target,
                       const char* tracker, FirstPass& out, bool unchanged) {
  for (bool first : {true, false}) {
    if (!first && !unchanged) return;
    EditLoop edits(db, edit_target);
    auto t = Clock::now();
    const double cpu = thread_cpu_ms();
    loop.run_pass();
    const double pass = ms_since(t);
    const double pass_cpu = thread_cpu_ms() - cpu;
    const double wait = edits.stop();
    if (first) {
      out.through_fake_ms = pass;
      out.through_fake_cpu_ms = pass_cpu;
      out.longest_edit_ms = wait;
      out.failed_edits = edits.failed();
    } else {
      std::printf("%s unchanged pass through the fake: %.0f ms; longest ticket-edit wait %.1f ms (goal <= 100 ms)\n",
                  tracker, pass, wait);
    }
  }
}

inline void report(const char* tracker, const FirstPass& p) {
  report(tracker, "first pass, database time", p.database_ms, "goal", 1000, "goal: ratio <= 1");
  std::printf("%s first pass, database time: %.0f ms of it on the processor\n", tracker, p.database_cpu_ms);
  report(tracker, "first pass, longest page transaction", p.longest_page_ms, "goal", 100, "goal: ratio <= 1");
  report(tracker, "first pass through the fake", p.through_fake_ms, "its database time", p.database_ms,
         "goal: ratio <= 2");
  std::printf("%s first pass through the fake: %.0f ms of it the pull's own processor time\n", tracker,
              p.through_fake_cpu_ms);
  report(tracker, "first pass, longest ticket-edit wait", p.longest_edit_ms, "longest page transaction",
         p.longest_page_ms, "goal: wait <= 100 ms");
  if (p.failed_edits) std::printf("%s first pass: %d ticket edits failed\n", tracker, p.failed_edits);
}

}  // namespace bench
