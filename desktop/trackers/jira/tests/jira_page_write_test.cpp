// A page of search results written at once leaves the same tickets, comments and search
// results as the same documents written one by one, each under its own savepoint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/trackers/jira/jira_sync.hpp"
#include "desktop/db/core/tests/db_test_support.hpp"
#include "testing/temp_db.hpp"

namespace {

using vs::json::Value;
using Rows = std::vector<std::string>;

// Builds a one-paragraph document, the shape Jira gives descriptions and comment bodies in.
Value adf(const std::string& text) {
  return Value{{"type", "doc"},
               {"version", 1},
               {"content", Value::array({Value{{"type", "paragraph"},
                                               {"content", Value::array({Value{{"type", "text"}, {"text", text}}})}}})}};
}

// Author and time are the same for every comment, so only id and text can make two of them differ.
Value comment(const std::string& id, const std::string& body) {
  return Value{{"id", id},
               {"author", Value{{"displayName", "Dana"}}},
               {"body", adf(body)},
               {"created", "2026-03-01T10:00:00.000+0000"}};
}

// The "updated" time is fixed too. A changed title, status or comment therefore has to be noticed
// by its content, since the remote time never moves.
Value issue(const std::string& id, const std::string& key, const std::string& summary, Value comments,
            const char* status = "To Do") {
  return Value{{"id", id},
               {"key", key},
               {"fields",
                Value{{"summary", summary},
                      {"status", Value{{"name", status}}},
                      {"updated", "2026-03-01T10:00:00.000+0000"},
                      {"description", adf("about " + summary)},
                      {"assignee", Value{{"accountId", "acc"}, {"displayName", "Dana"}}},
                      {"comment", Value{{"comments", std::move(comments)}}}}}};
}

using dbtest::rows_of;

// Everything the page can change, without the generated ids and clock times.
Rows written(vs::sqlite::Connection& conn) {
  // Row ids are included and set the order, so both ways of writing must also insert in the same
  // sequence. completed_at is a clock time and is compared only as set or not set.
  Rows out = rows_of(conn,
                     "SELECT rowid, external_id, external_key, title, description, status, sync_status, "
                     "assignee_account_id, custom_fields_data, remote_updated_at, completed_at IS NULL, deleted_at "
                     "FROM tickets ORDER BY rowid");
  for (auto& r : rows_of(conn,
                         "SELECT c.rowid, t.external_id, c.external_comment_id, c.author_name, c.body, c.created_at, "
                         "c.sync_status FROM comments c JOIN tickets t ON t.id = c.ticket_id ORDER BY c.rowid")) {
    out.push_back("comment " + r);
  }
  // The search tables are queried through MATCH instead of read, which shows stale entries: after
  // a rename or a rollback, a word of the old title must no longer find the row.
  for (const char* fts : {"tickets_fts", "tickets_trigram"}) {
    for (const char* word : {"alpha", "beta", "gamma", "delta", "E-4", "about"}) {
      // The inner quotes make each word a phrase; without them the hyphen in E-4 would be read as
      // query syntax. The matching row ids are joined into one line for each word.
      auto found = rows_of(conn, std::string("SELECT group_concat(rowid) FROM (SELECT rowid FROM ") + fts +
                                     " WHERE " + fts + " MATCH '\"" + word + "\"' ORDER BY rowid)");
      out.push_back(std::string(fts) + " " + word + ": " + (found.empty() ? "" : found[0]));
    }
  }
  return out;
}

// Both files start alike: a synced ticket with one comment, and a soft-deleted ticket
// holding key E-6, on which a new E-6 fails.
void seed(vs::sqlite::Connection& conn, const jira_api::JiraConfig& config) {
  ASSERT_TRUE(conn.exec("INSERT INTO workspaces (id, name, slug, provider_type) VALUES ('w1', 'J', 'j', 'jira');"
                        "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, "
                        "status, sync_status, deleted_at) VALUES ('old6', 'w1', 'jira', 'E-6', 'gone-6', 'Old', "
                        "'todo', 'synced', '2026-01-01')"));
  // The upsert never commits, so the seed brings its own transaction.
  ASSERT_TRUE(conn.exec("BEGIN"));
  ASSERT_TRUE(jira_sync::upsert_jira_issue_from_search_doc(
      conn, "w1", issue("101", "E-1", "alpha", Value::array({comment("c1", "first")})), config));
  ASSERT_TRUE(conn.exec("COMMIT"));
}

TEST(JiraPageWrite, APageWritesWhatIssueByIssueWrites) {
  struct Case {
    const char* name;
    Value page;
  };
  // The first page has four documents and leaves four live tickets. The second has five: 104 comes
  // twice and 106 fails on the key E-6, which leaves 101, 102 and 104. Its repeated 104 must end
  // with title "delta", comment c6 as "two" and c8 added, and comment c7 of the failed issue must
  // not survive.
  const std::vector<Case> cases = {
      {"new and changed issues",
       Value::array({issue("101", "E-1", "alpha renamed", Value::array({comment("c1", "first"), comment("c2", "more")}),
                           "Done"),
                     issue("102", "E-2", "beta", Value::array({comment("c3", "x"), comment("c4", "y")})),
                     issue("103", "E-3", "gamma", Value::array()),
                     // One comment twice in a document: the later copy's text wins.
                     issue("105", "E-5", "delta", Value::array({comment("c5", "old"), comment("c5", "new")}))})},
      {"an issue twice in the page, and one that fails",
       Value::array({issue("102", "E-2", "beta", Value::array({comment("c3", "x")})),
                     issue("104", "E-4", "gamma", Value::array({comment("c6", "one")})),
                     issue("106", "E-6", "fails", Value::array({comment("c7", "lost")})),
                     issue("104", "E-4", "delta", Value::array({comment("c6", "two"), comment("c8", "three")})),
                     issue("101", "E-1", "alpha", Value::array({comment("c1", "changed")}))})},
  };
  const jira_api::JiraConfig config;
  for (const auto& c : cases) {
    // Two separate databases from the same seed, so that row ids can be compared directly.
    vs::testing::TempDb at_once_db, one_by_one_db;
    auto at_once = at_once_db.open();
    auto one_by_one = one_by_one_db.open();
    seed(at_once, config);
    seed(one_by_one, config);

    ASSERT_TRUE(at_once.exec("BEGIN IMMEDIATE"));
    jira_sync::upsert_issue_page(at_once, "w1", c.page, config);
    ASSERT_TRUE(at_once.exec("COMMIT")) << c.name;

    ASSERT_TRUE(one_by_one.exec("BEGIN IMMEDIATE"));
    // The reference way: each document has a savepoint, and a failure undoes whatever that
    // document had already written. ROLLBACK TO leaves the savepoint open, so RELEASE follows on
    // both paths.
    for (const auto& doc : c.page) {
      ASSERT_TRUE(one_by_one.exec("SAVEPOINT one"));
      if (!jira_sync::upsert_jira_issue_from_search_doc(one_by_one, "w1", doc, config)) {
        ASSERT_TRUE(one_by_one.exec("ROLLBACK TO one"));
      }
      ASSERT_TRUE(one_by_one.exec("RELEASE one"));
    }
    ASSERT_TRUE(one_by_one.exec("COMMIT"));

    // The one-by-one result is the expected side; the page write is held against it.
    const Rows expected = written(one_by_one);
    EXPECT_EQ(written(at_once), expected) << c.name;
    // The failing issue wrote nothing, the others are all there.
    EXPECT_EQ(rows_of(at_once, "SELECT COUNT(*) FROM tickets WHERE external_id = '106'"), Rows{"0"}) << c.name;
    // The size tells the cases apart: four documents give four live tickets, five give three. The
    // soft-deleted E-6 is not counted.
    EXPECT_EQ(rows_of(at_once, "SELECT COUNT(*) FROM tickets WHERE deleted_at IS NULL"),
              Rows{std::to_string(c.page.size() == 4 ? 4 : 3)})
        << c.name;
  }
}

// A second pass over the same page writes nothing and keeps every row.
TEST(JiraPageWrite, AnUnchangedPageChangesNothing) {
  const jira_api::JiraConfig config;
  vs::testing::TempDb db;
  auto conn = db.open();
  seed(conn, config);
  // Issue 101 equals the seeded one, while 102 is new, so the first pass still inserts.
  const Value page = Value::array({issue("101", "E-1", "alpha", Value::array({comment("c1", "first")})),
                                   issue("102", "E-2", "beta", Value::array({comment("c3", "x")}))});
  for (int pass = 0; pass < 2; ++pass) {
    ASSERT_TRUE(conn.exec("BEGIN IMMEDIATE"));
    jira_sync::upsert_issue_page(conn, "w1", page, config);
    ASSERT_TRUE(conn.exec("COMMIT"));
  }
  // All columns are compared this time, clock times included. Even a write of equal values would
  // show through a moved sync time. touch_unchanged keeps its default of false, which is what
  // leaves the last sync alone.
  const Rows after_two = rows_of(conn, "SELECT * FROM tickets ORDER BY rowid");
  const Rows comments_after_two = rows_of(conn, "SELECT * FROM comments ORDER BY rowid");
  ASSERT_TRUE(conn.exec("BEGIN IMMEDIATE"));
  jira_sync::upsert_issue_page(conn, "w1", page, config);
  ASSERT_TRUE(conn.exec("COMMIT"));
  EXPECT_EQ(rows_of(conn, "SELECT * FROM tickets ORDER BY rowid"), after_two);
  EXPECT_EQ(rows_of(conn, "SELECT * FROM comments ORDER BY rowid"), comments_after_two);
  // c1 from the seed and c3 from the page, each once after three passes.
  EXPECT_EQ(comments_after_two.size(), 2u);
}

}  // namespace
