// KPI metrics of a manager view with 20 enabled sources of mixed types in 5 sections over
// 50,000 live tickets with 200-byte titles. Timed as the blocking-pool job runs it: the
// connection, the computation and the payload as JSON. Prints the median against the goal.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/db/manager/manager_kpi.hpp"
#include "testing/temp_db.hpp"

namespace {

constexpr int kTickets = 50'000;
constexpr int kWorkspaces = 10;
constexpr double kGoalMs = 100.0;

// The order matters: index 3 is "done", and the ticket loop gives a completion time exactly when t
// % 5 is 3.
const char* const kStatuses[] = {"backlog", "todo", "in_progress", "done", "canceled"};
// Indexed by t % 5 like the statuses, so a person's tickets share one status: those of Kenji Sato
// are the done ones.
const char* const kPeople[] = {"Dana Reyes", "Ola Nordmann", "Priya Natarajan", "Kenji Sato", "Amara Okafor"};

// Built on the first call and kept until the program ends; later calls return the same database.
// The rows go in as one transaction, which spares a commit per insert.
vs::testing::TempDb& fixture() {
  static vs::testing::TempDb db = [] {
    vs::testing::TempDb d;
    auto conn = d.open();
    (void)conn.exec("BEGIN");
    auto ws = conn.prepare("INSERT INTO workspaces (id, name, slug, provider_type) VALUES (?1, ?1, ?1, ?2)");
    for (int w = 0; w < kWorkspaces; ++w) {
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so each
      // round resets before it binds.
      ws->reset();
      (void)ws->bind_all("ws" + std::to_string(w), w % 2 ? "linear" : "jira");
      (void)ws->run();
    }
    auto ticket = conn.prepare(
        "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, "
        "assignee_display_name, completed_at, sync_status, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?1, ?5, ?6, ?7, ?8, 'synced', ?9)");
    for (int t = 0; t < kTickets; ++t) {
      // Ten is even, so t and w are both odd or both even: odd tickets lie in linear workspaces
      // with LIN- keys, even ones in jira workspaces with JRA- keys.
      const int w = t % kWorkspaces;
      const std::string n = std::to_string(t);
      std::string title = "Ticket " + n + " about the deployment pipeline, the login page and the billing export ";
      while (title.size() < 200) title += "with more words to read ";
      title.resize(200);
      const char* status = kStatuses[t % 5];
      char updated[32];
      // The day stays within 1 to 28, so it exists in February. Ticket 100 gets day 17, hour 4 and
      // minute 40: 2026-02-17T04:40:00.000Z.
      std::snprintf(updated, sizeof updated, "2026-02-%02dT%02d:%02d:00.000Z", 1 + t % 28, t % 24, t % 60);
      std::optional<std::string> completed;
      // The zero is added for days 1 to 9, which are t % 28 from 0 to 8: ticket 8 is completed on
      // 2026-03-09, ticket 13 on 2026-03-14. Other statuses keep a null.
      if (t % 5 == 3) completed = "2026-03-" + std::string(t % 28 < 9 ? "0" : "") + std::to_string(1 + t % 28) + "T10:00:00Z";
      std::optional<std::string> assignee;
      // Every seventh ticket, starting with ticket 0, has no assignee and stores a null.
      if (t % 7 != 0) assignee = kPeople[t % 5];
      ticket->reset();
      (void)ticket->bind_all("t" + n, "ws" + std::to_string(w), w % 2 ? "linear" : "jira",
                             (w % 2 ? "LIN-" : "JRA-") + n, title, status, assignee, completed, std::string(updated));
      (void)ticket->run();
    }
    // Five sections (one nested), four sources each: every type, queries that match some
    // tickets, a watchlist of ten keys.
    (void)conn.exec("INSERT INTO manager_views (id, name) VALUES ('v', 'Bench')");
    // Section s2 lies under s0. A parent must have a lower index than its child so that its row
    // exists when the child is inserted.
    const char* parents[] = {nullptr, nullptr, "s0", nullptr, nullptr};
    auto section = conn.prepare(
        "INSERT INTO manager_sections (id, manager_view_id, parent_section_id, name, sort_order) VALUES (?1, 'v', ?2, ?3, ?4)");
    auto source = conn.prepare(
        "INSERT INTO manager_sources (id, manager_section_id, source_type, name, config_json, sort_order) "
        "VALUES (?1, ?2, ?3, ?1, ?4, ?5)");
    const char* types[] = {"jql", "linear_query", "person", "project", "watchlist"};
    const char* queries[] = {"billing", "login", "reyes", "jra-1", ""};
    // Counts on across the sections, unlike i, so the source ids stay unique and k % 5 gives each
    // of the five types four times among the 20 sources.
    int k = 0;
    for (int s = 0; s < 5; ++s) {
      const std::string sid = "s" + std::to_string(s);
      section->reset();
      (void)section->bind_all(sid, parents[s] ? std::optional<std::string>(parents[s]) : std::nullopt,
                              "Section " + std::to_string(s), s);
      (void)section->run();
      for (int i = 0; i < 4; ++i, ++k) {
        const int type = k % 5;
        std::string config;
        if (type == 4) {
          config = R"({"keys":[)";
          // The numbers are even and below 50,000, so they name JRA- tickets that exist. Source 4
          // lists JRA-400, JRA-410 and so on up to JRA-490.
          for (int j = 0; j < 10; ++j) config += (j ? "," : "") + std::string("\"JRA-") + std::to_string(k * 100 + j * 10) + "\"";
          config += "]}";
        } else {
          config = std::string(R"({"query":")") + queries[(k + i) % 4] + "\"}";
        }
        source->reset();
        (void)source->bind_all("src" + std::to_string(k), sid, types[type], config, i);
        (void)source->run();
      }
    }
    (void)conn.exec("COMMIT");
    return d;
  }();
  return db;
}

// Carries the timings from the benchmark to main, which works out the median itself.
std::vector<double>& samples() {
  static std::vector<double> s;
  return s;
}

// For comparison: the ticket statement alone, every column read, nothing kept.
void BM_TicketStatementOnly(benchmark::State& state) {
  const std::string path = fixture().path();
  for (auto _ : state) {
    // Opened anew in each pass, as the KPI benchmark does, so the two times can be compared.
    auto conn = db::open(path);
    auto stmt = conn->prepare(
        "SELECT id, external_key, title, provider_type, status, assignee_display_name, completed_at, updated_at "
        "FROM tickets WHERE deleted_at IS NULL");
    std::size_t bytes = 0;
    (void)stmt->each([&](const vs::sqlite::Statement& s) {
      // Adding up the lengths makes each of the eight selected columns be read as text. The bound
      // must match the SELECT list.
      for (int c = 0; c < 8; ++c) bytes += s.text(c).size();
    });
    benchmark::DoNotOptimize(bytes);
  }
}
BENCHMARK(BM_TicketStatementOnly)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_ManagerKpiMetrics(benchmark::State& state) {
  const std::string path = fixture().path();
  std::int64_t total = 0;
  for (auto _ : state) {
    // The sample runs from opening the connection to the finished JSON. It leaves out freeing the
    // payload and closing the connection, which the library's own time for the pass includes.
    auto start = std::chrono::steady_clock::now();
    auto conn = db::open(path);
    if (!conn) {
      state.SkipWithError("open failed");
      // SkipWithError does not leave the loop by itself, and going on would use a connection that
      // is not there.
      break;
    }
    auto payload = manager::build_manager_kpi_metrics_impl(*conn, {"v", std::nullopt, std::nullopt, std::nullopt});
    if (!payload) {
      state.SkipWithError(payload.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(manager::to_json(*payload));
    samples().push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    total = payload->counts.total_tickets;
  }
  // Shows the ticket count of the last pass beside the time, so a run that matched nothing stands
  // out.
  state.counters["matched"] = static_cast<double>(total);
}
BENCHMARK(BM_ManagerKpiMetrics)->Unit(benchmark::kMillisecond)->Iterations(30);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // An unknown flag ends the program before the costly fixture is built.
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  fixture();  // built once, outside the timings
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  auto v = samples();
  // There are no samples when a filter left the KPI benchmark out or it failed at once; the exit
  // code is then 1 and no goal line is printed.
  if (v.empty()) return 1;
  std::sort(v.begin(), v.end());
  // For an even count this is the upper of the two middle values: of 30 samples, the 16th
  // smallest.
  const double median = v[v.size() / 2];
  std::printf("get_manager_kpi_metrics (50,000 tickets, 20 sources in 5 sections): median %.1f ms, goal <= %.0f ms: %s\n",
              median, kGoalMs, median <= kGoalMs ? "met" : "MISSED");
  return 0;
}
