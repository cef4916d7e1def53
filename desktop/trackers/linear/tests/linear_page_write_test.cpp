// A page of Linear nodes written at once leaves the same tickets, comments and search
// results as the same nodes written one by one, each under its own savepoint.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/trackers/linear/linear_sync.hpp"
#include "desktop/db/core/tests/db_test_support.hpp"
#include "testing/temp_db.hpp"

namespace {

using vs::json::Value;
using Rows = std::vector<std::string>;

// The time and author are fixed, so two comments from here differ only in id and body, and a
// stored difference comes from those two alone.
Value comment(const std::string& id, const std::string& body) {
  return Value{{"id", id}, {"body", body}, {"createdAt", "2026-03-01T10:00:00.000Z"}, {"user", Value{{"name", "Lee"}}}};
}

// The state argument sets the state's type and also the closing time: "completed" fills
// completedAt with 09:00, "canceled" fills canceledAt with 08:00, and any other value leaves both
// null.
Value node(const std::string& id, const std::string& key, const std::string& title, Value comments,
           const char* state = "started") {
  return Value{{"id", id},
               {"identifier", key},
               {"title", title},
               {"description", "about " + title},
               {"priority", 2},
               {"updatedAt", "2026-03-01T10:00:00.000Z"},
               {"completedAt", std::string(state) == "completed" ? Value("2026-03-01T09:00:00.000Z") : Value()},
               {"canceledAt", std::string(state) == "canceled" ? Value("2026-03-01T08:00:00.000Z") : Value()},
               {"team", Value{{"id", "team-1"}}},
               {"state", Value{{"id", "s"}, {"name", "S"}, {"type", state}}},
               {"assignee", Value{{"id", "u-1"}, {"name", "Lee"}}},
               {"comments", Value{{"nodes", std::move(comments)}}}};
}

using dbtest::rows_of;

// Everything a page can change, without the generated ids and clock times.
Rows written(vs::sqlite::Connection& conn) {
  // Selecting the rowid makes the insertion order part of the comparison. The completed_at value
  // is reduced to 'remote', or to whether it is null, since a time taken from the clock would
  // differ between the two databases.
  Rows out = rows_of(conn,
                     "SELECT rowid, external_id, external_key, title, description, priority, status, sync_status, "
                     "custom_fields_data, CASE WHEN status = 'done' AND completed_at LIKE '2026-03-01T09%' THEN "
                     "'remote' ELSE completed_at IS NULL END, remote_updated_at, deleted_at FROM tickets ORDER BY rowid");
  for (auto& r : rows_of(conn,
                         "SELECT t.external_id, c.external_comment_id, c.author_name, c.body, c.created_at, "
                         "c.sync_status FROM comments c JOIN tickets t ON t.id = c.ticket_id ORDER BY c.rowid")) {
    out.push_back("comment " + r);
  }
  // Search results are compared as lists of rowids per word, so an index entry left from an old
  // title or a rolled-back node shows up even when the ticket rows agree.
  for (const char* fts : {"tickets_fts", "tickets_trigram"}) {
    for (const char* word : {"alpha", "beta", "gamma", "delta", "about"}) {
      auto found = rows_of(conn, std::string("SELECT group_concat(rowid) FROM (SELECT rowid FROM ") + fts +
                                     " WHERE " + fts + " MATCH '" + word + "' ORDER BY rowid)");
      out.push_back(std::string(fts) + " " + word + ": " + (found.empty() ? "" : found[0]));
    }
  }
  return out;
}

// A synced ticket for node n1, and a soft-deleted one holding key L-6, on which a new
// L-6 fails.
void seed(vs::sqlite::Connection& conn) {
  // A failed ASSERT here returns from seed alone, not from the test that called it; the failure is
  // still recorded.
  ASSERT_TRUE(conn.exec("INSERT INTO workspaces (id, name, slug, provider_type) VALUES ('w1', 'L', 'l', 'linear');"
                        "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, "
                        "status, sync_status, deleted_at) VALUES ('old6', 'w1', 'linear', 'L-6', 'gone-6', 'Old', "
                        "'todo', 'synced', '2026-01-01')"));
  ASSERT_TRUE(linear_sync::upsert_linear_issue_node_in_tx(conn, "w1",
                                                          node("n1", "L-1", "alpha", Value::array({comment("c1", "a")}))));
}

// Each case runs on two databases seeded alike: one takes the page in a single call, the other
// takes its nodes in turn, and the two dumps must be equal.
TEST(LinearPageWrite, APageWritesWhatNodeByNodeWrites) {
  struct Case {
    const char* name;
    Value page;
  };
  // In the first case n1 is already seeded, so it is an update beside two inserts, and c3 comes
  // twice within one node. In the second, n4 comes twice with n6's failure in between, so the
  // later n4 must still find the earlier one's row and end as "delta".
  const std::vector<Case> cases = {
      {"new and changed nodes",
       Value::array({node("n1", "L-1", "alpha renamed", Value::array({comment("c1", "a"), comment("c2", "b")}),
                          "completed"),
                     node("n2", "L-2", "beta", Value::array({comment("c3", "x"), comment("c3", "twice")})),
                     node("n3", "L-3", "gamma", Value::array(), "canceled")})},
      {"a node twice in the page, and one that fails",
       Value::array({node("n2", "L-2", "beta", Value::array({comment("c3", "x")})),
                     node("n4", "L-4", "gamma", Value::array({comment("c6", "one")})),
                     node("n6", "L-6", "fails", Value::array({comment("c7", "lost")})),
                     node("n4", "L-4", "delta", Value::array({comment("c6", "two"), comment("c8", "three")})),
                     node("n1", "L-1", "alpha", Value::array({comment("c1", "changed")}))})},
  };
  for (const auto& c : cases) {
    vs::testing::TempDb at_once_db, one_by_one_db;
    auto at_once = at_once_db.open();
    auto one_by_one = one_by_one_db.open();
    seed(at_once);
    seed(one_by_one);

    // The page call never begins or commits, so the transaction around it is the test's to open
    // and close.
    ASSERT_TRUE(at_once.exec("BEGIN IMMEDIATE"));
    linear_sync::upsert_linear_issue_page(at_once, "w1", c.page);
    ASSERT_TRUE(at_once.exec("COMMIT")) << c.name;

    ASSERT_TRUE(one_by_one.exec("BEGIN IMMEDIATE"));
    for (const auto& n : c.page) {
      ASSERT_TRUE(one_by_one.exec("SAVEPOINT one"));
      if (!linear_sync::upsert_linear_issue_node_in_tx(one_by_one, "w1", n)) {
        // ROLLBACK TO undoes the node's writes but leaves the savepoint open, which is why the
        // RELEASE below runs for failed and stored nodes alike.
        ASSERT_TRUE(one_by_one.exec("ROLLBACK TO one"));
      }
      ASSERT_TRUE(one_by_one.exec("RELEASE one"));
    }
    ASSERT_TRUE(one_by_one.exec("COMMIT"));

    EXPECT_EQ(written(at_once), written(one_by_one)) << c.name;
    // Equal dumps would also come from two databases that both kept n6, so its absence is checked
    // by itself. In the first case n6 is not in the page and the check holds trivially.
    EXPECT_EQ(rows_of(at_once, "SELECT COUNT(*) FROM tickets WHERE external_id = 'n6'"), Rows{"0"}) << c.name;
  }
}

}  // namespace
