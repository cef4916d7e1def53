// GitHub sync at the page cap: the first pass of five workspaces x 2,000 assigned issues,
// three comments each on the fake (the pull reads issues only: comments are read when a
// ticket is opened), through the pull's own code.
//  - database time: the pull's page writes of the same issues without the network (each
//    page one transaction), first write and an unchanged pass; goal <= 1 s, and the
//    longest page transaction, goal <= 100 ms;
//  - the whole first pass through the loopback fake, beside its database time (goal: at
//    most twice it), while a loop of ticket edits runs on its own connection: the longest
//    wait of one edit (goal <= 100 ms); then an unchanged pass the same way.
#include <algorithm>
#include <cstdio>

#include "bench/sync_pass.hpp"
#include "desktop/trackers/github/github_sync.hpp"
#include "desktop/trackers/github/github_provider.hpp"
#include "desktop/secure_tokens.hpp"
#include "testing/fakes/github_fake.hpp"
#include "testing/temp_db.hpp"

namespace {

using bench::Clock;
using bench::ms_since;
constexpr int kWorkspaces = 5;
constexpr int kIssues = 2000;
constexpr int kComments = 3;

std::vector<github_api::GitHubIssue> issues_of(int w) {
  std::vector<github_api::GitHubIssue> out;
  for (int i = 0; i < kIssues; ++i) {
    github_api::GitHubIssue issue;
    issue.id = 1000000 + w * kIssues + i;
    issue.number = i + 1;
    issue.state = i % 5 == 0 ? "closed" : "open";
    issue.title = "Issue " + std::to_string(i);
    issue.body = std::string(200, 'b');
    issue.html_url = "https://github.example/o/r/issues/" + std::to_string(i + 1);
    issue.assignee = github_api::GitHubAssignee{"octocat", 583231};
    issue.updated_at = "2026-03-01T10:00:00Z";
    out.push_back(std::move(issue));
  }
  return out;
}

// Page-sized transactions, as the pull writes them; returns the longest one in ms.
double upsert_all(vs::sqlite::Connection& conn, const std::vector<std::string>& ws,
                  const std::vector<std::vector<github_api::GitHubIssue>>& all) {
  double longest = 0;
  for (int w = 0; w < kWorkspaces; ++w) {
    for (int page = 0; page < kIssues / 100; ++page) {
      auto t = Clock::now();
      (void)conn.exec("BEGIN IMMEDIATE");
      github_sync::upsert_github_issue_page(
          conn, ws[w], "octo", "app" + std::to_string(w),
          std::vector<github_api::GitHubIssue>(all[w].begin() + page * 100, all[w].begin() + (page + 1) * 100));
      (void)conn.exec("COMMIT");
      longest = std::max(longest, ms_since(t));
    }
  }
  return longest;
}

std::string add_workspace(vs::sqlite::Connection& conn, int w) {
  std::string id = vs::ids::cuid2();
  (void)conn.execute(
      "INSERT INTO workspaces (id, name, slug, provider_type, config_json, created_at) VALUES (?1, ?2, ?1, 'github', "
      "?3, ?4)",
      id, "GitHub " + std::to_string(w),
      std::string(R"({"github": {"owner": "octo", "repo": "app)") + std::to_string(w) + "\"}}",
      "2026-01-0" + std::to_string(w + 1) + "T00:00:00.000Z");
  return id;
}

void direct_database_time(bench::FirstPass& out) {
  vs::testing::TempDb db;
  auto conn = db.open();
  std::vector<std::string> ws;
  std::vector<std::vector<github_api::GitHubIssue>> all;
  for (int w = 0; w < kWorkspaces; ++w) {
    ws.push_back(add_workspace(conn, w));
    all.push_back(issues_of(w));
  }
  auto t = Clock::now();
  const double cpu = bench::thread_cpu_ms();
  out.longest_page_ms = upsert_all(conn, ws, all);
  out.database_ms = ms_since(t);
  out.database_cpu_ms = bench::thread_cpu_ms() - cpu;
  t = Clock::now();
  double hold = upsert_all(conn, ws, all);
  std::printf("github upsert, 10000 unchanged issues: %.0f ms (goal <= 1000 ms); longest page transaction %.1f ms\n",
              ms_since(t), hold);
}

void passes_through_the_fake(bench::FirstPass& out) {
  vs::fakes::FakeEnv env = vs::fakes::FakeEnv::make();
  vs::fakes::GitHubFake gh(env);
  if (!gh.start()) {
    std::printf("github fake did not start\n");
    return;
  }
  vs::testing::TempDb db;
  secure_tokens::MasterKeyCell cell;
  cell.set(secure_tokens::MasterKey{1, 2, 3});
  vs::kvstore::Registry registry;
  auto store = std::make_shared<secure_tokens::TokenStore>(
      db.dir(), secure_tokens::TokenStore::Seams{&cell, &registry, "unused", "unused"});
  vs::json::Value comments = vs::json::Value::array();
  for (int c = 0; c < kComments; ++c) comments.push_back(vs::json::Value{{"body", std::string(120, 'c')}});
  std::string edit_target;
  auto t = Clock::now();
  {
    auto conn = db.open();
    for (int w = 0; w < kWorkspaces; ++w) {
      std::string id = add_workspace(conn, w);
      (void)secure_tokens::set_workspace_oauth_tokens(*store, id, {std::string(vs::fakes::GitHubFake::kDefaultToken), std::nullopt, "", std::nullopt});
      gh.add_repo("octo", "app" + std::to_string(w));
      for (int i = 0; i < kIssues; ++i) {
        (void)gh.add_issue("octo", "app" + std::to_string(w),
                           {{"title", "Issue " + std::to_string(i)}, {"assignee", "octocat"},
                            {"body", std::string(200, 'b')}, {"updated_at", "2026-03-01T10:00:00Z"},
                            {"comments", comments}});
      }
    }
    edit_target = bench::add_edit_target(conn);
  }
  std::printf("github fake set-up, 5 x 2000 issues x 3 comments: %.0f ms\n", ms_since(t));
  providers::GithubProvider provider(gh.origin());
  providers::ProviderTable table;
  table.set(db::ProviderType::Github, &provider);
  vs::http::ClientOptions http;
  http.extra_ca_file = env.ca.ca_file;
  sync_engine::SyncServices services{db.state(), [](const std::string&, const vs::json::Value&) {},
                                     [store] { return store; }};
  auto online = std::make_shared<NetworkOnlineState>();
  auto wake = std::make_shared<SyncWakeState>();
  sync_engine::SyncLoop loop(services, online, wake,
                             sync_engine::SyncLoopOptions{std::chrono::hours(1), &table, 2, http});

  bench::run_passes(loop, db.state(), edit_target, "github", out, true);
}

}  // namespace

int main() {
  bench::FirstPass first;
  direct_database_time(first);
  passes_through_the_fake(first);
  bench::report("github", first);
  return 0;
}
