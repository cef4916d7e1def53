// The ticket store at 1,000, 10,000 and 50,000 tickets (the last the size of a busy
// installation), each spread over 20 workspaces, with 200-byte descriptions. Each benchmark keeps its per-call times and the summary prints
// the figure its goal is stated in (p95 or median) next to the goal. The list goals are
// measured through the IPC reply path: the command table's row, from the invocation to
// the reply text the page receives. The merged list's goal is a ratio to its own
// statement alone, measured in turns with it (see BM_MetaListIpcPooled).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <string>
#include <vector>

#include "desktop/db/core/connection.hpp"
#include "desktop/db/tickets/ticket_rows.hpp"
#include "desktop/db/tickets/tickets.hpp"
#include "desktop/ipc/tests/ipc_fixture.hpp"
#include "desktop/ipc/ticket_commands.hpp"
#include "platform/app/invocation.hpp"
#include "testing/temp_db.hpp"

namespace {

constexpr int kWorkspaces = 20;
constexpr int kSizes[] = {1000, 10000, 50000};
constexpr const char* kMetaPooled = "get_meta_workspace_tickets (IPC reply, pooled)";
constexpr const char* kMetaPeer = "meta statement alone (same SQL and order, kept connection)";
constexpr const char* kMetaTurnRatio = "meta list / statement, per turn";

// Each size's store, built on first use (outside the timings, see main).
vs::testing::TempDb& fixture(int tickets) {
  static std::map<int, vs::testing::TempDb> stores;
  if (auto it = stores.find(tickets); it != stores.end()) return it->second;
  const int kTicketsPerWorkspace = tickets / kWorkspaces;
  auto& db = stores[tickets];
  {
    vs::testing::TempDb& d = db;
    auto conn = d.open();
    (void)conn.exec("BEGIN");
    const std::string description(200, 'd');
    auto ws = conn.prepare("INSERT INTO workspaces (id, name, slug, provider_type) VALUES (?1, ?2, ?1, 'jira')");
    auto ticket = conn.prepare(
        "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, description, status, "
        "sync_status, created_at, updated_at) VALUES (?1, ?2, 'jira', ?3, ?4, ?5, ?6, 'todo', 'synced', ?7, ?7)");
    for (int w = 0; w < kWorkspaces; ++w) {
      const std::string wid = "ws" + std::to_string(w);
      ws->reset();
      (void)ws->bind_all(wid, "Workspace " + std::to_string(w));
      (void)ws->run();
      for (int t = 0; t < kTicketsPerWorkspace; ++t) {
        const std::string n = std::to_string(w * kTicketsPerWorkspace + t);
        char stamp[32];
        std::snprintf(stamp, sizeof stamp, "2026-01-%02dT%02d:%02d:%02d.000Z", 1 + t % 28, t % 24, t % 60, w);
        ticket->reset();
        (void)ticket->bind_all("t" + n, wid, "KEY-" + n, "100" + n, "Ticket number " + n, description,
                               std::string(stamp));
        (void)ticket->run();
      }
    }
    (void)conn.exec("COMMIT");
  }
  return db;
}

int size_of(const benchmark::State& state) { return static_cast<int>(state.range(0)); }
// A ticket of the store at any size; each benchmark edits its own.
std::string ticket_id(const benchmark::State& state, int n) { return "t" + std::to_string(n % size_of(state)); }
int per_workspace(const benchmark::State& state) { return size_of(state) / kWorkspaces; }

std::map<std::string, std::vector<double>>& samples() {
  static std::map<std::string, std::vector<double>> s;
  return s;
}

std::string sample_key(const std::string& name, int size) { return name + "@" + std::to_string(size); }

template <class F>
void timed(benchmark::State& state, const char* name, F&& body) {
  auto& out = samples()[sample_key(name, size_of(state))];
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    if (!body()) {
      state.SkipWithError("command failed");
      break;
    }
    out.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
  }
}

// The command table with the ticket rows, as the window's dispatcher holds it.
vs::ipc::testing::IpcFixture& ipc(int size) {
  static std::map<int, vs::ipc::testing::IpcFixture*> fixtures;
  auto*& fx = fixtures[size];
  if (fx == nullptr) {
    fx = new vs::ipc::testing::IpcFixture();
    tickets::register_ticket_commands(fx->table);
    fx->handle.manage(std::make_shared<DbState>(fixture(size).state()));
  }
  return *fx;
}

// One call through the table; the reply text as the page would receive it, waited for:
// the database rows answer from the blocking pool, so the clock stops where the page's
// wait ends.
std::string ipc_reply(int size, const char* command, vs::json::Value args) {
  auto answer = std::make_shared<std::promise<std::string>>();
  auto reply = answer->get_future();
  vs::app::Invocation inv;
  inv.command = command;
  inv.args = std::move(args);
  inv.responder = vs::app::Responder(command, [answer](std::string r) { answer->set_value(std::move(r)); });
  if (!ipc(size).table.dispatch(inv, ipc(size).handle)) return {};
  return reply.get();
}

// Per call only the reply's frame is checked (a scan of 40 MB would be timed too); the
// row count of the last reply is checked once, after the timings.
bool is_list_reply(const std::string& reply) {
  return reply.starts_with(R"({"ok":true,"value":[)") && reply.ends_with("]}");
}

std::size_t rows_in(const std::string& reply) {
  std::size_t n = 0;  // one `{"id":` per row object
  for (auto at = reply.find(R"({"id":)"); at != std::string::npos; at = reply.find(R"({"id":)", at + 1)) ++n;
  return n;
}

template <class F>
void timed_reply(benchmark::State& state, const char* name, std::size_t rows, F&& call) {
  std::string last;
  timed(state, name, [&] {
    last = call();
    return is_list_reply(last);
  });
  if (!last.empty() && rows_in(last) != rows) state.SkipWithError("wrong row count");
}

void BM_GetWorkspaceTickets(benchmark::State& state) {
  const int size = size_of(state);
  timed_reply(state, "get_workspace_tickets (IPC reply)", per_workspace(state),
              [&] { return ipc_reply(size, "get_workspace_tickets", {{"args", {{"workspaceId", "ws7"}}}}); });
}
BENCHMARK(BM_GetWorkspaceTickets)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_GetWorkspaceTicketsRowsOnly(benchmark::State& state) {
  const DbState db = fixture(size_of(state)).state();
  timed(state, "get_workspace_tickets (rows, no JSON)", [&] {
    auto rows = tickets::get_workspace_tickets(db, {"ws7"});
    return rows && static_cast<int>(rows->size()) == per_workspace(state);
  });
}
BENCHMARK(BM_GetWorkspaceTicketsRowsOnly)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_MetaListIpc(benchmark::State& state) {
  const int size = size_of(state);
  timed_reply(state, "get_meta_workspace_tickets (IPC reply)", size,
              [&] { return ipc_reply(size, "get_meta_workspace_tickets", vs::json::Value::object()); });
}
BENCHMARK(BM_MetaListIpc)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(15);

// Breakdown: the JSON text alone (statement, merge, writing), without the reply.
void BM_MetaListJsonText(benchmark::State& state) {
  const DbState db = fixture(size_of(state)).state();
  timed(state, "get_meta_workspace_tickets_json (text, no IPC)", [&] {
    auto text = tickets::get_meta_workspace_tickets_json(db, {});
    return text && text->size() > 2;
  });
}
BENCHMARK(BM_MetaListJsonText)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_MetaListRowsOnly(benchmark::State& state) {
  const DbState db = fixture(size_of(state)).state();
  timed(state, "get_meta_workspace_tickets (rows, no JSON)", [&] {
    auto rows = tickets::get_meta_workspace_tickets(db, {});
    return rows && static_cast<int>(rows->size()) == size_of(state);
  });
}
BENCHMARK(BM_MetaListRowsOnly)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(15);

// For comparison: the rows through a value tree into the reply, as the lists were once
// answered.
void BM_MetaListValueTree(benchmark::State& state) {
  const DbState db = fixture(size_of(state)).state();
  timed(state, "get_meta_workspace_tickets (rows + value tree)", [&] {
    auto rows = tickets::get_meta_workspace_tickets(db, {});
    if (!rows || static_cast<int>(rows->size()) != size_of(state)) return false;
    benchmark::DoNotOptimize(vs::app::Responder::ok_reply(tickets::to_json(*rows)));
    return true;
  });
}
BENCHMARK(BM_MetaListValueTree)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The statement alone: every column of every row stepped through, nothing kept.
void BM_MetaStatementOnly(benchmark::State& state) {
  const DbState db = fixture(size_of(state)).state();
  const std::string sql = "SELECT " + std::string(tickets::kTicketColumnsT) +
                          " FROM tickets t JOIN workspaces w ON w.id = t.workspace_id "
                          "WHERE t.deleted_at IS NULL AND w.deleted_at IS NULL";
  timed(state, "meta statement only (step + read columns)", [&] {
    auto conn = db::open(db.path);
    if (!conn) return false;
    auto stmt = conn->prepare(sql);
    if (!stmt) return false;
    std::size_t bytes = 0;
    auto walked = stmt->each([&](const vs::sqlite::Statement& s) {
      for (int c = 0; c < tickets::kTicketColumnCount; ++c) bytes += s.text_view(c).size();
    });
    benchmark::DoNotOptimize(bytes);
    return walked.has_value();
  });
}
BENCHMARK(BM_MetaStatementOnly)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(15);

void BM_UpdateTicket(benchmark::State& state) {
  const DbState db = fixture(size_of(state)).state();
  int i = 0;
  timed(state, "update_ticket", [&] {
    ++i;
    return tickets::update_ticket(db, {ticket_id(state, 1234), "Edited " + std::to_string(i), i % 2 ? "done" : "in_progress"})
        .has_value();
  });
}
BENCHMARK(BM_UpdateTicket)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond)->Iterations(400);

// The two halves of an edit: the connection every command opens, and the edit itself on
// an open connection.
void BM_OpenConnection(benchmark::State& state) {
  const DbState db = fixture(size_of(state)).state();
  timed(state, "db::open + first statement", [&] {
    auto conn = db::open(db.path);
    return conn && conn->query_int64("SELECT COUNT(*) FROM workspaces WHERE id = 'ws1'").has_value();
  });
}
BENCHMARK(BM_OpenConnection)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond)->Iterations(400);

void BM_UpdateTicketOnOpenConnection(benchmark::State& state) {
  const DbState db = fixture(size_of(state)).state();
  auto conn = db::open(db.path);
  int i = 0;
  timed(state, "update_ticket_impl (open connection)", [&] {
    ++i;
    return tickets::update_ticket_impl(*conn, {ticket_id(state, 2345), "Edited " + std::to_string(i), i % 2 ? "done" : "todo"},
                                       vs::time::system_clock())
        .has_value();
  });
}
BENCHMARK(BM_UpdateTicketOnOpenConnection)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond)->Iterations(400);

// The same edit while another connection is open (as when the sync thread or the MCP
// server holds one): closing the command's connection then checkpoints nothing.
void BM_UpdateTicketBesideAnotherConnection(benchmark::State& state) {
  const DbState db = fixture(size_of(state)).state();
  auto other = db::open(db.path);
  (void)other->query_int64("SELECT 1");
  int i = 0;
  timed(state, "update_ticket (another connection open)", [&] {
    ++i;
    return tickets::update_ticket(db, {ticket_id(state, 3456), "Edited " + std::to_string(i), i % 2 ? "done" : "todo"}).has_value();
  });
}
BENCHMARK(BM_UpdateTicketBesideAnotherConnection)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond)->Iterations(400);

// As the desktop program runs: its kept connection open, every command opening its own.
void BM_UpdateTicketWithKeptConnection(benchmark::State& state) {
  const DbState db = fixture(size_of(state)).state();
  auto kept = db::KeptConnection::open(db.path);
  if (!kept) {
    state.SkipWithError(kept.error().message.c_str());
    return;
  }
  int i = 0;
  timed(state, "update_ticket (kept connection open)", [&] {
    ++i;
    return tickets::update_ticket(db, {ticket_id(state, 4567), "Edited " + std::to_string(i), i % 2 ? "done" : "todo"}).has_value();
  });
}
BENCHMARK(BM_UpdateTicketWithKeptConnection)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond)->Iterations(400);

// As the program runs since connections are pooled: the command's connection comes from
// the pool (with its kept statements), the same run's peer is the write on an open one.
void BM_UpdateTicketPooled(benchmark::State& state) {
  const DbState db = fixture(size_of(state)).state();
  db::pool_connections(db.path);
  int i = 0;
  timed(state, "update_ticket (pooled connections)", [&] {
    ++i;
    return tickets::update_ticket(db, {ticket_id(state, 5678), "Edited " + std::to_string(i), i % 2 ? "done" : "todo"}).has_value();
  });
  db::stop_pooling();
}
BENCHMARK(BM_UpdateTicketPooled)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond)->Iterations(400);

// The same edit as the page sends it: through the command table, the reply text out.
void BM_UpdateTicketIpcPooled(benchmark::State& state) {
  const int size = size_of(state);
  db::pool_connections(fixture(size).state().path);
  int i = 0;
  const std::string id = ticket_id(state, 6789);
  timed(state, "update_ticket (IPC reply, pooled)", [&] {
    ++i;
    const std::string reply = ipc_reply(
        size, "update_ticket",
        {{"args", {{"ticketId", id}, {"title", "Edited " + std::to_string(i)}, {"status", i % 2 ? "done" : "todo"}}}});
    return reply == R"({"ok":true,"value":null})";
  });
  db::stop_pooling();
}
BENCHMARK(BM_UpdateTicketIpcPooled)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMicrosecond)->Iterations(400);

// The merged list as the program answers it (pooled connections) beside its peer: the
// list's own statement (same SQL, same order) on a connection kept open with the list
// reader's settings, every column of every row stepped through. The two take turns, so
// that a busy moment of the shared machine falls on both; the summary also prints the
// median of the per-turn ratios.
void BM_MetaListIpcPooled(benchmark::State& state) {
  const int size = size_of(state);
  const DbState db = fixture(size).state();
  auto peer_conn = db::open_list_reader(db.path);  // before pooling: a connection of its own
  if (!peer_conn) {
    state.SkipWithError(peer_conn.error().message.c_str());
    return;
  }
  auto peer = [&] {
    auto stmt = peer_conn->kept(tickets::meta_tickets_sql());
    if (!stmt) return false;
    std::size_t bytes = 0;
    auto walked = (*stmt)->each([&](const vs::sqlite::Statement& s) {
      for (int c = 0; c < tickets::kTicketColumnCount; ++c) bytes += s.text_view(c).size();
    });
    (*stmt)->reset();
    benchmark::DoNotOptimize(bytes);
    return walked.has_value();
  };
  db::pool_connections(db.path);
  auto& peer_times = samples()[sample_key(kMetaPeer, size)];
  auto& list_times = samples()[sample_key(kMetaPooled, size)];
  auto& ratios = samples()[sample_key(kMetaTurnRatio, size)];
  using Clock = std::chrono::steady_clock;
  auto ms = [](Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); };
  std::string last;
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!peer()) {
      state.SkipWithError("the statement failed");
      break;
    }
    std::string().swap(last);  // the last reply is let go before the clock, as the page's is
    const auto between = Clock::now();
    last = ipc_reply(size, "get_meta_workspace_tickets", vs::json::Value::object());
    const auto end = Clock::now();
    if (!is_list_reply(last)) {
      state.SkipWithError("command failed");
      break;
    }
    peer_times.push_back(ms(between - start));
    list_times.push_back(ms(end - between));
    ratios.push_back(list_times.back() / peer_times.back());
  }
  if (!last.empty() && rows_in(last) != static_cast<std::size_t>(size)) state.SkipWithError("wrong row count");
  db::stop_pooling();
}
BENCHMARK(BM_MetaListIpcPooled)->Arg(1000)->Arg(10000)->Arg(50000)->Unit(benchmark::kMillisecond)->Iterations(25);

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t idx = static_cast<size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(idx, v.size() - 1)];
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (int size : kSizes) fixture(size);  // built once, outside the timings
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  struct Line {
    const char* name;
    const char* figure;
    double p;
    double goal_ms;  // 0: a breakdown figure without a goal of its own
    int goal_size;   // the store size the goal is stated for; 0: every size
  };
  const Line lines[] = {
      {"get_workspace_tickets (IPC reply)", "p95", 0.95, 20.0, 50000},
      {"get_workspace_tickets (rows, no JSON)", "p95", 0.95, 0, 0},
      {"get_meta_workspace_tickets (IPC reply)", "p95", 0.95, 250.0, 50000},
      {"get_meta_workspace_tickets_json (text, no IPC)", "p95", 0.95, 0, 0},
      {"get_meta_workspace_tickets (rows, no JSON)", "p95", 0.95, 0, 0},
      {"get_meta_workspace_tickets (rows + value tree)", "p95", 0.95, 0, 0},
      {"meta statement only (step + read columns)", "p95", 0.95, 0, 0},
      {"meta statement alone (same SQL and order, kept connection)", "p95", 0.95, 0, 0},
      {"update_ticket", "median", 0.5, 0, 0},
      {"update_ticket (kept connection open)", "median", 0.5, 1.5, 0},
      {"db::open + first statement", "median", 0.5, 0, 0},
      {"update_ticket_impl (open connection)", "median", 0.5, 0.3, 0},
      {"update_ticket (another connection open)", "median", 0.5, 0, 0},
      {"update_ticket (pooled connections)", "median", 0.5, 0, 0},
      {"update_ticket (IPC reply, pooled)", "median", 0.5, 0, 0},
      {"get_meta_workspace_tickets (IPC reply, pooled)", "p95", 0.95, 0, 0},
  };
  // Each figure beside its peer measured in the same run: goal ratio at the median.
  struct Ratio {
    const char* name;
    const char* peer;
    double goal;
  };
  const Ratio ratios[] = {
      {"get_meta_workspace_tickets (IPC reply, pooled)", "meta statement alone (same SQL and order, kept connection)", 1.3},
      {"update_ticket (pooled connections)", "update_ticket_impl (open connection)", 1.5},
      {"update_ticket (IPC reply, pooled)", "update_ticket_impl (open connection)", 1.5},
  };
  for (int size : kSizes) {
    std::printf("\nticket store, %d tickets in %d workspaces (200-byte descriptions):\n", size, kWorkspaces);
    for (const auto& l : lines) {
      auto it = samples().find(sample_key(l.name, size));
      if (it == samples().end() || it->second.empty()) continue;
      const double figure = percentile(it->second, l.p);
      // The median beside a p95: on a shared machine one slow call moves the p95 of a
      // short run a long way.
      char median[32] = "";
      if (l.p != 0.5) std::snprintf(median, sizeof median, "(median %.1f)", percentile(it->second, 0.5));
      if (l.goal_ms > 0 && (l.goal_size == 0 || l.goal_size == size)) {
        std::printf("  %-50s %-6s %9.3f ms %-16s goal <= %7.3f ms  %s\n", l.name, l.figure, figure, median, l.goal_ms,
                    figure <= l.goal_ms ? "met" : "MISSED");
      } else {
        std::printf("  %-50s %-6s %9.3f ms %-16s (%s)\n", l.name, l.figure, figure, median,
                    l.goal_ms > 0 ? "goal stated at 50,000" : "breakdown");
      }
    }
    if (auto it = samples().find(sample_key(kMetaTurnRatio, size)); it != samples().end() && !it->second.empty()) {
      const double turn = percentile(it->second, 0.5);
      std::printf("  %s: median of the turns' ratios %.2f (goal <= 1.3) %s\n", kMetaTurnRatio, turn,
                  turn <= 1.3 ? "met" : "MISSED");
    }
    for (const auto& r : ratios) {
      auto a = samples().find(sample_key(r.name, size));
      auto b = samples().find(sample_key(r.peer, size));
      if (a == samples().end() || b == samples().end() || a->second.empty() || b->second.empty()) continue;
      const double fa = percentile(a->second, 0.5), fb = percentile(b->second, 0.5);
      std::printf("  %s: median %.3f ms, peer \"%s\" %.3f ms, ratio %.2f (goal <= %.1f) %s\n", r.name, fa, r.peer, fb,
                  fa / fb, r.goal, fa / fb <= r.goal ? "met" : "MISSED");
    }
  }
  return 0;
}
