// Decoding time must grow with the size of the text, not its square.
//   parse / parse_sorted: an object of N members ("k<i>": i), N = 25,000 … 200,000;
//     goal: time per member at 200,000 at most 2 times that at 25,000 (cache misses
//     grow with the size; a quadratic decoder gives 8)
//   mcp_line: a "ping" whose params hold 100,000 members, through the server's line
//     handler; goal median <= 200 ms
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "mcp/server.hpp"
#include "platform/json/json.hpp"

namespace {

// members(3) gives {"k0":0,"k1":1,"k2":2}, and members(0) gives {}. The keys are distinct but not
// in byte order, since "k10" sorts before "k2".
std::string members(int n) {
  std::string out = "{";
  for (int i = 0; i < n; ++i) {
    if (i > 0) out += ',';
    out += "\"k" + std::to_string(i) + "\":" + std::to_string(i);
  }
  out += '}';
  return out;
}

void BM_Parse(benchmark::State& state) {
  const std::string text = members(static_cast<int>(state.range(0)));
  // The text is built before this loop, so its making is not timed. Freeing the decoded value is,
  // because v dies at the end of each pass.
  for (auto _ : state) {
    auto v = vs::json::parse(text);
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
}
// print_goals looks up the arguments 25000 and 200000 by name, so a change here needs one there.
// The repetitions are what yields the median that GoalReporter reads.
BENCHMARK(BM_Parse)->Arg(25000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_ParseSorted(benchmark::State& state) {
  const std::string text = members(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto v = vs::json::parse_sorted(text);
    if (!v) state.SkipWithError(v.error().message.c_str());
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_ParseSorted)->Arg(25000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_McpLine(benchmark::State& state) {
  const std::string line = R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + members(100000) + "}";
  mcp::ServerContext ctx;
  // An empty log function keeps log output out of the timing.
  ctx.log = [](std::string_view) {};
  for (auto _ : state) {
    auto answer = mcp::handle_line(line, ctx);
    // Two failures count: no answer, and an answer without a result.
    if (!answer || !answer->result) state.SkipWithError("ping was not answered");
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_McpLine)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The base class still prints its usual table; the medians are picked out afterwards.
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.aggregate_name != "median") continue;
      // The arguments are empty for a benchmark without any, which leaves the key "BM_McpLine/"
      // with its trailing slash. The adjusted time is in the run's own unit, hence the factor.
      medians_[run.run_name.function_name + "/" + run.run_name.args] = run.GetAdjustedRealTime() * to_ms(run.time_unit);
    }
  }
  void print_goals() const {
    for (const char* name : {"BM_Parse", "BM_ParseSorted"}) {
      auto small = find(std::string(name) + "/25000"), big = find(std::string(name) + "/200000");
      // find gives -1 for a missing median, as when a filter leaves the benchmark out. Stopping
      // here also avoids a division by zero.
      if (small <= 0 || big <= 0) {
        std::printf("%s: no result (goal: per-member time at 200,000 <= 2 x at 25,000)\n", name);
        continue;
      }
      // With 10 ms at 25,000 and 120 ms at 200,000 this is 0.0006 / 0.0004 = 1.5, which meets the
      // goal.
      double ratio = (big / 200000) / (small / 25000);
      std::printf("%s: %.1f ms at 25,000, %.1f ms at 200,000 members; per-member ratio %.2f, goal <= 2.00: %s\n", name,
                  small, big, ratio, ratio <= 2.0 ? "met" : "MISSED");
    }
    // A missing median prints as -1.0 ms and MISSED, because the test below asks for a time above
    // zero.
    double line = find("BM_McpLine/");
    std::printf("BM_McpLine: median %.1f ms for 100,000 members, goal <= 200 ms: %s\n", line,
                line > 0 && line <= 200 ? "met" : "MISSED");
  }

 private:
  double find(const std::string& key) const {
    auto it = medians_.find(key);
    return it == medians_.end() ? -1 : it->second;
  }
  static double to_ms(benchmark::TimeUnit unit) {
    switch (unit) {
      case benchmark::kNanosecond: return 1e-6;
      case benchmark::kMicrosecond: return 1e-3;
      case benchmark::kMillisecond: return 1.0;
      // Seconds are the unit left over: 1 s is 1,000 ms.
      default: return 1e3;
    }
  }
  std::map<std::string, double> medians_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // The medians exist only once the run is over. A missed goal is printed and leaves the exit code
  // at 0.
  reporter.print_goals();
  benchmark::Shutdown();
  return 0;
}
