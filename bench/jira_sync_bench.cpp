// Jira sync at the page cap: the first pass of 10,000 issues (50 pages of 200) with three
// comments each, through the pull's own code.
//  - database time: the pull's page writes of the same search documents without the
//    network (each page one transaction), first write and an unchanged pass; goal <= 1 s,
//    and the longest page transaction, goal <= 100 ms;
//  - the whole first pass through the loopback fake, beside its database time (goal: at
//    most twice it), while a loop of ticket edits runs on its own connection: the longest
//    wait of one edit (goal <= 100 ms);
//  - the push of 200 pending tickets with the fake answering after 0, 20 and 100 ms:
//    tickets per second.
#include <algorithm>
#include <cstdio>
#include <string_view>

#include "bench/sync_pass.hpp"
#include "desktop/trackers/jira/jira_sync.hpp"
#include "desktop/trackers/jira/jira_provider.hpp"
#include "desktop/secure_tokens.hpp"
#include "desktop/sync.hpp"
#include "testing/fakes/jira_fake.hpp"
#include "testing/temp_db.hpp"

namespace {

using bench::Clock;
using bench::ms_since;
using vs::json::Value;
constexpr int kIssues = 10000;
// Has to divide kIssues evenly: the write loop runs kIssues / kPage = 50 times, and a remainder
// would be built as a page but not written.
constexpr int kPage = 200;

// Wraps plain text in the nested form used for descriptions and comment bodies: a doc holding one
// paragraph holding one text node.
Value adf(const std::string& text) {
  return Value{{"type", "doc"},
               {"version", 1},
               {"content", Value::array({Value{{"type", "paragraph"},
                                               {"content", Value::array({Value{{"type", "text"}, {"text", text}}})}}})}};
}

// Builds the same document for the same i, which is what makes the second write pass an unchanged
// one. Issue ids run from 100000 to 109999 and comment ids from 500000 up, three per issue: i = 2,
// c = 1 gives comment 500007 on issue 100002, key ENG-3.
Value search_doc(int i) {
  Value comments = Value::array();
  for (int c = 0; c < 3; ++c) {
    comments.push_back(Value{{"id", std::to_string(500000 + i * 3 + c)},
                             {"author", Value{{"displayName", "Dana Developer"}}},
                             {"body", adf("Comment " + std::to_string(c) + " on issue " + std::to_string(i))},
                             {"created", "2026-03-01T10:00:00.000+0000"}});
  }
  return Value{{"id", std::to_string(100000 + i)},
               {"key", "ENG-" + std::to_string(i + 1)},
               {"fields",
                Value{{"summary", "Issue " + std::to_string(i)},
                      {"status", Value{{"name", i % 2 ? "In Progress" : "To Do"}}},
                      {"updated", "2026-03-01T10:00:00.000+0000"},
                      {"description", adf(std::string(200, 'd'))},
                      {"priority", Value{{"name", "Medium"}}},
                      {"issuetype", Value{{"name", "Task"}}},
                      {"assignee", Value{{"accountId", "acc"}, {"displayName", "Dana Developer"}}},
                      {"comment", Value{{"comments", comments}}}}}};
}

// The new id also serves as the slug (?1 is bound twice), so each workspace gets its own. The
// caller passes the provider settings as JSON text.
std::string add_workspace(vs::sqlite::Connection& conn, const std::string& config) {
  std::string id = vs::ids::cuid2();
  (void)conn.execute("INSERT INTO workspaces (id, name, slug, provider_type, config_json, created_at) VALUES "
                     "(?1, 'Jira', ?1, 'jira', ?2, '2026-01-01T00:00:00.000Z')",
                     id, config);
  return id;
}

void direct_database_time(bench::FirstPass& out) {
  vs::testing::TempDb db;
  auto conn = db.open();
  const std::string ws = add_workspace(conn, "{}");
  std::vector<Value> pages;
  for (int i = 0; i < kIssues; ++i) {
    // Opens a new page at i = 0, 200, 400 and so on; the one at 0 also ensures that pages.back()
    // exists for the first issue.
    if (i % kPage == 0) pages.push_back(Value::array());
    pages.back().push_back(search_doc(i));
  }
  jira_api::JiraConfig config;
  // Both passes write the same pages to the same database: the first finds no issues there, the
  // second finds them all as it would write them. The documents are built beforehand, so their
  // cost stays out of both.
  for (bool first : {true, false}) {
    double longest = 0;
    auto all = Clock::now();
    const double cpu = bench::thread_cpu_ms();
    for (int page = 0; page < kIssues / kPage; ++page) {
      // The clock starts before BEGIN IMMEDIATE, which takes the write lock at once, and stops
      // after COMMIT, so the figure covers the whole time another writer could be kept waiting,
      // the commit included.
      auto t = Clock::now();
      (void)conn.exec("BEGIN IMMEDIATE");
      jira_sync::upsert_issue_page(conn, ws, pages[static_cast<size_t>(page)], config);
      (void)conn.exec("COMMIT");
      longest = std::max(longest, ms_since(t));
    }
    // Only the first write goes into the shared result, to be set beside the pull through the
    // fake; the unchanged pass is just printed.
    if (first) {
      out.database_ms = ms_since(all);
      out.database_cpu_ms = bench::thread_cpu_ms() - cpu;
      out.longest_page_ms = longest;
    } else {
      std::printf("jira upsert, 10000 unchanged issues with 3 comments each: %.0f ms (goal <= 1000 ms); longest page "
                  "transaction %.1f ms (goal <= 100 ms)\n",
                  ms_since(all), longest);
    }
  }
}

// The fake, a database and the token store for one run. Member order matters: jira is built from
// env, and store is given pointers to cell and registry, so those are declared first and destroyed
// after it.
struct World {
  vs::fakes::FakeEnv env = vs::fakes::FakeEnv::make();
  vs::fakes::JiraFake jira{env};
  vs::testing::TempDb db;
  secure_tokens::MasterKeyCell cell;
  vs::kvstore::Registry registry;
  std::shared_ptr<secure_tokens::TokenStore> store;
  std::string ws;

  // On false, store is still null and ws empty, so callers must stop there. The key goes into the
  // cell before the first token is written through the store that points to it.
  bool start() {
    if (!jira.start()) return false;
    cell.set(secure_tokens::MasterKey{4, 5, 6});
    store = std::make_shared<secure_tokens::TokenStore>(
        db.dir(), secure_tokens::TokenStore::Seams{&cell, &registry, "unused", "unused"});
    auto conn = db.open();
    // The api_token in the stored settings stays empty; the fake's token goes into the token store
    // under this workspace's id instead.
    ws = add_workspace(conn, vs::json::dump(Value{{"domain", jira.site_domain()},
                                                  {"email", vs::fakes::JiraFake::kDefaultEmail},
                                                  {"api_token", ""}}));
    (void)secure_tokens::set_workspace_oauth_tokens(
        *store, ws, {"", std::nullopt, jira.site_domain(), std::string(vs::fakes::JiraFake::kDefaultApiToken)});
    return true;
  }
};

void pull_through_the_fake(bench::FirstPass& out) {
  World w;
  if (!w.start()) return (void)std::printf("jira fake did not start\n");
  auto t = Clock::now();
  for (int i = 0; i < kIssues; ++i) {
    Value comments = Value::array();
    for (int c = 0; c < 3; ++c) comments.push_back(Value{{"body", "Comment " + std::to_string(c)}});
    (void)w.jira.add_issue(Value{{"key", "ENG-" + std::to_string(i + 1)},
                                 {"summary", "Issue " + std::to_string(i)},
                                 {"assignee", vs::fakes::JiraFake::kDefaultAccountId},
                                 {"comments", comments}});
  }
  std::printf("jira fake set-up, 10000 issues x 3 comments: %.0f ms\n", ms_since(t));
  // The edit ticket is added in a scope of its own, so this connection is gone before the passes
  // begin.
  std::string edit_target;
  {
    auto conn = w.db.open();
    edit_target = bench::add_edit_target(conn);
  }
  // The table holds a pointer to the provider and the loop options one to the table, so both are
  // declared before the loop and outlive it.
  providers::JiraProvider provider;
  providers::ProviderTable table;
  table.set(db::ProviderType::Jira, &provider);
  vs::http::ClientOptions http;
  // Lets the client verify the loopback server's certificate, which the system's own authorities
  // would not vouch for.
  http.extra_ca_file = w.env.ca.ca_file;
  sync_engine::SyncServices services{w.db.state(), [](const std::string&, const vs::json::Value&) {},
                                     [store = w.store] { return store; }};
  sync_engine::SyncLoop loop(services, std::make_shared<NetworkOnlineState>(), std::make_shared<SyncWakeState>(),
                             sync_engine::SyncLoopOptions{std::chrono::hours(1), &table, 2, http});
  bench::run_passes(loop, w.db.state(), edit_target, "jira", out, false);
}

// Each call builds a new World, so every latency starts from 200 pending tickets and not from
// those an earlier call has pushed.
void push_at_latency(std::chrono::milliseconds latency) {
  World w;
  if (!w.start()) return (void)std::printf("jira fake did not start\n");
  constexpr int kTickets = 200;
  {
    auto conn = w.db.open();
    for (int i = 0; i < kTickets; ++i) {
      // The key ties the two sides together: the issue is added to the fake first, then its id is
      // read back by key for the local row's external_id. The titles differ, "Remote" there and
      // "Edited" here.
      const std::string key = "P-" + std::to_string(i + 1);
      (void)w.jira.add_issue(Value{{"key", key}, {"summary", "Remote"}, {"assignee", "someone-else"}});
      (void)conn.execute("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, "
                         "status, sync_status, last_synced_at, remote_updated_at) VALUES (?1, ?2, 'jira', ?3, ?4, "
                         "'Edited', 'todo', 'pending_push', '2020-01-01T00:00:00.000Z', '2100-01-01T00:00:00+00:00')",
                         vs::ids::cuid2(), w.ws, key, w.jira.issue(key)["id"].get<std::string>());
    }
  }
  // Set only after the issues are in place, just before the push that is to be measured.
  w.jira.set_latency(latency);
  vs::http::ClientOptions http;
  http.extra_ca_file = w.env.ca.ca_file;
  vs::http::Client client(http);
  vs::rt::Runtime runtime(vs::rt::Runtime::Options{1});
  // The push is called directly, without a SyncLoop, so its context is put together here, with no
  // pause time set and halt false.
  std::optional<Clock::time_point> paused;
  bool halt = false;
  sync_engine::SyncContext context{paused, halt, runtime, client};
  sync_engine::SyncServices services{w.db.state(), [](const std::string&, const vs::json::Value&) {},
                                     [store = w.store] { return store; }};
  // Filled by hand instead of read back, so the id and settings must match the row that
  // World::start inserted.
  db::WorkspaceRow row;
  row.id = w.ws;
  row.name = "Jira";
  row.config_json = vs::json::dump(Value{{"domain", w.jira.site_domain()},
                                         {"email", vs::fakes::JiraFake::kDefaultEmail},
                                         {"api_token", ""}});
  auto t = Clock::now();
  trackers::HeldResults held;
  jira_sync::jira_push_updates_for_workspace(services, row, context, held);
  // Taken before the connection for the count is opened, to keep that out of the rate.
  const double ms = ms_since(t);
  auto conn = w.db.open();
  // The rate is worked out from all 200 tickets (4000 ms would give 50.0 tickets/s), so this count
  // shows how many really ended as synced. A failed query or an absent value prints as 0.
  auto synced = conn.query_int64("SELECT COUNT(*) FROM tickets WHERE sync_status = 'synced'");
  std::printf("jira push of %d pending tickets at %lld ms fake latency: %.1f tickets/s (%lld synced)\n", kTickets,
              static_cast<long long>(latency.count()), kTickets * 1000.0 / ms,
              static_cast<long long>(synced && *synced ? **synced : 0));
}

}  // namespace

// "db" runs the database part alone (for profiling it); "pull" leaves out the push.
int main(int argc, char** argv) {
  const std::string_view only = argc > 1 ? argv[1] : "";
  bench::FirstPass first;
  // Comes first because the report sets the pull beside the database time stored here.
  direct_database_time(first);
  // Prints its own line, since this path returns before bench::report.
  if (only == "db") {
    std::printf("jira first pass, database time: %.0f ms; longest page transaction %.1f ms\n", first.database_ms,
                first.longest_page_ms);
    return 0;
  }
  pull_through_the_fake(first);
  bench::report("jira", first);
  if (only == "pull") return 0;
  for (auto latency : {std::chrono::milliseconds(0), std::chrono::milliseconds(20), std::chrono::milliseconds(100)}) {
    push_at_latency(latency);
  }
  return 0;
}
