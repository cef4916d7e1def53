// Linear sync at scale: the first pass of 10,000 assigned issues (200 pages of 50) with
// three comments each, through the pull's own code.
//  - database time: the pull's page writes of the same nodes without the network (each
//    page one transaction), first write and an unchanged pass; goal <= 1 s, and the
//    longest page transaction, goal <= 100 ms;
//  - the whole first pass through the loopback fake, beside its database time (goal: at
//    most twice it), while a loop of ticket edits runs on its own connection: the longest
//    wait of one edit (goal <= 100 ms); then an unchanged pass the same way.
#include <algorithm>
#include <cstdio>

#include "bench/sync_pass.hpp"
#include "desktop/trackers/linear/linear_sync.hpp"
#include "desktop/trackers/linear/linear_provider.hpp"
#include "desktop/secure_tokens.hpp"
#include "testing/fakes/linear_fake.hpp"
#include "testing/temp_db.hpp"

namespace {

using bench::Clock;
using bench::ms_since;
using vs::json::Value;
constexpr int kIssues = 10000;
// Must divide kIssues evenly: upsert_all walks kIssues / kPage = 200 whole pages, and a remainder
// would not be written.
constexpr int kPage = 50;
constexpr int kComments = 3;

// The node depends on i alone, so two passes over the same nodes carry identical data. Issue 7
// becomes ENG-8 with priority 2 and the state type at index 2, "completed".
Value node_of(int i) {
  Value comments = Value::array();
  // The comment number is both the end of the id, as in "c-7-2", and the last digit of the
  // seconds, so kComments must stay at 10 or below for the timestamps to remain valid.
  for (int c = 0; c < kComments; ++c) {
    comments.push_back(Value{{"id", "c-" + std::to_string(i) + "-" + std::to_string(c)},
                             {"body", std::string(120, 'c')},
                             {"createdAt", "2026-03-01T10:00:0" + std::to_string(c) + ".000Z"},
                             {"user", Value{{"name", "Lee Linear"}}}});
  }
  const char* types[] = {"unstarted", "started", "completed", "backlog", "canceled"};
  return Value{{"id", "issue-" + std::to_string(i)},
               {"identifier", "ENG-" + std::to_string(i + 1)},
               {"title", "Issue " + std::to_string(i)},
               {"description", std::string(200, 'd')},
               {"priority", i % 5},
               {"updatedAt", "2026-03-01T10:00:00.000Z"},
               {"completedAt", nullptr},
               {"canceledAt", nullptr},
               {"team", Value{{"id", "team-1"}}},
               {"state", Value{{"id", "s"}, {"name", "S"}, {"type", types[i % 5]}}},
               {"assignee", Value{{"id", "u-1"}, {"name", "Lee Linear"}}},
               {"comments", Value{{"nodes", comments}}}};
}

// Writes the nodes page by page and returns the longest page time in milliseconds. nodes must hold
// at least kIssues entries, since the index is not checked against its size.
double upsert_all(vs::sqlite::Connection& conn, const std::string& ws, const std::vector<Value>& nodes) {
  double longest = 0;
  for (int page = 0; page < kIssues / kPage; ++page) {
    // The page's clock starts before the batch is copied together, so the figure covers that copy,
    // BEGIN and COMMIT as well as the writes. It is a little more than the time the write lock is
    // held.
    auto t = Clock::now();
    Value batch = Value::array();  // the page as the pull hands it over
    for (int i = page * kPage; i < (page + 1) * kPage; ++i) batch.push_back(nodes[i]);
    (void)conn.exec("BEGIN IMMEDIATE");
    // BEGIN IMMEDIATE has asked for the write lock up front, so the lock is not first requested in
    // the middle of the page.
    linear_sync::upsert_linear_issue_page(conn, ws, batch);
    (void)conn.exec("COMMIT");
    longest = std::max(longest, ms_since(t));
  }
  return longest;
}

// The new id also serves as the slug, so two workspaces in one database do not share one.
std::string add_workspace(vs::sqlite::Connection& conn) {
  std::string id = vs::ids::cuid2();
  (void)conn.execute("INSERT INTO workspaces (id, name, slug, provider_type, created_at) VALUES (?1, 'Linear', ?1, "
                     "'linear', '2026-01-01T00:00:00.000Z')",
                     id);
  return id;
}

// Fills the database figures of out from the first write. The second, unchanged pass is only
// printed.
void direct_database_time(bench::FirstPass& out) {
  vs::testing::TempDb db;
  auto conn = db.open();
  const std::string ws = add_workspace(conn);
  std::vector<Value> nodes;
  // The nodes are made before the clock starts, so building them is not counted as database time.
  for (int i = 0; i < kIssues; ++i) nodes.push_back(node_of(i));
  auto t = Clock::now();
  // Processor time is taken beside the wall time: the gap between them is time this thread spent
  // waiting, for instance on the disk.
  const double cpu = bench::thread_cpu_ms();
  out.longest_page_ms = upsert_all(conn, ws, nodes);
  out.database_ms = ms_since(t);
  out.database_cpu_ms = bench::thread_cpu_ms() - cpu;
  t = Clock::now();
  // Kept as a statement of its own because the order in which printf's arguments are evaluated is
  // unspecified; inside the call, ms_since(t) could be read before the pass had run.
  double hold = upsert_all(conn, ws, nodes);
  std::printf("linear upsert, 10000 unchanged issues x 3 comments: %.0f ms (goal <= 1000 ms); longest page "
              "transaction %.1f ms\n",
              ms_since(t), hold);
}

// Sets up the fake, a token and a sync loop, then hands over to run_passes. The locals point at
// one another (the store at cell and registry, the table at the provider), so their order of
// declaration matters: what is pointed at comes first and is destroyed last.
void passes_through_the_fake(bench::FirstPass& out) {
  vs::fakes::FakeEnv env = vs::fakes::FakeEnv::make();
  vs::fakes::LinearFake fake(env);
  // Without the fake the function returns early, and main still reports the figures
  // direct_database_time left in out.
  if (!fake.start()) {
    std::printf("linear fake did not start\n");
    return;
  }
  vs::testing::TempDb db;
  secure_tokens::MasterKeyCell cell;
  cell.set(secure_tokens::MasterKey{1, 2, 3});
  vs::kvstore::Registry registry;
  auto store = std::make_shared<secure_tokens::TokenStore>(
      db.dir(), secure_tokens::TokenStore::Seams{&cell, &registry, "unused", "unused"});
  Value comments = Value::array();
  for (int c = 0; c < kComments; ++c) {
    comments.push_back(Value{{"body", std::string(120, 'c')}, {"createdAt", "2026-03-01T10:00:00.000Z"}});
  }
  Value issues = Value::array();
  for (int i = 0; i < kIssues; ++i) {
    // Adding i to a twelve-digit number keeps the last group of the id at twelve digits without
    // padding: issue 7 ends in 100000000007.
    issues.push_back(Value{{"id", "00000000-0000-4000-8000-" + std::to_string(100000000000 + i)},
                           {"identifier", "ENG-" + std::to_string(i + 1)},
                           {"title", "Issue " + std::to_string(i)},
                           {"description", std::string(200, 'd')},
                           {"updatedAt", "2026-03-01T10:00:00.000Z"},
                           {"assignee", std::string(vs::fakes::LinearFake::kDefaultUserId)},
                           {"comments", comments}});
  }
  // Seeding is timed and printed by itself, so that it is not mistaken for part of the sync pass.
  auto t = Clock::now();
  (void)fake.seed(Value{{"issues", issues}});
  std::printf("linear fake set-up, 10000 issues x 3 comments: %.0f ms\n", ms_since(t));
  std::string edit_target;
  {
    // This connection lives only inside the block, so the set-up does not hold it open while the
    // passes run. The edit target's id is carried out in edit_target.
    auto conn = db.open();
    const std::string ws = add_workspace(conn);
    secure_tokens::WorkspaceOAuthTokens tokens;
    // The token stored for the workspace is the fake's own default key, which ties the workspace
    // to the account the fake knows.
    tokens.access_token = std::string(vs::fakes::LinearFake::kDefaultApiKey);
    (void)secure_tokens::set_workspace_oauth_tokens(*store, ws, tokens);
    edit_target = bench::add_edit_target(conn);
  }
  vs::http::ClientOptions http;
  // The client gets the certificate authority file of the fake's environment in addition to its
  // usual ones. The same options go to the provider and to the loop.
  http.extra_ca_file = env.ca.ca_file;
  providers::LinearProvider provider(fake.graphql_url(), {}, {}, http);
  providers::ProviderTable table;
  table.set(db::ProviderType::Linear, &provider);
  // Events are dropped by an empty callback, and the store is handed out through a function that
  // shares ownership of it.
  sync_engine::SyncServices services{db.state(), [](const std::string&, const vs::json::Value&) {},
                                     [store] { return store; }};
  auto online = std::make_shared<NetworkOnlineState>();
  auto wake = std::make_shared<SyncWakeState>();
  sync_engine::SyncLoop loop(services, online, wake,
                             sync_engine::SyncLoopOptions{std::chrono::hours(1), &table, 2, http});

  bench::run_passes(loop, db.state(), edit_target, "linear", out, true);
}

}  // namespace

int main() {
  bench::FirstPass first;
  // Runs first because both steps fill the same FirstPass, and the report sets the pass through
  // the fake beside this database time.
  direct_database_time(first);
  passes_through_the_fake(first);
  bench::report("linear", first);
  return 0;
}
