// init_db on a database that is already current runs at every start; db::open plus a
// first statement is the fixed cost of every command. Each prints its median against
// its goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/db/core/connection.hpp"
#include "desktop/db/core/migration.hpp"
#include "testing/temp_db.hpp"

namespace {

// A current database with some rows, so that probes and no-op updates see real tables.
vs::testing::TempDb& current_db() {
  // The lambda runs once, on the first call, and both benchmarks then share the one database; they
  // ask for its path before their loops, so the seeding is not part of a measured time.
  static vs::testing::TempDb db = [] {
    vs::testing::TempDb d;
    std::string sql = "INSERT INTO workspaces (id, name, slug) VALUES ('w1', 'W', 'w');";
    for (int i = 0; i < 500; ++i) {
      // The loop number keeps ids and keys distinct: i = 7 gives ticket 't7' with key 'W-7' and
      // note 'n7' titled 'Note #tag7'.
      const std::string n = std::to_string(i);
      sql += "INSERT INTO tickets (id, workspace_id, external_key, external_id, title, description) VALUES ('t" + n +
             "', 'w1', 'W-" + n + "', '" + n + "', 'Ticket number " + n + "', 'some description words');";
      sql += "INSERT INTO brimel_entries (id, title, content) VALUES ('n" + n + "', 'Note #tag" + n +
             "', 'content of the note');";
    }
    d.exec(sql);
    return d;
  }();
  return db;
}

void BM_InitDbOnCurrentFile(benchmark::State& state) {
  const std::string path = current_db().path();
  for (auto _ : state) {
    auto status = db::migration::init_db(path);
    if (!status) state.SkipWithError(status.error().message.c_str());
  }
}
// GoalReporter needs the repetitions: the library computes a median only over repeated runs, and
// ReportAggregatesOnly leaves the single runs out of the report.
BENCHMARK(BM_InitDbOnCurrentFile)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_OpenAndFirstStatement(benchmark::State& state) {
  const std::string path = current_db().path();
  for (auto _ : state) {
    // The connection lives for one iteration, so whatever its destruction costs is timed along
    // with the open and the query.
    auto conn = db::open(path);
    if (!conn) {
      state.SkipWithError(conn.error().message.c_str());
      break;
    }
    auto id = conn->query_text("SELECT active_workspace_id FROM app_settings WHERE id = 1");
    if (!id) state.SkipWithError(id.error().message.c_str());
    // Keeps the compiler from dropping a result that nothing else reads.
    benchmark::DoNotOptimize(id);
  }
}
BENCHMARK(BM_OpenAndFirstStatement)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Collects the medians to print them against the goals after the run.
class GoalReporter : public benchmark::ConsoleReporter {
 public:
  struct Goal {
    std::string name;
    double limit_ms;
  };
  // The base class still prints the usual table; this override only picks out the medians on the
  // way.
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.aggregate_name != "median") continue;
      // The adjusted time is per iteration in the run's own unit, so it goes through seconds to
      // ms: 250 us * 1e-6 * 1e3 = 0.25 ms.
      const double ms = run.GetAdjustedRealTime() * multiplier(run.time_unit) * 1e3;
      // function_name is the bare name without suffixes such as "/repeats:5", which lets
      // print_goals match it exactly.
      medians_.push_back({run.run_name.function_name, ms});
    }
  }
  void print_goals() const {
    const Goal goals[] = {{"BM_InitDbOnCurrentFile", 10.0}, {"BM_OpenAndFirstStatement", 1.0}};
    for (const auto& g : goals) {
      auto it = std::find_if(medians_.begin(), medians_.end(), [&](const auto& m) { return m.first == g.name; });
      // Reached, for example, when a --benchmark_filter argument left this benchmark out.
      if (it == medians_.end()) {
        std::printf("%s: no result (goal: median <= %.3f ms)\n", g.name.c_str(), g.limit_ms);
        continue;
      }
      std::printf("%s: median %.3f ms, goal <= %.3f ms: %s\n", g.name.c_str(), it->second, g.limit_ms,
                  it->second <= g.limit_ms ? "met" : "MISSED");
    }
  }

 private:
  static double multiplier(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1e-9;
      case benchmark::kMicrosecond: return 1e-6;
      case benchmark::kMillisecond: return 1e-3;
      default: return 1.0;
    }
  }
  std::vector<std::pair<std::string, double>> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Must follow the run, which fills medians_. A missed goal is only printed; the exit code stays
  // 0.
  reporter.print_goals();
  benchmark::Shutdown();
  return 0;
}
