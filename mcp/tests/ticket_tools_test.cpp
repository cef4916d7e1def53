// Workspace, ticket, Today-board and write tools over a real database.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "mcp/open_db.hpp"
#include "mcp/tests/fixture.hpp"
#include "platform/json/json.hpp"

namespace mcp::testing {
namespace {

using vs::time::Instant;

// The parse result is dereferenced unchecked, so the argument must be a valid RFC 3339 time; the
// tests pass literals only.
Instant at(const char* rfc3339) { return vs::time::parse_rfc3339(rfc3339)->utc; }

// Two live workspaces (w1 older) and one soft-deleted one holding a live ticket.
class TicketTools : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so these rows are the starting point of every
  // TicketTools test and no test sees another's changes. Many expected lists below depend on the
  // order of the created_at values.
  void SetUp() override {
    db.add_workspace("w1", "jira", "2025-01-01T00:00:00.000Z");
    db.add_workspace("w2", "local", "2025-01-02T00:00:00.000Z");
    db.add_workspace("gone", "jira", "2025-01-03T00:00:00.000Z");
    // The workspace is soft-deleted: its row and its ticket stay in the tables, so a query that
    // forgets to check deleted_at would still reach them.
    db.exec("UPDATE workspaces SET deleted_at = '2025-02-01T00:00:00.000Z' WHERE id = 'gone'");
    db.add_ticket({.id = "t1", .workspace_id = "w1", .key = "ABC-123", .title = "Fix login",
                   .created_at = "2025-01-05T00:00:00.000Z"});
    // The title holds "1000" and the description "100%", so the search tests can tell a literal
    // percent sign from a wildcard.
    db.add_ticket({.id = "t2", .workspace_id = "w2", .key = "VORN-1", .title = "1000 users",
                   .status = "done", .description = "scale 100% up", .created_at = "2025-01-06T00:00:00.000Z"});
    // It shares the key ABC-123 with t1 and is newer, so a lookup that picks the newest match
    // without checking the workspace would return this one.
    db.add_ticket({.id = "t3", .workspace_id = "gone", .key = "ABC-123", .title = "Orphan",
                   .created_at = "2025-01-07T00:00:00.000Z", .updated_at = "2025-03-01T00:00:00.000Z"});
  }
  McpDb db;
};

// The order of the list is kept, so comparing the result with a vector checks sorting as well as
// membership.
std::vector<std::string> ids(const Json& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item["id"].get<std::string>());
  return out;
}

TEST_F(TicketTools, WorkspacesAndActiveWorkspace) {
  Json list = db.value("list_workspaces", nullptr);
  ASSERT_EQ(ids(list), (std::vector<std::string>{"w1", "w2"}));
  // The whole object is compared, so a field added to or dropped from the answer fails here too.
  EXPECT_EQ(list[0], Json({{"created_at", "2025-01-01T00:00:00.000Z"}, {"id", "w1"}, {"name", "Workspace w1"},
                           {"provider_type", "jira"}, {"slug", "slug-w1"}}));

  EXPECT_EQ(db.value("get_active_workspace", "anything")["id"], "w1");  // no pointer: the oldest
  db.exec("UPDATE app_settings SET active_workspace_id = 'w2' WHERE id = 1");
  EXPECT_EQ(db.value("get_active_workspace", nullptr)["id"], "w2");
  // The setting still names w2, but a pointer to a deleted workspace counts for nothing and the
  // answer falls back to the oldest live one.
  db.exec("UPDATE workspaces SET deleted_at = 'x' WHERE id = 'w2'");
  EXPECT_EQ(db.value("get_active_workspace", nullptr)["id"], "w1");
}

// With no live workspace the tools answer before they look at their arguments. The malformed ones
// below would be errors otherwise: null for list_tickets is refused as soon as a live workspace
// exists, as ListTicketsFiltersScopesAndLimits shows.
TEST_F(TicketTools, NoLiveWorkspaceGivesEmptyAnswersBeforeDecoding) {
  db.exec("UPDATE workspaces SET deleted_at = 'x'");
  EXPECT_EQ(db.value("list_workspaces", nullptr), Json::array());
  EXPECT_EQ(db.value("get_active_workspace", nullptr), Json(nullptr));
  EXPECT_EQ(db.value("list_tickets", {{"limit", "bad"}}), Json::array());
  EXPECT_EQ(db.value("search_tickets", nullptr), Json::array());
  EXPECT_EQ(db.value("list_work_logs", 5), Json::array());
  // The board keeps its shape when there is nothing to show: the lane is an empty array and the
  // date is still given.
  Json board = db.value("list_today_board", nullptr);
  EXPECT_EQ(board["active"], Json::array());
  EXPECT_TRUE(board["date"].is_string());
}

TEST_F(TicketTools, ListTicketsFiltersScopesAndLimits) {
  // Without a workspace filter only live workspaces' tickets are listed, newest first.
  EXPECT_EQ(ids(db.value("list_tickets", Json::object())), (std::vector<std::string>{"t2", "t1"}));
  EXPECT_EQ(ids(db.value("list_tickets", {{"workspace_id", "w1"}})), std::vector<std::string>{"t1"});
  EXPECT_EQ(ids(db.value("list_tickets", {{"status", "done"}})), std::vector<std::string>{"t2"});
  // Status is compared exactly, and an unknown one is an empty result, not an error.
  EXPECT_EQ(db.value("list_tickets", {{"status", "Done"}}), Json::array());
  // A limit of 0 is raised to 1, so the single newest ticket, t2, comes back instead of an empty
  // list.
  EXPECT_EQ(ids(db.value("list_tickets", {{"limit", 0}})), std::vector<std::string>{"t2"});
  // Arguments may also come as an array, read by position: workspace_id, status, limit. The null
  // leaves the status filter off.
  EXPECT_EQ(ids(db.value("list_tickets", Json::array({"w2", nullptr, 10}))), std::vector<std::string>{"t2"});

  Json first = db.value("list_tickets", {{"workspace_id", "w1"}})[0];
  EXPECT_EQ(first, Json({{"assignee", nullptr}, {"created_at", "2025-01-05T00:00:00.000Z"}, {"external_key", "ABC-123"},
                         {"id", "t1"}, {"local_track", nullptr}, {"priority", nullptr}, {"provider_type", "jira"},
                         {"status", "todo"}, {"title", "Fix login"}, {"workspace_id", "w1"}}));
  // db.value gives parsed JSON, which says nothing of layout, so the raw text is read here to pin
  // the two-space indent and the first key.
  auto raw = db.call("list_tickets", {{"workspace_id", "w1"}});
  EXPECT_TRUE((*raw)["content"][0]["text"].get<std::string>().starts_with("[\n  {\n    \"assignee\": null"));

  // The id is not trimmed. The message repeats it as given, hence the two spaces before w1.
  EXPECT_EQ(db.error("list_tickets", {{"workspace_id", " w1"}}), "Workspace is not available:  w1");
  EXPECT_NE(db.error("list_tickets", {{"workspace_id", "gone"}}).find("not available"), std::string::npos);
  EXPECT_EQ(db.error("list_tickets", nullptr), "invalid type: null, expected struct ListTicketsArgs");
}

TEST_F(TicketTools, LimitIsClampedTo200) {
  for (int i = 0; i < 205; ++i) {
    db.add_ticket({.id = "bulk" + std::to_string(i), .workspace_id = "w1", .key = "B-" + std::to_string(i)});
  }
  // There are 207 live tickets here, 205 added and t1 and t2 from the fixture, so 200 shows the
  // upper clamp and not the end of the data.
  EXPECT_EQ(db.value("list_tickets", {{"limit", 500}}).size(), 200u);
  // Without a limit the page is 50 rows.
  EXPECT_EQ(db.value("list_tickets", Json::object()).size(), 50u);
  // A negative limit is raised to 1, as 0 is for list_tickets.
  EXPECT_EQ(db.value("search_tickets", {{"query", "B-"}, {"limit", -5}}).size(), 1u);
}

TEST_F(TicketTools, SearchMatchesLiterallyAndIgnoresAsciiCase) {
  EXPECT_EQ(ids(db.value("search_tickets", {{"query", "abc-12"}})), std::vector<std::string>{"t1"});
  // "%" is a literal character, not a wildcard: "100%" is in t2's description only.
  EXPECT_EQ(ids(db.value("search_tickets", {{"query", "100%"}})), std::vector<std::string>{"t2"});
  // As a LIKE pattern "100%" would match "1000 things" as well. The search before this line could
  // not show that, because t2 would be found either way.
  db.add_ticket({.id = "t4", .workspace_id = "w1", .key = "Z-1", .title = "1000 things"});
  EXPECT_EQ(ids(db.value("search_tickets", {{"query", "100%"}})), std::vector<std::string>{"t2"});
  // Unescaped, "_" would match any single character and so return every live ticket; taken
  // literally it is in none of them.
  EXPECT_EQ(db.value("search_tickets", {{"query", "_"}}), Json::array());
  // The t4 title "1000 things" in w1 matches the word too, so the workspace filter is what leaves
  // t2 alone in the answer.
  EXPECT_EQ(ids(db.value("search_tickets", {{"query", "1000"}, {"workspace_id", "w2"}, {"limit", 5}})),
            std::vector<std::string>{"t2"});
  EXPECT_EQ(db.error("search_tickets", {{"limit", 3}}), "missing field `query`");
  // The orphan of the deleted workspace is never found.
  EXPECT_EQ(ids(db.value("search_tickets", {{"query", "Orphan"}})), std::vector<std::string>{});
}

// The trigram index only finds candidates, and the walk over the newest tickets stops at
// the limit; what matches and in which order is the LIKE scan's. Every query of the table
// gives the same rows with both indexes, with the trigram index alone and with neither.
TEST_F(TicketTools, SearchGivesTheScanRowsWithOrWithoutTheTrigramIndex) {
  // The text is 343 characters: "needle " is 7, the run of x is 300 and the tail is 36. The
  // queries cut from it by substr depend on these lengths: substr(5, 120) is "e " and 118 x, which
  // matches, while substr(5, 100) + "zz" ends in letters that the text does not hold and must find
  // nothing.
  const std::string long_text = "needle " + std::string(300, 'x') + " in the middle of a long description";
  db.add_ticket({.id = "t5", .workspace_id = "w1", .key = "ABC-124", .title = "Café crème brûlée",
                 .description = "say \"hi\" to the ÉCOLE", .created_at = "2025-01-05T00:00:00.000Z"});
  db.add_ticket({.id = "t6", .workspace_id = "w2", .key = "X-1", .title = "a_b test", .description = "100% sure",
                 .created_at = "2025-01-05T00:00:00.000Z"});
  db.add_ticket({.id = "t7", .workspace_id = "w1", .key = "ÀBC-9", .title = "MiXeD CaSe Title",
                 .description = long_text, .created_at = "2025-01-04T00:00:00.000Z"});
  // Newer than t7, the live row with "needle", so if deleted rows leaked into the results this one
  // would come first.
  db.add_ticket({.id = "t8", .workspace_id = "w1", .key = "DEL-1", .title = "needle, deleted",
                 .created_at = "2025-01-09T00:00:00.000Z"});
  db.exec("UPDATE tickets SET deleted_at = '2025-02-01T00:00:00.000Z' WHERE id = 't8'");
  db.add_ticket({.id = "t9", .workspace_id = "w2", .key = "K-\\1", .title = "back\\slash and 'quote'",
                 .created_at = "2025-01-05T00:00:00.000Z"});
  // More rows holding "common" than the index is asked to narrow, with ties in created_at.
  db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3100) "
          "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, "
          "sync_status, created_at, updated_at) SELECT 'c' || i, 'w1', 'jira', 'C-' || i, 'c' || i, "
          "'common row ' || i, 'todo', 'synced', '2025-01-0' || (1 + i % 9) || 'T00:00:00.000Z', "
          "'2025-01-01T00:00:00.000Z' FROM n");
  // More rows holding "abc", "def" and "ghi" apart than the index is asked to narrow, all
  // older than the newest 1,200 tickets, beside two old rows holding "abcdefghi" and a
  // deleted one.
  db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
          "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, "
          "sync_status, created_at, updated_at) SELECT 'l' || i, 'w1', 'jira', 'L-' || i, 'l' || i, "
          "'abc then def then ghi ' || i, 'todo', 'synced', '2024-06-01T00:00:00.000Z', "
          "'2024-06-01T00:00:00.000Z' FROM n");
  db.add_ticket({.id = "t10", .workspace_id = "w1", .key = "M-1", .title = "xabcdefghiy",
                 .created_at = "2024-05-01T00:00:00.000Z"});
  // The match is in the description and in capitals, so the query "abcdefghi" has to search that
  // column and ignore ASCII case to find it.
  db.add_ticket({.id = "t11", .workspace_id = "w2", .key = "M-2", .title = "old", .description = "ABCDEFGHI",
                 .created_at = "2024-04-01T00:00:00.000Z"});
  db.add_ticket({.id = "t12", .workspace_id = "w1", .key = "M-3", .title = "abcdefghi, deleted",
                 .created_at = "2024-07-01T00:00:00.000Z"});
  // A common word of w1 that w2 holds once, in an old ticket.
  db.add_ticket({.id = "t13", .workspace_id = "w2", .key = "M-4", .title = "common row of w2",
                 .created_at = "2024-01-01T00:00:00.000Z"});
  // Both rows would otherwise rank high: t12 is newer than t10 and t11, and c3077 falls on the
  // newest day of the "common" rows (3077 % 9 = 8, so 2025-01-09), where it would be third on the
  // page.
  db.exec("UPDATE tickets SET deleted_at = '2025-02-01T00:00:00.000Z' WHERE id IN ('t12', 'c3077')");

  const std::vector<std::string> queries = {
      "", "a", "ab", "é", "ÉC", "abc", "ABC", "bc-12", "abc-123", "àbc", "ÀBC", "café", "CAFÉ", "crème", "CRÈME",
      "école", "ÉCOLE", "\"hi\"", "\"", "\"\"\"", "100%", "100", "a_b", "_b ", "%", "%%%", "needle", "NEEDLE IN",
      long_text.substr(5, 120), std::string(300, 'y'), "common", "COMMON ROW 31", "mon row 1", "ow ", "   ",
      "'; --", "\\", "k-\\", "'quote'", "rée", "Orphan", "title", "mixed case", "x* OR y", "NEAR(a b)",
      "abcdefghi", "ABCDEFGHI", "cdefgh", "abc then", "def", "xxxxxxxx", "common row of", "common row 1",
      long_text.substr(5, 100) + "zz", long_text.substr(0, 340)};
  // The order matters: found() reads the first scope, which has no workspace and the default
  // limit, and w2_scope is the index of the fifth. Insert new scopes at the end.
  const std::vector<Json> scopes = {Json::object(),
                                    Json({{"workspace_id", "w1"}, {"limit", 200}}),
                                    Json({{"limit", 3}}),
                                    Json({{"limit", 1}}),
                                    Json({{"workspace_id", "w2"}}),
                                    Json({{"workspace_id", "w2"}, {"limit", 1}})};
  // The results form one flat list, queries outside and scopes inside, so query q under scope s is
  // at q * scopes.size() + s. The failure messages below undo this with a division and a
  // remainder: with 6 scopes, entry 13 is query 2 under scope 1.
  auto run_all = [&] {
    std::vector<std::vector<std::string>> out;
    for (const auto& q : queries) {
      // The scope is copied because the query is written into it; a reference could not change the
      // const table.
      for (Json args : scopes) {
        args["query"] = q;
        out.push_back(ids(db.value("search_tickets", args)));
      }
    }
    return out;
  };
  // Without this check a renamed or missing index would go unnoticed, and the first pass would not
  // cover the walk over the newest tickets.
  ASSERT_EQ(db.count("SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_tickets_live_created_at'"), 1);
  const auto indexed = run_all();
  // The passes run on one database and only ever take an index away, so the ticket rows are the
  // same in all three and a difference can come only from how the search reads them.
  db.exec("DROP INDEX idx_tickets_live_created_at");
  const auto trigram_only = run_all();
  db.exec("DROP TRIGGER tickets_trigram_ai; DROP TRIGGER tickets_trigram_ad; DROP TRIGGER tickets_trigram_au; "
          "DROP TABLE tickets_trigram");
  const auto scanned = run_all();
  // The loop below indexes the lists side by side, so a difference in length has to stop the test
  // here.
  ASSERT_EQ(indexed.size(), scanned.size());
  for (size_t i = 0; i < indexed.size(); ++i) {
    EXPECT_EQ(indexed[i], scanned[i]) << "query \"" << queries[i / scopes.size()] << "\", scope "
                                      << scopes[i % scopes.size()].dump();
    EXPECT_EQ(trigram_only[i], scanned[i]) << "query \"" << queries[i / scopes.size()] << "\", scope "
                                           << scopes[i % scopes.size()].dump();
  }

  // The text must be one of the queries, letter for letter. For any other, std::find gives the end
  // of the list and the computed index lies past the results.
  auto found = [&](const std::string& q) { return indexed[(std::find(queries.begin(), queries.end(), q) -
                                                           queries.begin()) * scopes.size()]; };
  // Both tickets were created at the same moment, so the later insert, t5, comes first. The orphan
  // t3 has a matching key and stays out.
  EXPECT_EQ(found("bc-12"), (std::vector<std::string>{"t5", "t1"}));
  EXPECT_EQ(found("CRÈME"), std::vector<std::string>{});  // outside ASCII the case must agree
  EXPECT_EQ(found("ÉCOLE"), std::vector<std::string>{"t5"});
  EXPECT_EQ(found("\"hi\""), std::vector<std::string>{"t5"});
  // The words must stand next to each other: in t7 "needle" and "in" are 300 letters apart,
  // although the trigrams of both are present.
  EXPECT_EQ(found("NEEDLE IN"), std::vector<std::string>{});
  EXPECT_EQ(found("needle"), std::vector<std::string>{"t7"});
  EXPECT_EQ(found("COMMON ROW 31").size(), 12u);  // 31, 310-319, 3100
  // A common word's page: the newest 50 of the 3,100, newest day first, later rowid first on a tie.
  const auto common = found("common");
  ASSERT_EQ(common.size(), 50u);
  // The day is 1 + i % 9, so the 9th holds the rows with i % 9 = 8. The largest such number up to
  // 3100 is 3095 (9 * 343 + 8), and the next is nine lower, 3086.
  EXPECT_EQ(common.front(), "c3095");
  EXPECT_EQ(common[1], "c3086");
  EXPECT_EQ(std::find(common.begin(), common.end(), "c3077"), common.end());  // deleted
  // The 300 rows with "abc then def then ghi" hold parts of the query but not the whole, so they
  // must drop out after the index has proposed them. t10 is a month newer than t11.
  EXPECT_EQ(found("abcdefghi"), (std::vector<std::string>{"t10", "t11"}));
  EXPECT_EQ(found("cdefgh"), (std::vector<std::string>{"t10", "t11"}));
  EXPECT_EQ(found("xxxxxxxx"), std::vector<std::string>{"t7"});
  EXPECT_EQ(found(long_text.substr(0, 340)), std::vector<std::string>{"t7"});
  // The one match of w2, far older than the newest tickets.
  const size_t w2_scope = 4;
  EXPECT_EQ(indexed[(std::find(queries.begin(), queries.end(), "common row of") - queries.begin()) * scopes.size() +
                    w2_scope],
            std::vector<std::string>{"t13"});
}

// One connection kept from search to search, as the server keeps it: each search sees what
// another connection wrote since the last one, by every way the search reads.
TEST_F(TicketTools, SearchesOnAKeptConnectionSeeOtherWriters) {
  db.exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300) "
          "INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, "
          "sync_status, created_at, updated_at) SELECT 'c' || i, 'w1', 'jira', 'C-' || i, 'c' || i, "
          "'common row ' || i, 'todo', 'synced', '2025-01-02T00:00:00.000Z', '2025-01-02T00:00:00.000Z' FROM n");
  // It stays open across all the searches below, while the writes go through db. Anything the
  // search remembers between calls on this connection must therefore notice outside changes.
  auto conn = open_db(db.db.path());
  ASSERT_TRUE(conn);
  // A failed call is reported and then treated as an empty list, so the message of the tool
  // reaches the test output.
  auto search = [&](const Json& args) {
    auto r = execute_tool(*conn, "search_tickets", args, db.env);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    if (!r) return std::vector<std::string>{};
    auto parsed = vs::json::parse((*r)["content"][0]["text"].get_ref<const std::string&>());
    return parsed ? ids(Json(*parsed)) : std::vector<std::string>{};
  };
  // Each entry is meant to send the search down a different path. The label in `what` also becomes
  // part of a ticket id and is spliced into SQL below, so it must not contain a single quote.
  const struct {
    const char* what;
    Json args;
  } reads[] = {{"few candidates", {{"query", "zebra crossing"}}},
               {"the newest tickets", {{"query", "common row"}, {"limit", 1}}},
               // "com" and "row" in every ticket, "comXrow" in none
               {"candidates after a short walk", {{"query", "comXrow"}}},
               {"the candidates of a small workspace", {{"query", "common row"}, {"workspace_id", "w2"}}}};
  int added = 0;
  for (const auto& read : reads) {
    SCOPED_TRACE(read.what);
    const std::string id = std::string("new-") + read.what;
    // The title starts with the query itself, so the new ticket is certain to match, even for
    // "comXrow", which nothing matched before.
    const std::string title = read.args["query"].get<std::string>() + " (new)";
    const std::string workspace = read.args.value("workspace_id", std::string("w1"));
    auto before = search(read.args);
    EXPECT_EQ(std::find(before.begin(), before.end(), id), before.end());
    // A created_at in 2026 is later than that of any other ticket, so the new row must come first,
    // even on the page with a limit of 1.
    db.add_ticket({.id = id, .workspace_id = workspace, .key = "N-" + std::to_string(++added),
                   .title = title, .created_at = "2026-01-01T00:00:00.000Z"});
    EXPECT_EQ(search(read.args).front(), id);
    db.exec("UPDATE tickets SET deleted_at = '2026-02-01T00:00:00.000Z' WHERE id = '" + id + "'");
    // After the soft delete the answer must be exactly the earlier one, in the same order. This
    // also leaves the next entry with the live rows it expects.
    EXPECT_EQ(search(read.args), before);
  }
  // A workspace added meanwhile is allowed at the next search.
  db.add_workspace("w3", "jira", "2025-01-03T00:00:00.000Z");
  db.add_ticket({.id = "z1", .workspace_id = "w3", .key = "Z-1", .title = "zebra crossing"});
  EXPECT_EQ(search({{"query", "zebra crossing"}, {"workspace_id", "w3"}}), std::vector<std::string>{"z1"});
}

TEST_F(TicketTools, GetTicketByIdOrKey) {
  // The two arguments name different tickets, which shows that ticket_id wins when both are given.
  Json t = db.value("get_ticket", {{"ticket_id", "t1"}, {"external_key", "VORN-1"}});
  EXPECT_EQ(t["id"], "t1");
  // The full ticket has 17 fields, against the 10 that list_tickets gives for each row.
  EXPECT_EQ(t.size(), 17u);
  // An id that matches nothing gives null; the key is not tried as a second chance.
  EXPECT_EQ(db.value("get_ticket", {{"ticket_id", "nope"}, {"external_key", "VORN-1"}}), Json(nullptr));
  EXPECT_EQ(db.value("get_ticket", {{"external_key", "vorn-1"}})["id"], "t2");
  // Case is ignored in a key but spaces are not, so the trailing one makes this a different key.
  EXPECT_EQ(db.value("get_ticket", {{"external_key", "VORN-1 "}}), Json(nullptr));
  // The newer ABC-123 lives in a deleted workspace: the live one is found.
  EXPECT_EQ(db.value("get_ticket", {{"external_key", "abc-123"}})["id"], "t1");
  EXPECT_EQ(db.value("get_ticket", {{"external_key", "abc-123"}, {"workspace_id", "w1"}})["id"], "t1");
  // A ticket that exists in a deleted workspace is an error, unlike an unknown id, which gives
  // null.
  EXPECT_NE(db.error("get_ticket", {{"ticket_id", "t3"}}).find("not available"), std::string::npos);
  EXPECT_EQ(db.error("get_ticket", Json::object()), "Must specify either ticket_id or external_key");
}

// The board's day is the C library's local date in every form TZ takes.
TEST_F(TicketTools, TodayBoardDateFollowsEveryTzForm) {
  // At 10:30 UTC the day differs at both ends of the range: 14 hours ahead it is 00:30 on the 8th,
  // and 11 hours behind it is 23:30 on the 6th. In the POSIX forms of the table the sign is
  // reversed, so "<+14>-14" lies ahead of UTC.
  db.clock.set(at("2026-03-07T10:30:00+00:00"));
  const std::pair<const char*, const char*> cases[] = {
      {"UTC", "2026-03-07"},
      {"Pacific/Kiritimati", "2026-03-08"},
      {":Pacific/Kiritimati", "2026-03-08"},
      {"/usr/share/zoneinfo/Pacific/Pago_Pago", "2026-03-06"},
      {"<+14>-14", "2026-03-08"},
      {"<-11>11", "2026-03-06"},
  };
  for (const auto& [tz, date] : cases) {
    setenv("TZ", tz, 1);
    // The C library need not notice a changed TZ by itself, so tzset follows each setenv.
    tzset();
    EXPECT_EQ(db.value("list_today_board", nullptr)["date"], date) << tz;
  }
  // TZ belongs to the whole process, so it is removed again before other tests in this program
  // run.
  unsetenv("TZ");
  tzset();
}

TEST_F(TicketTools, TodayBoardLanesAndDoneToday) {
  setenv("TZ", "Etc/GMT-2", 1);  // two hours ahead of UTC
  tzset();
  db.clock.set(at("2026-03-07T10:00:00+00:00"));  // 12:00 local
  // The track date is a week old and the ticket is still listed: a lane shows what is in it,
  // whatever day it was put there.
  db.add_ticket({.id = "a1", .workspace_id = "w1", .key = "L-1", .local_track = "active",
                 .local_track_date = "2026-02-28", .updated_at = "2026-03-01T00:00:00.000Z"});
  db.add_ticket({.id = "s1", .workspace_id = "w1", .key = "L-2", .local_track = "stuck",
                 .updated_at = "2026-03-01T00:00:00.000Z"});
  db.add_ticket({.id = "s2", .workspace_id = "w2", .key = "L-3", .local_track = "stuck",
                 .updated_at = "2026-03-02T00:00:00.000Z"});
  // Completed today and still on a track: it belongs in the "next" lane and must not appear a
  // second time under "done".
  db.add_ticket({.id = "n1", .workspace_id = "w1", .key = "L-4", .status = "done", .local_track = "next",
                 .completed_at = "2026-03-07T09:00:00.000Z"});
  // Local day 2026-03-07 runs from 2026-03-06T22:00Z to 2026-03-07T22:00Z.
  db.add_ticket({.id = "d1", .workspace_id = "w1", .key = "D-1", .status = "done",
                 .completed_at = "2026-03-06T23:30:00.000Z"});
  // Half a second before local midnight, with a fraction and an offset written differently from
  // the other rows, so the bounds must hold for mixed time formats.
  db.add_ticket({.id = "d2", .workspace_id = "w2", .key = "D-2", .status = "done",
                 .completed_at = "2026-03-07T21:59:59.5+00:00"});
  db.add_ticket({.id = "d3", .workspace_id = "w1", .key = "D-3", .status = "done",
                 .completed_at = "2026-03-06T21:00:00+00:00"});  // yesterday locally
  // This is exactly local midnight of the 8th, so it shows that the end of the day is exclusive.
  db.add_ticket({.id = "d4", .workspace_id = "w1", .key = "D-4", .status = "done",
                 .completed_at = "2026-03-07T22:00:00.000Z"});  // tomorrow locally
  db.add_ticket({.id = "x1", .workspace_id = "w1", .key = "X-1", .local_track = "active"});
  db.exec("UPDATE tickets SET deleted_at = 'x' WHERE id = 'x1'");

  Json board = db.value("list_today_board", nullptr);
  EXPECT_EQ(board["date"], "2026-03-07");
  EXPECT_EQ(ids(board["active"]), std::vector<std::string>{"a1"});
  // The stuck lane is ordered by latest update, and "done" below by latest completion.
  EXPECT_EQ(ids(board["stuck"]), (std::vector<std::string>{"s2", "s1"}));
  EXPECT_EQ(ids(board["next"]), std::vector<std::string>{"n1"});
  EXPECT_EQ(ids(board["done"]), (std::vector<std::string>{"d2", "d1"}));
  Json item = board["active"][0];
  EXPECT_EQ(item.size(), 9u);
  EXPECT_TRUE(item.contains("local_track_note"));
  EXPECT_FALSE(item.contains("local_track_date"));

  EXPECT_EQ(ids(db.value("list_today_board", {{"workspace_id", "w2"}})["stuck"]), std::vector<std::string>{"s2"});
  // A blank workspace_id, or one that is not a string as in the next check, counts as no filter,
  // so the tickets of both workspaces appear.
  EXPECT_EQ(ids(db.value("list_today_board", {{"workspace_id", "   "}})["stuck"]).size(), 2u);
  EXPECT_EQ(ids(db.value("list_today_board", {{"workspace_id", 42}})["stuck"]).size(), 2u);
  // Once there is something besides spaces the id is taken as it stands, so "w2 " is refused, not
  // trimmed.
  EXPECT_NE(db.error("list_today_board", {{"workspace_id", "w2 "}}).find("not available"), std::string::npos);

  // The order of the keys can be seen only in the text that was sent, not in the parsed value.
  auto raw = db.call("list_today_board", Json::object());
  std::string text = (*raw)["content"][0]["text"].get<std::string>();
  EXPECT_LT(text.find("\"active\""), text.find("\"date\""));
  EXPECT_LT(text.find("\"next\""), text.find("\"stuck\""));
  unsetenv("TZ");
  tzset();
}

TEST_F(TicketTools, UpdateStatusSetsCompletionQueuesPushAndWritesOneLedgerRow) {
  db.clock.set(at("2025-03-04T05:06:07.089+00:00"));
  // The status is trimmed before it is stored and echoed, so the answer, the row and the ledger
  // all hold "done".
  Json r = db.value("update_ticket_status", {{"ticket_id", "t1"}, {"status", "  done "}});
  EXPECT_EQ(r, Json({{"previous_status", "todo"}, {"status", "done"}, {"success", true}, {"ticket_id", "t1"},
                     {"title", "Fix login"}}));
  EXPECT_EQ(db.text("SELECT completed_at FROM tickets WHERE id = 't1'"), "2025-03-04T05:06:07.089+00:00");
  EXPECT_EQ(db.text("SELECT sync_status FROM tickets WHERE id = 't1'"), "pending_push");
  EXPECT_EQ(db.text("SELECT payload_json FROM ticket_events WHERE ticket_id = 't1'"),
            R"({"next_status":"done","previous_status":"todo"})");
  EXPECT_EQ(db.text("SELECT workspace_id || '|' || event_type FROM ticket_events"), "w1|ticket.updated");
  EXPECT_EQ(db.text("SELECT length(id) FROM ticket_events"), "24");

  // done -> done keeps the completion time; done -> todo clears it; a new title is trimmed.
  db.clock.set(at("2025-04-01T00:00:00+00:00"));
  db.value("update_ticket_status", {{"ticket_id", "t1"}, {"status", "done"}, {"title", "   "}});
  EXPECT_EQ(db.text("SELECT completed_at FROM tickets WHERE id = 't1'"), "2025-03-04T05:06:07.089+00:00");
  r = db.value("update_ticket_status", {{"ticket_id", "t1"}, {"status", "todo"}, {"title", " New title "}});
  EXPECT_EQ(r["title"], "New title");
  // nullopt stands for SQL NULL here: reopening the ticket removes the completion time.
  EXPECT_EQ(db.text("SELECT completed_at FROM tickets WHERE id = 't1'"), std::nullopt);
  // Three calls, three rows: the done -> done update is recorded too, although the status did not
  // change.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM ticket_events"), 3);
}

TEST_F(TicketTools, UpdateStatusRefusalsChangeNothing) {
  // Both arguments are bad, and the answer shows the order of the checks: the status comes before
  // the ticket lookup.
  EXPECT_EQ(db.error("update_ticket_status", {{"ticket_id", "nope"}, {"status", " "}}), "status is required");
  EXPECT_EQ(db.error("update_ticket_status", {{"ticket_id", "nope"}, {"status", "todo"}}), "Ticket not found");
  EXPECT_NE(db.error("update_ticket_status", {{"ticket_id", "t3"}, {"status", "todo"}}).find("not available"),
            std::string::npos);
  // Unlike a blank status, an unknown one is refused by the database, and the text of its
  // constraint error reaches the caller.
  EXPECT_NE(db.error("update_ticket_status", {{"ticket_id", "t1"}, {"status", "Done"}}).find("CHECK constraint"),
            std::string::npos);
  EXPECT_EQ(db.error("update_ticket_status", {{"ticket_id", "t1"}}), "missing field `status`");
  // The refusals above must leave both the ticket and the ledger untouched, including the one that
  // failed inside the database.
  EXPECT_EQ(db.text("SELECT status || '|' || sync_status FROM tickets WHERE id = 't1'"), "todo|synced");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM ticket_events"), 0);
}

TEST_F(TicketTools, TrackMovesKeepStatusAndStampTheFirstDate) {
  setenv("TZ", "UTC", 1);
  tzset();
  db.clock.set(at("2026-03-07T10:00:00+00:00"));
  // A state other than the default shows that track moves leave sync_status alone; a status update
  // would have set pending_push.
  db.exec("UPDATE tickets SET sync_status = 'conflict' WHERE id = 't1'");
  // The track is trimmed and put in lower case, while the note is only trimmed.
  Json r = db.value("update_ticket_track", {{"ticket_id", "t1"}, {"track", " Next "}, {"note", " blocked "}});
  EXPECT_EQ(r, Json({{"local_track", "next"}, {"local_track_date", "2026-03-07"}, {"local_track_note", "blocked"},
                     {"previous_track", nullptr}, {"success", true}, {"ticket_id", "t1"}}));
  db.clock.set(at("2026-03-08T10:00:00+00:00"));
  r = db.value("update_ticket_track", {{"ticket_id", "t1"}, {"track", "active"}});
  // The clock is a day further, but a move from one lane to another keeps the date on which the
  // ticket first got a track.
  EXPECT_EQ(r["local_track_date"], "2026-03-07");
  // Leaving the note out clears the one stored before; it is not carried over.
  EXPECT_EQ(r["local_track_note"], nullptr);
  EXPECT_EQ(db.text("SELECT status || '|' || sync_status FROM tickets WHERE id = 't1'"), "todo|conflict");

  // A null track takes the ticket off the board and clears its date, yet a note given in the same
  // call is still saved.
  r = db.value("update_ticket_track", {{"ticket_id", "t1"}, {"track", nullptr}, {"note", "kept"}});
  EXPECT_EQ(r["local_track"], nullptr);
  EXPECT_EQ(r["local_track_date"], nullptr);
  EXPECT_EQ(db.text("SELECT local_track_note FROM tickets WHERE id = 't1'"), "kept");
  EXPECT_EQ(db.text("SELECT group_concat(payload_json, ';') FROM (SELECT payload_json FROM ticket_events "
                    "WHERE event_type = 'ticket.track_updated' ORDER BY rowid)"),
            R"({"next_track":"next","previous_track":null};{"next_track":"active","previous_track":"next"};)"
            R"({"next_track":null,"previous_track":"active"})");

  // The track is checked before the ticket is looked up, so the unknown id is not what gets
  // reported.
  EXPECT_EQ(db.error("update_ticket_track", {{"ticket_id", "nope"}, {"track", "later"}}),
            "track must be 'active', 'stuck', 'next', or null");
  // A missing track is read like null and passes the check, so here the lookup is what fails.
  EXPECT_EQ(db.error("update_ticket_track", {{"ticket_id", "nope"}}), "Ticket not found");
  unsetenv("TZ");
  tzset();
}

TEST_F(TicketTools, BusyDatabaseFailsWritesWithItsOwnTextAndRollsBack) {
  auto holder = db.db.open();
  // BEGIN IMMEDIATE takes the write lock at once without changing anything, so the update on the
  // other connection has to wait and then give up.
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE"));
  auto conn = open_db(db.db.path());
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->set_busy_timeout(50));  // keep the test short; the server waits 5 s
  auto r = execute_tool(*conn, "update_ticket_status", Json({{"ticket_id", "t1"}, {"status", "done"}}), db.env);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message.find("locked"), std::string::npos) << r.error().message;
  // The lock has to go before the last call, which repeats the same update and succeeds, showing
  // that the lock was the sole reason for the failure.
  ASSERT_TRUE(holder.exec("ROLLBACK"));
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM ticket_events"), 0);
  EXPECT_TRUE(db.call("update_ticket_status", {{"ticket_id", "t1"}, {"status", "done"}}));
}

}  // namespace
}  // namespace mcp::testing
