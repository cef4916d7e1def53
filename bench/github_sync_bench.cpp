// GitHub sync at the page cap: five workspaces × 2,000 assigned issues.
//  - database time: the upserts of all 10,000 issues in per-page transactions, without the
//    network (first write, then an unchanged pass); goal ≤ 1 s each;
//  - a whole sync pass through the fake, then an unchanged one, while a loop of ticket
//    edits runs on its own connection: the longest wait of one edit (goal ≤ 100 ms) and
//    the longest write-lock hold of the pull's page writes.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "desktop/db/tickets/tickets.hpp"
#include "desktop/trackers/github/github_sync.hpp"
#include "desktop/trackers/github/github_provider.hpp"
#include "desktop/secure_tokens.hpp"
#include "platform/ids/cuid2.hpp"
#include "testing/fakes/github_fake.hpp"
#include "testing/temp_db.hpp"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWorkspaces = 5;
constexpr int kIssues = 2000;

double ms_since(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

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

void direct_database_time() {
  vs::testing::TempDb db;
  auto conn = db.open();
  std::vector<std::string> ws;
  std::vector<std::vector<github_api::GitHubIssue>> all;
  for (int w = 0; w < kWorkspaces; ++w) {
    ws.push_back(add_workspace(conn, w));
    all.push_back(issues_of(w));
  }
  auto t = Clock::now();
  double hold1 = upsert_all(conn, ws, all);
  double first = ms_since(t);
  t = Clock::now();
  double hold2 = upsert_all(conn, ws, all);
  double second = ms_since(t);
  std::printf("github upsert, 10000 new issues: %.0f ms (goal <= 1000 ms); longest page write %.1f ms\n", first, hold1);
  std::printf("github upsert, 10000 unchanged issues: %.0f ms (goal <= 1000 ms); longest page write %.1f ms\n", second,
              hold2);
}

void passes_through_the_fake() {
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
  std::string edit_target;
  {
    auto conn = db.open();
    for (int w = 0; w < kWorkspaces; ++w) {
      std::string id = add_workspace(conn, w);
      (void)secure_tokens::set_workspace_oauth_tokens(*store, id, {std::string(vs::fakes::GitHubFake::kDefaultToken), std::nullopt, "", std::nullopt});
      gh.add_repo("octo", "app" + std::to_string(w));
      for (int i = 0; i < kIssues; ++i) {
        (void)gh.add_issue("octo", "app" + std::to_string(w),
                           {{"title", "Issue " + std::to_string(i)}, {"assignee", "octocat"},
                            {"body", std::string(200, 'b')}, {"updated_at", "2026-03-01T10:00:00Z"}});
      }
    }
    // A local ticket for the edit loop: a workspace of its own, never pushed.
    (void)conn.exec("INSERT INTO workspaces (id, name, slug, provider_type, created_at) VALUES "
                    "('wl', 'Local', 'wl', 'local', '2027-01-01T00:00:00.000Z')");
    edit_target = vs::ids::cuid2();
    (void)conn.execute("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, "
                       "status) VALUES (?1, 'wl', 'local', 'L-1', 'L-1', 'Edit me', 'todo')",
                       edit_target);
  }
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

  for (const char* label : {"first pass", "unchanged pass"}) {
    std::atomic<bool> stop{false};
    double longest_wait = 0;
    std::thread editor([&] {
      int n = 0;
      while (!stop) {
        auto t = Clock::now();
        (void)tickets::update_ticket(db.state(), {edit_target, "Edit " + std::to_string(n++), "todo"});
        longest_wait = std::max(longest_wait, ms_since(t));
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    auto t = Clock::now();
    loop.run_pass();
    double pass = ms_since(t);
    stop = true;
    editor.join();
    std::printf("github sync %s, 5 x 2000 issues: %.0f ms in all (network included); longest ticket-edit wait "
                "%.1f ms (goal <= 100 ms)\n",
                label, pass, longest_wait);
  }
}

}  // namespace

int main() {
  direct_database_time();
  passes_through_the_fake();
  return 0;
}
