// A page of GitHub issues written at once leaves the same tickets and search results as
// the same issues written one by one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/trackers/github/github_sync.hpp"
#include "desktop/db/core/tests/db_test_support.hpp"
#include "testing/temp_db.hpp"

namespace {

using Rows = std::vector<std::string>;
using github_api::GitHubIssue;

// Writes the same issues into two databases, as one page in the first and one call per issue in
// the second, and expects equal contents. Both start from the same seeded rows, so a page can add,
// change and fail to write tickets. The test opens and commits each transaction itself, because
// the writers leave that to their caller. The comparison covers ticket rows and what both
// full-text tables find, so an index left behind by either path shows up too.
GitHubIssue issue(int64_t id, int64_t number, const std::string& title, const char* state = "open") {
  GitHubIssue i;
  i.id = id;
  i.number = number;
  i.state = state;
  i.title = title;
  i.body = "about " + title;
  i.html_url = "https://example.test/" + std::to_string(number);
  i.updated_at = "2026-03-01T10:00:00Z";
  if (std::string(state) == "closed") i.closed_at = "2026-03-01T09:00:00Z";
  return i;
}

using dbtest::rows_of;

// Everything a page can change, without the generated ids and clock times.
Rows written(vs::sqlite::Connection& conn) {
  // The rowid is compared as well, so a page has to insert its new tickets in the order they stand
  // in it.
  Rows out = rows_of(conn,
                     "SELECT rowid, external_id, external_key, title, description, status, sync_status, issue_type, "
                     "completed_at, remote_updated_at, deleted_at FROM tickets ORDER BY rowid");
  for (const char* fts : {"tickets_fts", "tickets_trigram"}) {
    for (const char* word : {"alpha", "beta", "gamma", "delta", "about"}) {
      auto found = rows_of(conn, std::string("SELECT group_concat(rowid) FROM (SELECT rowid FROM ") + fts +
                                     " WHERE " + fts + " MATCH '" + word + "' ORDER BY rowid)");
      out.push_back(std::string(fts) + " " + word + ": " + (found.empty() ? "" : found[0]));
    }
  }
  return out;
}

// A synced ticket for issue 1, and a soft-deleted one holding #6's key, on which a new
// #6 fails.
void seed(vs::sqlite::Connection& conn) {
  ASSERT_TRUE(conn.exec("INSERT INTO workspaces (id, name, slug, provider_type) VALUES ('w1', 'G', 'g', 'github');"
                        "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, "
                        "status, sync_status, deleted_at) VALUES ('old6', 'w1', 'github', 'o/r#6', 'gone-6', 'Old', "
                        "'todo', 'synced', '2026-01-01')"));
  ASSERT_TRUE(github_sync::upsert_github_issue_in_tx(conn, "w1", "o", "r", issue(1, 1, "alpha")));
}

TEST(GithubPageWrite, APageWritesWhatIssueByIssueWrites) {
  struct Case {
    const char* name;
    std::vector<GitHubIssue> page;
  };
  // In the second page issue 4 comes twice, as "gamma" and then "delta", so the later one has to
  // land on the row the earlier one has just made.
  const std::vector<Case> cases = {
      {"new and changed issues",
       {issue(1, 1, "alpha renamed", "closed"), issue(2, 2, "beta"), issue(3, 3, "gamma", "closed")}},
      {"an issue twice in the page, and one that fails",
       {issue(2, 2, "beta"), issue(4, 4, "gamma"), issue(6, 6, "fails"), issue(4, 4, "delta"), issue(1, 1, "alpha")}},
  };
  for (const auto& c : cases) {
    vs::testing::TempDb at_once_db, one_by_one_db;
    auto at_once = at_once_db.open();
    auto one_by_one = one_by_one_db.open();
    seed(at_once);
    seed(one_by_one);

    ASSERT_TRUE(at_once.exec("BEGIN IMMEDIATE"));
    github_sync::upsert_github_issue_page(at_once, "w1", "o", "r", c.page);
    ASSERT_TRUE(at_once.exec("COMMIT")) << c.name;

    ASSERT_TRUE(one_by_one.exec("BEGIN IMMEDIATE"));
    // The status is dropped because issue 6 is meant to fail here, and the issues after it must
    // still be written in the same transaction.
    for (const auto& i : c.page) (void)github_sync::upsert_github_issue_in_tx(one_by_one, "w1", "o", "r", i);
    ASSERT_TRUE(one_by_one.exec("COMMIT"));

    EXPECT_EQ(written(at_once), written(one_by_one)) << c.name;
    // Equal results would also come from both paths wrongly storing issue 6, so its absence is
    // checked separately.
    EXPECT_EQ(rows_of(at_once, "SELECT COUNT(*) FROM tickets WHERE external_id = '6'"), Rows{"0"}) << c.name;
  }
}

}  // namespace
