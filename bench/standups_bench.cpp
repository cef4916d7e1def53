// Close day at the size of a busy workspace: 50,000 live tickets, 500 of them on Today
// lanes, 100 earlier periods. Each timed call is the blocking job's whole work: its own
// connection, the transaction with the period row, the lane update and 1,000 ledger rows.
// Between calls the lanes are pinned again and the clock moves a day, outside the timing.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/db/core/connection.hpp"
#include "desktop/db/standups/standup_periods.hpp"
#include "testing/temp_db.hpp"

namespace {

// Fills one database with tickets and back-to-back periods, then times 30 day closes against it
// and keeps a sample of each. A second connection, held for the whole run, puts the lanes back
// before each close. The samples are taken by hand because the library reports a mean over the
// iterations, while main judges the median. As in the seeding, state carries over: each close adds
// to what the earlier ones left.
constexpr int kTickets = 50000;
constexpr int kOnLanes = 500;
constexpr int kEarlierPeriods = 100;
constexpr double kGoalMs = 200.0;

vs::testing::TempDb& fixture() {
  static vs::testing::TempDb db = [] {
    vs::testing::TempDb d;
    auto conn = d.open();
    (void)conn.exec("BEGIN");
    (void)conn.execute("INSERT INTO workspaces (id, name, slug, provider_type) VALUES ('ws', 'Work', 'ws', 'jira')");
    auto ticket = conn.prepare(
        "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, sync_status, "
        "created_at, updated_at) VALUES (?1, 'ws', 'jira', ?2, ?1, ?3, 'todo', 'synced', ?4, ?4)");
    for (int t = 0; t < kTickets; ++t) {
      const std::string n = std::to_string(t);
      char stamp[32];
      // Spreads the stamps over 28 days, which keeps each date valid: t = 100 gives
      // 2026-01-17T04:40.
      std::snprintf(stamp, sizeof stamp, "2026-01-%02dT%02d:%02d:00.000Z", 1 + t % 28, t % 24, t % 60);
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // reset comes before the bind.
      ticket->reset();
      (void)ticket->bind_all("t" + n, "KEY-" + n, "Ticket number " + n, std::string(stamp));
      (void)ticket->run();
    }
    auto period = conn.prepare(
        "INSERT INTO standup_periods (id, workspace_id, period_start_utc, period_end_utc, snapshot_markdown, "
        "snapshot_json) VALUES (?1, 'ws', ?2, ?3, '# notes', '{}')");
    // Period p covers day p from this instant, each starting where the last ended; the hundredth
    // ends on 2025-04-11, before the benchmark's clock starts.
    const auto first = vs::time::parse_rfc3339("2025-01-01T00:00:00Z")->utc;
    for (int p = 0; p < kEarlierPeriods; ++p) {
      period->reset();
      (void)period->bind_all("p" + std::to_string(p),
                             vs::time::format_rfc3339_utc(first + std::chrono::hours(24 * p)),
                             vs::time::format_rfc3339_utc(first + std::chrono::hours(24 * (p + 1))));
      (void)period->run();
    }
    (void)conn.exec("COMMIT");
    return d;
  }();
  return db;
}

// Picks by rowid order, so each call marks the same block from the middle of the table, t20000 to
// t20499.
void pin_lanes(vs::sqlite::Connection& conn) {
  (void)conn.execute(
      "UPDATE tickets SET local_track = 'now', local_track_date = '2026-01-01' WHERE rowid IN "
      "(SELECT rowid FROM tickets WHERE workspace_id = 'ws' ORDER BY rowid LIMIT ?1 OFFSET 20000)",
      kOnLanes);
}

std::vector<double>& samples() {
  static std::vector<double> s;
  return s;
}

void BM_CloseDay(benchmark::State& state) {
  const DbState db = fixture().state();
  auto setup = db::open(db.path);
  vs::time::FixedClock clock(vs::time::parse_rfc3339("2025-06-01T12:00:00Z")->utc);
  for (auto _ : state) {
    state.PauseTiming();
    pin_lanes(*setup);
    // Advancing before the close puts the first one at 2025-06-02 12:00 and the thirtieth at
    // 2025-07-01 12:00, so no two share an instant.
    clock.advance(std::chrono::hours(24));
    state.ResumeTiming();

    auto start = std::chrono::steady_clock::now();
    auto conn = db::open(db.path);
    // A failed open is turned into the same result type, so the one check below covers both steps.
    auto r = conn ? db::standups::close_day_impl(*conn, {"ws", "# standup", "{}", std::nullopt, std::nullopt}, clock)
                  : vs::Result<db::standups::CloseDayResult>(std::unexpected(conn.error()));
    // Taken while conn is still open: the sample includes opening the connection but not closing
    // it, which the library's own figure does include.
    samples().push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    // A close that found fewer or more tickets than were pinned did a different amount of work, so
    // its time would not be comparable.
    if (!r || r->closed_ticket_count != kOnLanes) {
      state.SkipWithError(r ? "wrong ticket count" : r.error().message.c_str());
      break;
    }
  }
}
// The fixed count replaces the library's own search for one, which would call the function several
// times and mix trial samples in.
BENCHMARK(BM_CloseDay)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Seeds up front, after the arguments have been checked, so a mistyped flag does not cost the
  // build.
  fixture();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto v = samples();
  // No samples means the benchmark did not run, for example because a filter left it out.
  if (v.empty()) return 1;
  std::sort(v.begin(), v.end());
  // With 30 sorted samples this is index 15, the upper of the two middle values.
  const double median = v[v.size() / 2];
  std::printf("close_day (50,000 tickets, 500 on lanes, 100 periods): median %.1f ms (goal <= %.0f ms) %s\n", median,
              kGoalMs, median <= kGoalMs ? "met" : "MISSED");
  return 0;
}
