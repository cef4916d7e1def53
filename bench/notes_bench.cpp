// One save of an embedded note whose tag 1,000 other notes share, with every tag link in
// place: a content edit (goal: median <= 50 ms, lock and commit included) and a title edit
// (its partners' wiki links are looked at again; figure only).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "desktop/db/notes/brimel.hpp"
#include "testing/temp_db.hpp"

namespace {

// Builds one database on first use, then times repeated saves of note0 through a connection opened
// before the timed loop. Both benchmarks share that database and their edits stay in it, so a
// later run starts from what an earlier one saved. The reporter picks the median out of the
// repetitions and sets it against the goal; a missed goal is printed but leaves the exit code at
// 0.
constexpr int kNotes = 1001;

vs::testing::TempDb& shared_tag_db() {
  static vs::testing::TempDb db = [] {
    vs::testing::TempDb d;
    std::string sql = "BEGIN;";
    for (int i = 0; i < kNotes; ++i) {
      const std::string n = std::to_string(i);
      sql += "INSERT INTO brimel_entries (id, title, content, tags_json) VALUES ('note" + n +
             "', 'Note " + n + " #shared', 'Body of note " + n + " with [[Note " + std::to_string((i + 1) % kNotes) +
             " #shared]] in it', '[\"shared\"]');";
    }
    // One row per ordered pair, so both directions exist: 1001 * 1000 = 1,001,000 tag links.
    sql += "INSERT INTO brimel_links (id, source_id, target_id, link_type) SELECT lower(hex(randomblob(12))), a.id, "
           "b.id, 'tag' FROM brimel_entries a, brimel_entries b WHERE a.id != b.id;";
    // The wiki links form a ring, as note1000 wraps round to Note 0. For note0, '[[' is at 21 and
    // ']]' at 37, so substr takes 14 characters from 23: "Note 1 #shared".
    sql += "INSERT INTO brimel_links (id, source_id, target_id, link_type) SELECT lower(hex(randomblob(12))), e.id, "
           "t.id, 'markdown' FROM brimel_entries e JOIN brimel_entries t ON trim(t.title) = "
           "substr(e.content, instr(e.content, '[[') + 2, instr(e.content, ']]') - instr(e.content, '[[') - 2);";
    sql += "COMMIT;";
    d.exec(sql);
    return d;
  }();
  return db;
}

void save_once(benchmark::State& state, bool edit_title) {
  auto conn = shared_tag_db().open();
  int round = 0;
  for (auto _ : state) {
    ++round;
    // The title alternates between v1 and v0, so consecutive rounds of a run rename the note.
    const std::string title = edit_title ? "Note 0 v" + std::to_string(round % 2) + " #shared" : "Note 0 #shared";
    auto saved = db::brimel::upsert_brimel_entry_conn(conn, std::string("note0"), title,
                                                      "Edited body " + std::to_string(round), std::nullopt,
                                                      std::nullopt, std::nullopt);
    if (!saved) {
      // SkipWithError does not leave the loop by itself, hence the break.
      state.SkipWithError(saved.error().message.c_str());
      break;
    }
  }
}

void BM_ContentEditAmongSharedTag(benchmark::State& state) { save_once(state, false); }
// The median that GoalReporter looks for exists because of the repetitions; a single run yields no
// aggregates.
BENCHMARK(BM_ContentEditAmongSharedTag)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_TitleEditAmongSharedTag(benchmark::State& state) { save_once(state, true); }
BENCHMARK(BM_TitleEditAmongSharedTag)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

class GoalReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.aggregate_name != "median") continue;
      // The adjusted time is per iteration and already in the run's unit, so with kMillisecond it
      // is used as it is.
      const double ms = run.GetAdjustedRealTime() * (run.time_unit == benchmark::kMillisecond ? 1.0 : 1e-3);
      if (run.run_name.function_name == "BM_ContentEditAmongSharedTag") {
        std::printf("BM_ContentEditAmongSharedTag: median %.3f ms, goal <= 50.000 ms: %s\n", ms,
                    ms <= 50.0 ? "met" : "MISSED");
      } else {
        std::printf("%s: median %.3f ms (no goal)\n", run.run_name.function_name.c_str(), ms);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  GoalReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
