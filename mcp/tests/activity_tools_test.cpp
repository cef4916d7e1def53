// Comments and work logs.
#include <gtest/gtest.h>

#include "mcp/tests/fixture.hpp"

namespace mcp::testing {
namespace {

// Seeds one live Jira workspace, one live Linear workspace and one marked deleted, each holding a
// single ticket: tj, tl and tg. The tests pick a ticket to choose the situation: tj and tl differ
// by provider, and tg exists but its workspace is gone.
class ActivityTools : public ::testing::Test {
 protected:
  void SetUp() override {
    db.add_workspace("wj", "jira", "2025-01-01T00:00:00.000Z");
    db.add_workspace("wl", "linear", "2025-01-02T00:00:00.000Z");
    db.add_workspace("gone", "jira", "2025-01-03T00:00:00.000Z");
    // The value 'x' is no timestamp. The tests below expect tg to be refused on this mark, so a
    // non-null deleted_at is enough to count as deleted.
    db.exec("UPDATE workspaces SET deleted_at = 'x' WHERE id = 'gone'");
    db.add_ticket({.id = "tj", .workspace_id = "wj", .key = "J-1"});
    db.add_ticket({.id = "tl", .workspace_id = "wl", .key = "L-1"});
    db.add_ticket({.id = "tg", .workspace_id = "gone", .key = "G-1"});
    // Pins the clock, so a work log added without started_at gets a start the test can compare
    // exactly. The parse result is dereferenced unchecked, which holds because the literal is
    // valid RFC 3339.
    db.clock.set(vs::time::parse_rfc3339("2025-03-04T12:00:00+00:00")->utc);
  }
  McpDb db;
};

TEST_F(ActivityTools, AddCommentStoresATrimmedPendingCommentWithItsLedgerRow) {
  // Line feeds and spaces surround the text on both sides, while the space inside "Looks good" has
  // to survive the trim.
  Json r = db.value("add_comment", {{"ticket_id", "tl"}, {"comment_text", "\n\n  Looks good  \n"}});
  ASSERT_TRUE(r["success"].get<bool>());
  std::string id = r["comment_id"];
  EXPECT_EQ(id.size(), 24u);
  // In SQL, joining with || gives NULL as soon as one operand is NULL, so this match also proves
  // that body, author and sync status are all set. The trailing 1 is the result of the IS NULL
  // test on the external id.
  EXPECT_EQ(db.text("SELECT body || '|' || author_name || '|' || sync_status || '|' || "
                    "(external_comment_id IS NULL) FROM comments"),
            "Looks good|Me|pending_push|1");
  // The ledger payload must carry the same id that the tool returned, which ties the event to the
  // stored comment.
  EXPECT_EQ(db.text("SELECT payload_json FROM ticket_events WHERE event_type = 'ticket.comment_added'"),
            R"({"comment_id":")" + id + "\"}");

  // Both arguments are bad here, and the body error wins, so the text is checked before the ticket
  // is looked up. The next call has a good body and gets as far as the ticket error.
  EXPECT_EQ(db.error("add_comment", {{"ticket_id", "nope"}, {"comment_text", " \n "}}), "Comment body cannot be empty");
  EXPECT_EQ(db.error("add_comment", {{"ticket_id", "nope"}, {"comment_text", "x"}}), "Ticket not found");
  // A ticket in a deleted workspace is told apart from an unknown one. The match is on part of the
  // message, so the rest of its wording may change without breaking this test.
  EXPECT_NE(db.error("add_comment", {{"ticket_id", "tg"}, {"comment_text", "x"}}).find("not available"),
            std::string::npos);
  // Both counts still stand at the one successful call, so the three refusals wrote neither a
  // comment nor a ledger row.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM comments"), 1);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM ticket_events"), 1);
}

TEST_F(ActivityTools, ListCommentsOldestFirstWithNullsAsNull) {
  // The rows go in out of order on purpose. Ascending by created_at they come back as c0, c1, c2,
  // because SQLite sorts NULL before every other value.
  db.exec("INSERT INTO comments (id, ticket_id, author_name, body, created_at, sync_status) VALUES "
          "('c2', 'tj', 'Ann', 'second', '2025-01-02T00:00:00Z', 'synced'), "
          "('c1', 'tj', 'Bob', 'first', '2025-01-01T00:00:00Z', NULL), "
          "('c0', 'tj', NULL, NULL, NULL, 'synced')");
  Json list = db.value("list_ticket_comments", {{"ticket_id", "tj"}});
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], "c0");
  // Comparing the whole object pins the set of keys too: a NULL column must appear as a key
  // holding null, and a key added to the answer fails here.
  EXPECT_EQ(list[1], Json({{"author_name", "Bob"}, {"body", "first"}, {"created_at", "2025-01-01T00:00:00Z"},
                           {"external_comment_id", nullptr}, {"id", "c1"}, {"sync_status", nullptr},
                           {"ticket_id", "tj"}}));
  // A known ticket without comments answers with an empty array, not with null or an error.
  EXPECT_EQ(db.value("list_ticket_comments", {{"ticket_id", "tl"}}), Json::array());
  EXPECT_EQ(db.error("list_ticket_comments", Json::object()), "missing field `ticket_id`");
}

// Jira comments come back from the pull as the tracker's document; the tool answers with
// their words and leaves every other stored body as it is.
TEST_F(ActivityTools, ListCommentsReadsJiraDocumentsAsText) {
  struct Case {
    const char* name;
    std::string stored;
    std::string text;
  };
  // Opens a paragraph node and stops just before its content array, so each use has to supply the
  // array and the closing brace of the node.
  const std::string p = R"({"type":"paragraph","content":)";
  // In the raw strings \n stays a backslash and an n, which JSON decodes to a line feed; in the
  // expected texts it is the line feed itself. Blocks are parted by a blank line, heading level 9
  // is held at six marks, and a list with order 3 numbers its items 3 and 4. The check after the
  // loop reads the row of the last case, so a case appended here changes what it must expect.
  const std::vector<Case> cases = {
      {"one paragraph with a line break in its text",
       R"({"type":"doc","version":1,"content":[{"type":"paragraph","content":[{"type":"text","text":"Line one\nLine two"}]}]})",
       "Line one\nLine two"},
      {"paragraphs apart, hard break, mention, emoji, link text, inline card",
       R"({"type":"doc","version":1,"content":[)" + p +
           R"([{"type":"text","text":"Hi "},{"type":"mention","attrs":{"id":"a1","text":"@Dana"}},)"
           R"({"type":"text","text":" "},{"type":"emoji","attrs":{"shortName":":smile:"}},{"type":"hardBreak"},)"
           R"({"type":"text","text":"see ","marks":[]},{"type":"text","text":"docs","marks":[{"type":"link","attrs":{"href":"https://x.test"}}]}]},)" +
           p + R"([{"type":"inlineCard","attrs":{"url":"https://y.test/1"}}]}]})",
       "Hi @Dana :smile:\nsee docs\n\nhttps://y.test/1"},
      {"marks, lists, heading and code block",
       R"({"type":"doc","content":[{"type":"heading","attrs":{"level":9},"content":[{"type":"text","text":"Plan"}]},)"
       R"({"type":"bulletList","content":[{"type":"listItem","content":[)" + p +
           R"([{"type":"text","text":"run","marks":[{"type":"code"},{"type":"strong"}]}]}]}]},)"
           R"({"type":"orderedList","attrs":{"order":3},"content":[{"type":"listItem","content":[)" + p +
           R"([{"type":"text","text":"first"}]}]},{"type":"listItem","content":[)" + p +
           R"([{"type":"text","text":"next","marks":[{"type":"em"}]}]}]}]},)"
           R"({"type":"codeBlock","content":[{"type":"text","text":"make test"}]}]})",
       "###### Plan\n\n- **`run`**\n\n3. first\n4. _next_\n\n```\nmake test\n```"},
      {"unknown nodes keep their text children; nodes without text give nothing",
       R"({"type":"doc","content":[{"type":"panel","content":[{"type":"mystery","content":[{"type":"text","text":"kept"}]}]},)"
       R"({"type":"text"},{"type":"text","text":7},"loose",null]})",
       "kept"},
      {"an empty document", R"({"type":"doc","version":1,"content":[]})", ""},
      {"plain text", "  just words\n", "  just words\n"},
      {"JSON that is not a document", R"({"type":"paragraph","content":[]})", R"({"type":"paragraph","content":[]})"},
      {"a brace that is not JSON", "{not json", "{not json"},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Leaves one row per pass, so list[0] is the row of the current case.
    db.exec("DELETE FROM comments");
    auto conn = db.db.open();
    // The body is bound as a parameter, so quotes and backslashes in the JSON reach the table
    // unchanged.
    ASSERT_TRUE(conn.execute("INSERT INTO comments (id, ticket_id, body, created_at) VALUES (?1, 'tj', ?2, 'x')",
                             "c" + std::to_string(n++), c.stored));
    Json list = db.value("list_ticket_comments", {{"ticket_id", "tj"}});
    ASSERT_EQ(list.size(), 1u) << c.name;
    EXPECT_EQ(list[0]["body"], c.text) << c.name;
  }
  // The stored row is only read.
  EXPECT_EQ(db.text("SELECT body FROM comments"), "{not json");
}

TEST_F(ActivityTools, AddWorkLogValidatesAndPicksTheSyncStateByProvider) {
  struct Case {
    Json args;
    std::string error;
  };
  // The unknown ticket in most rows shows the order of checks: duration first, then started_at,
  // then the ticket. With 0 seconds and ticket "nope" the duration error comes back, and the
  // ticket error appears once the other values are good. Unlike add_comment, a ticket in a deleted
  // workspace gets the same text as an unknown one. A fractional duration fails on its type.
  const std::vector<Case> refused = {
      {{{"ticket_id", "nope"}, {"time_spent_seconds", 0}}, "Work log duration must be > 0 and <= 86400 seconds"},
      {{{"ticket_id", "nope"}, {"time_spent_seconds", -5}}, "Work log duration must be > 0 and <= 86400 seconds"},
      {{{"ticket_id", "nope"}, {"time_spent_seconds", 86401}}, "Work log duration must be > 0 and <= 86400 seconds"},
      {{{"ticket_id", "nope"}, {"time_spent_seconds", 60}, {"started_at", " "}}, "started_at must be valid RFC3339"},
      {{{"ticket_id", "nope"}, {"time_spent_seconds", 60}, {"started_at", "yesterday"}},
       "started_at must be valid RFC3339"},
      {{{"ticket_id", "nope"}, {"time_spent_seconds", 60}}, "Ticket or workspace not found"},
      {{{"ticket_id", "tg"}, {"time_spent_seconds", 60}}, "Ticket or workspace not found"},
      {{{"ticket_id", "tj"}, {"time_spent_seconds", 1.5}}, "invalid type: floating point `1.5`, expected i64"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args.dump());
    EXPECT_EQ(db.error("add_work_log", c.args), c.error);
  }
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM work_logs"), 0);

  // 86400 is the largest duration allowed, one below the refused 86401. The start is trimmed and
  // converted to UTC, so 05:00 at +02:00 is stored as 03:00, and a blank comment is stored as
  // NULL.
  Json r = db.value("add_work_log", {{"ticket_id", "tj"}, {"time_spent_seconds", 86400},
                                     {"started_at", " 2025-03-04T05:00:00+02:00 "}, {"comment", "  "}});
  EXPECT_EQ(r["sync_status"], "pending_push");
  EXPECT_EQ(db.text("SELECT started_at || '|' || (comment IS NULL) FROM work_logs"), "2025-03-04T03:00:00+00:00|1");
  // The payload is compared as text, so the order of its keys matters as well as their values. The
  // query needs no filter because this is the first event written in the test.
  EXPECT_EQ(db.text("SELECT payload_json FROM ticket_events"),
            R"({"sync_status":"pending_push","time_spent_seconds":86400,"work_log_id":")" +
                r["work_log_id"].get<std::string>() + "\"}");

  // One second is the smallest duration allowed. A log on the Linear ticket is marked synced at
  // once, while the Jira one above waits to be pushed. With no started_at given, the start is the
  // pinned clock time.
  r = db.value("add_work_log", {{"ticket_id", "tl"}, {"time_spent_seconds", 1}, {"comment", " did it "}});
  EXPECT_EQ(r["sync_status"], "synced");
  EXPECT_EQ(db.text("SELECT started_at || '|' || comment FROM work_logs WHERE ticket_id = 'tl'"),
            "2025-03-04T12:00:00+00:00|did it");
}

TEST_F(ActivityTools, AddWorkLogRefusesStartsOutsideTheSupportedYears) {
  struct Case {
    const char* started;
    const char* stored;  // nullptr: refused
  };
  // Every string is well-formed, so the refusals come from the range and share the error text for
  // bad syntax. The lower limit lies after 1677-09-21T00:00:00Z and no later than the start of
  // 1678; the upper one lies between the end of 2261 and 2262-04-12.
  const Case cases[] = {
      {"0000-01-01T00:00:00Z", nullptr},
      {"0001-01-01T00:00:00Z", nullptr},
      {"0202-05-01T10:00:00Z", nullptr},
      {"1600-01-01T00:00:00Z", nullptr},
      {"1677-09-21T00:00:00Z", nullptr},
      {"2262-04-12T00:00:00Z", nullptr},
      {"9999-12-31T23:59:59Z", nullptr},
      {"1678-01-01T00:00:00Z", "1678-01-01T00:00:00+00:00"},
      {"2261-12-31T23:59:59Z", "2261-12-31T23:59:59+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.started);
    // Clears the row of an earlier accepted case, so the zero count and the single-row query below
    // both speak of this case alone.
    db.exec("DELETE FROM work_logs");
    Json args = {{"ticket_id", "tj"}, {"time_spent_seconds", 60}, {"started_at", c.started}};
    if (c.stored == nullptr) {
      EXPECT_EQ(db.error("add_work_log", args), "started_at must be valid RFC3339");
      EXPECT_EQ(db.count("SELECT COUNT(*) FROM work_logs"), 0);
    } else {
      db.value("add_work_log", args);
      EXPECT_EQ(db.text("SELECT started_at FROM work_logs"), c.stored);
    }
  }
}

TEST_F(ActivityTools, ListWorkLogsPerTicketAndAcrossLiveTickets) {
  db.add_ticket({.id = "td", .workspace_id = "wj", .key = "J-2"});
  // l1, l3 and l2 are live, in rising order of date. The other three are newer and each is hidden
  // for a different reason: l4 by its deleted ticket, l5 by its deleted workspace, l6 by its own
  // deletion mark.
  db.exec("INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds, created_at) VALUES "
          "('l1', 'tj', '2025-01-01T00:00:00+00:00', 60, '2025-01-01T00:00:00.000Z'), "
          "('l2', 'tl', '2025-01-03T00:00:00+00:00', 120, '2025-01-03T00:00:00.000Z'), "
          "('l3', 'tj', '2025-01-02T00:00:00+00:00', 30, '2025-01-02T00:00:00.000Z'), "
          "('l4', 'td', '2025-01-04T00:00:00+00:00', 30, '2025-01-04T00:00:00.000Z'), "
          "('l5', 'tg', '2025-01-05T00:00:00+00:00', 30, '2025-01-05T00:00:00.000Z'), "
          "('l6', 'tj', '2025-01-06T00:00:00+00:00', 30, '2025-01-06T00:00:00.000Z')");
  db.exec("UPDATE work_logs SET deleted_at = 'x' WHERE id = 'l6'");
  db.exec("UPDATE tickets SET deleted_at = 'x' WHERE id = 'td'");

  auto ids = [](const Json& list) {
    std::vector<std::string> out;
    for (const auto& i : list) out.push_back(i["id"]);
    return out;
  };
  // Newest first: l2 is from January 3, l3 from January 2 and l1 from January 1.
  EXPECT_EQ(ids(db.value("list_work_logs", Json::object())), (std::vector<std::string>{"l2", "l3", "l1"}));
  // l6 is the newest log of tj but is deleted, so getting l3 under a limit of 1 shows that deleted
  // rows are dropped before the limit applies.
  EXPECT_EQ(ids(db.value("list_work_logs", {{"ticket_id", "tj"}, {"limit", 1}})), std::vector<std::string>{"l3"});
  Json row = db.value("list_work_logs", {{"ticket_id", "tl"}})[0];
  EXPECT_EQ(row, Json({{"comment", nullptr}, {"created_at", "2025-01-03T00:00:00.000Z"}, {"id", "l2"},
                       {"started_at", "2025-01-03T00:00:00+00:00"}, {"ticket_id", "tl"}, {"time_spent_seconds", 120}}));
  // An empty ticket_id is looked up like another id and fails; it does not mean "all tickets" as
  // leaving the field out does.
  EXPECT_EQ(db.error("list_work_logs", {{"ticket_id", ""}}), "Ticket not found");
  // Naming a ticket of a deleted workspace is an error, whereas the listing across tickets leaves
  // its logs out silently.
  EXPECT_NE(db.error("list_work_logs", {{"ticket_id", "tg"}}).find("not available"), std::string::npos);
}

}  // namespace
}  // namespace mcp::testing
