// Jira sync at the page cap.
//  - database time of a pull of 10,000 issues (50 pages of 200, three comments each): the
//    upserts in per-page transactions without the network, first write and an unchanged
//    pass; goal <= 1 s each, and the longest page transaction, goal <= 100 ms;
//  - the same pull through the fake (network included), for scale;
//  - the push of 200 pending tickets with the fake answering after 0, 20 and 100 ms:
//    tickets per second.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string_view>

#include "desktop/trackers/jira/jira_sync.hpp"
#include "desktop/trackers/jira/jira_provider.hpp"
#include "desktop/secure_tokens.hpp"
#include "desktop/sync.hpp"
#include "platform/ids/cuid2.hpp"
#include "testing/fakes/jira_fake.hpp"
#include "testing/temp_db.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using vs::json::Value;
constexpr int kIssues = 10000;
constexpr int kPage = 200;

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

Value adf(const std::string& text) {
  return Value{{"type", "doc"},
               {"version", 1},
               {"content", Value::array({Value{{"type", "paragraph"},
                                               {"content", Value::array({Value{{"type", "text"}, {"text", text}}})}}})}};
}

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

std::string add_workspace(vs::sqlite::Connection& conn, const std::string& config) {
  std::string id = vs::ids::cuid2();
  (void)conn.execute("INSERT INTO workspaces (id, name, slug, provider_type, config_json, created_at) VALUES "
                     "(?1, 'Jira', ?1, 'jira', ?2, '2026-01-01T00:00:00.000Z')",
                     id, config);
  return id;
}

void direct_database_time() {
  vs::testing::TempDb db;
  auto conn = db.open();
  const std::string ws = add_workspace(conn, "{}");
  std::vector<Value> pages;
  for (int i = 0; i < kIssues; ++i) {
    if (i % kPage == 0) pages.push_back(Value::array());
    pages.back().push_back(search_doc(i));
  }
  jira_api::JiraConfig config;
  for (const char* label : {"10000 new issues", "10000 unchanged issues"}) {
    double longest = 0;
    auto all = Clock::now();
    for (int page = 0; page < kIssues / kPage; ++page) {
      auto t = Clock::now();
      (void)conn.exec("BEGIN IMMEDIATE");
      jira_sync::upsert_issue_page(conn, ws, pages[static_cast<size_t>(page)], config);
      (void)conn.exec("COMMIT");
      longest = std::max(longest, ms_since(t));
    }
    std::printf("jira upsert, %s with 3 comments each: %.0f ms (goal <= 1000 ms); longest page transaction "
                "%.1f ms (goal <= 100 ms)\n",
                label, ms_since(all), longest);
  }
}

struct World {
  vs::fakes::FakeEnv env = vs::fakes::FakeEnv::make();
  vs::fakes::JiraFake jira{env};
  vs::testing::TempDb db;
  secure_tokens::MasterKeyCell cell;
  vs::kvstore::Registry registry;
  std::shared_ptr<secure_tokens::TokenStore> store;
  std::string ws;

  bool start() {
    if (!jira.start()) return false;
    cell.set(secure_tokens::MasterKey{4, 5, 6});
    store = std::make_shared<secure_tokens::TokenStore>(
        db.dir(), secure_tokens::TokenStore::Seams{&cell, &registry, "unused", "unused"});
    auto conn = db.open();
    ws = add_workspace(conn, vs::json::dump(Value{{"domain", jira.site_domain()},
                                                  {"email", vs::fakes::JiraFake::kDefaultEmail},
                                                  {"api_token", ""}}));
    (void)secure_tokens::set_workspace_oauth_tokens(
        *store, ws, {"", std::nullopt, jira.site_domain(), std::string(vs::fakes::JiraFake::kDefaultApiToken)});
    return true;
  }
};

void pull_through_the_fake() {
  World w;
  if (!w.start()) return (void)std::printf("jira fake did not start\n");
  for (int i = 0; i < kIssues; ++i) {
    Value comments = Value::array();
    for (int c = 0; c < 3; ++c) comments.push_back(Value{{"body", "Comment " + std::to_string(c)}});
    (void)w.jira.add_issue(Value{{"key", "ENG-" + std::to_string(i + 1)},
                                 {"summary", "Issue " + std::to_string(i)},
                                 {"assignee", vs::fakes::JiraFake::kDefaultAccountId},
                                 {"comments", comments}});
  }
  providers::JiraProvider provider;
  providers::ProviderTable table;
  table.set(db::ProviderType::Jira, &provider);
  vs::http::ClientOptions http;
  http.extra_ca_file = w.env.ca.ca_file;
  sync_engine::SyncServices services{w.db.state(), [](const std::string&, const vs::json::Value&) {},
                                     [store = w.store] { return store; }};
  sync_engine::SyncLoop loop(services, std::make_shared<NetworkOnlineState>(), std::make_shared<SyncWakeState>(),
                             sync_engine::SyncLoopOptions{std::chrono::hours(1), &table, 2, http});
  auto t = Clock::now();
  loop.run_pass();
  std::printf("jira pull through the fake, 50 pages of 200 issues: %.0f ms in all (network and fake included)\n",
              ms_since(t));
}

void push_at_latency(std::chrono::milliseconds latency) {
  World w;
  if (!w.start()) return (void)std::printf("jira fake did not start\n");
  constexpr int kTickets = 200;
  {
    auto conn = w.db.open();
    for (int i = 0; i < kTickets; ++i) {
      const std::string key = "P-" + std::to_string(i + 1);
      (void)w.jira.add_issue(Value{{"key", key}, {"summary", "Remote"}, {"assignee", "someone-else"}});
      (void)conn.execute("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, "
                         "status, sync_status, last_synced_at, remote_updated_at) VALUES (?1, ?2, 'jira', ?3, ?4, "
                         "'Edited', 'todo', 'pending_push', '2020-01-01T00:00:00.000Z', '2100-01-01T00:00:00+00:00')",
                         vs::ids::cuid2(), w.ws, key, w.jira.issue(key)["id"].get<std::string>());
    }
  }
  w.jira.set_latency(latency);
  vs::http::ClientOptions http;
  http.extra_ca_file = w.env.ca.ca_file;
  vs::http::Client client(http);
  vs::rt::Runtime runtime(vs::rt::Runtime::Options{1});
  std::optional<Clock::time_point> paused;
  bool halt = false;
  sync_engine::SyncContext context{paused, halt, runtime, client};
  sync_engine::SyncServices services{w.db.state(), [](const std::string&, const vs::json::Value&) {},
                                     [store = w.store] { return store; }};
  db::WorkspaceRow row;
  row.id = w.ws;
  row.name = "Jira";
  row.config_json = vs::json::dump(Value{{"domain", w.jira.site_domain()},
                                         {"email", vs::fakes::JiraFake::kDefaultEmail},
                                         {"api_token", ""}});
  auto t = Clock::now();
  trackers::HeldResults held;
  jira_sync::jira_push_updates_for_workspace(services, row, context, held);
  const double ms = ms_since(t);
  auto conn = w.db.open();
  auto synced = conn.query_int64("SELECT COUNT(*) FROM tickets WHERE sync_status = 'synced'");
  std::printf("jira push of %d pending tickets at %lld ms fake latency: %.1f tickets/s (%lld synced)\n", kTickets,
              static_cast<long long>(latency.count()), kTickets * 1000.0 / ms,
              static_cast<long long>(synced && *synced ? **synced : 0));
}

}  // namespace

// "db" runs the database part alone (for profiling it).
int main(int argc, char** argv) {
  direct_database_time();
  if (argc > 1 && std::string_view(argv[1]) == "db") return 0;
  pull_through_the_fake();
  for (auto latency : {std::chrono::milliseconds(0), std::chrono::milliseconds(20), std::chrono::milliseconds(100)}) {
    push_at_latency(latency);
  }
  return 0;
}
