// The read routes on real databases: Today board, search, workspaces, issue detail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>

#include "desktop/raycast_bridge/routes.hpp"
#include "desktop/raycast_bridge/tests/bridge_fixture.hpp"
#include "platform/json/json.hpp"
#include "platform/time/time.hpp"

namespace {

using namespace raycast_bridge;
using vs::json::Value;

// Calls the read route handlers directly on a test database, with no server, token or enabled
// check in between. Each test inserts workspaces and tickets through BridgeDb, runs a handler on a
// connection and compares the JSON, often as exact text because member order and written nulls
// matter to it. body_of turns a result into JSON for the checks; on an error it records a failure
// and returns null, so the test goes on. Tests that expect an error look at the result itself.
Value body_of(const RouteResult& r) {
  EXPECT_TRUE(r.has_value());
  if (!r) return nullptr;
  EXPECT_EQ(r->content_type, "application/json");
  return vs::json::parse(r->body).value();
}

// Keeps the order of the list, so comparing the result checks the sorting as well as the
// membership.
std::vector<std::string> ids(const Value& list) {
  std::vector<std::string> out;
  for (const auto& item : list) out.push_back(item["id"].get<std::string>());
  return out;
}

// Runs the body with TZ set, then puts the old zone back.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    // Copied into a string before setenv, which may invalidate the pointer that getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // Makes the C library take up the new TZ for its local time conversions.
    tzset();
  }
  // As a destructor this also runs when a failed ASSERT leaves the test early, so later tests in
  // the process do not inherit the zone.
  ~ZoneGuard() {
    if (old_) setenv("TZ", old_->c_str(), 1); else unsetenv("TZ");
    tzset();
  }
 private:
  // Empty means that TZ was not set at all, which is restored by unsetting it and not by setting
  // it to "".
  std::optional<std::string> old_;
};

// An offset in the text is resolved to UTC: 10:00+09:00 becomes 01:00Z.
vs::time::Instant at(const char* rfc3339) { return vs::time::parse_rfc3339(rfc3339).value().utc; }

// Tokyo is UTC+9, so the local day 2026-03-10 runs from 2026-03-09T15:00Z up to, but not
// including, 2026-03-10T15:00Z. Comparing the date part of the stored text would get "start"
// wrong.
TEST(TodayRoute, DoneLaneIsTheLocalDayAsInstantsAroundMidnightInAZoneAheadOfUtc) {
  ZoneGuard zone("Asia/Tokyo");
  raycast_bridge::testing::BridgeDb t;
  t.workspace("W1", "One");
  struct Case {
    const char* id;
    const char* completed_at;
    bool done;
  };
  // Both spellings of UTC occur, Z and +00:00, with and without milliseconds, so the bounds have
  // to be compared as instants and not as text. A date without a time, or text that is no time,
  // never counts as done today.
  const Case cases[] = {
      {"start", "2026-03-09T15:00:00.000Z", true},         // local midnight, inclusive
      {"before", "2026-03-09T14:59:59.999Z", false},       // the evening before
      {"late", "2026-03-10T14:59:59+00:00", true},         // 23:59:59 local
      {"end", "2026-03-10T15:00:00+00:00", false},         // next local midnight, exclusive
      {"utc-morning", "2026-03-10T00:30:00.000Z", true},
      {"bare-date", "2026-03-10", false},
      {"garbage", "soon", false},
  };
  for (const Case& c : cases) t.ticket(c.id, "W1", c.id, std::string("completed_at = '") + c.completed_at + "'");
  // A canceled ticket with a completion time today belongs in the done lane as well.
  t.ticket("canceled", "W1", "c", "status = 'canceled', completed_at = '2026-03-10T01:00:00.000Z'");
  // A local track wins over completion: this ticket was finished today but shows only under
  // "stuck".
  t.ticket("pinned", "W1", "p", "status = 'done', local_track = 'stuck', completed_at = '2026-03-10T01:00:00.000Z'");

  // The clock stands at 01:00Z, yet "late" at 14:59:59Z is expected in the lane: the whole local
  // day counts, not just the part before now.
  vs::time::FixedClock clock(at("2026-03-10T10:00:00+09:00"));
  Value board = body_of(routes::today_handler(t.conn, {}, clock));
  EXPECT_EQ(board["date"], "2026-03-10");
  // Newest completion first.
  EXPECT_EQ(ids(board["done"]), (std::vector<std::string>{"late", "canceled", "utc-morning", "start"}));
  EXPECT_EQ(ids(board["stuck"]), std::vector<std::string>{"pinned"});
  // Collects the member names as they stand in the reply, so the comparison also fixes their
  // order.
  std::vector<std::string> keys;
  for (auto it = board.begin(); it != board.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"active", "stuck", "next", "done", "date"}));
}

TEST(TodayRoute, LanesInOrderNullsWrittenAndTheFilterTrimmed) {
  raycast_bridge::testing::BridgeDb t;
  t.workspace("W1", "One");
  t.workspace("W2", "Two");
  // Inserted before the newer ticket, so the expected order cannot come from insertion order.
  t.ticket("a-old", "W1", "A old", "local_track = 'active', updated_at = '2026-01-01T00:00:00.000Z'");
  t.ticket("a-new", "W1", "A new", "local_track = 'active', updated_at = '2026-01-02T00:00:00.000Z'");
  t.ticket("n", "W2", "N", "local_track = 'next', priority = 'High', local_track_note = 'after lunch'");
  t.ticket("gone", "W1", "G", "local_track = 'active', deleted_at = '2026-01-03T00:00:00.000Z'");
  t.ticket("plain", "W1", "P");

  Value all = body_of(routes::today_handler(t.conn, {}));
  EXPECT_EQ(ids(all["active"]), (std::vector<std::string>{"a-new", "a-old"}));
  EXPECT_EQ(ids(all["next"]), std::vector<std::string>{"n"});
  // The exact text shows that a missing assignee is written as null and not left out.
  EXPECT_EQ(vs::json::dump(all["next"][0]),
            R"({"id":"n","workspaceId":"W2","providerType":"local","externalKey":"KEY-n","title":"N","status":"backlog",)"
            R"("priority":"High","assigneeDisplayName":null,"localTrackNote":"after lunch"})");
  for (const char* blank : {"", "  "}) {
    // A blank workspace filter counts as no filter, so both active tickets come back.
    EXPECT_EQ(ids(body_of(routes::today_handler(t.conn, {std::string(blank)}))["active"]).size(), 2u);
  }
  Value w2 = body_of(routes::today_handler(t.conn, {std::string(" W2 ")}));
  EXPECT_TRUE(w2["active"].empty());
  EXPECT_EQ(ids(w2["next"]), std::vector<std::string>{"n"});
  // An unknown workspace gives a normal reply with empty lanes, not an error.
  Value none = body_of(routes::today_handler(t.conn, {std::string("nobody")}));
  for (const char* lane : {"active", "stuck", "next", "done"}) EXPECT_TRUE(none[lane].empty()) << lane;
}

// The two bad titles fail in different ways: x'41' is stored as a blob and not as text, while the
// cast gives a text value whose byte ff is not valid UTF-8. The readable ticket must still be
// returned.
TEST(TodayRoute, AnUnreadableRowIsSkipped) {
  raycast_bridge::testing::BridgeDb t;
  t.workspace("W1", "One");
  t.ticket("ok", "W1", "fine", "local_track = 'active'");
  t.ticket("blob", "W1", "x", "local_track = 'active', title = x'41'");
  t.ticket("bad-utf8", "W1", "x", "local_track = 'active', title = CAST(x'ff' AS TEXT)");
  EXPECT_EQ(ids(body_of(routes::today_handler(t.conn, {}))["active"]), std::vector<std::string>{"ok"});
}

// A connection's kept reply is given again only while the board is as it was: after each
// change below (which does change the board) the reply is that of a fresh read.
TEST(TodayRoute, AKeptReplyFollowsEveryChangeOfTheBoard) {
  raycast_bridge::testing::BridgeDb t;
  t.workspace("W1", "One");
  t.workspace("W2", "Two");
  t.ticket("a", "W1", "A", "local_track = 'active'");
  t.ticket("b", "W2", "B");
  t.ticket("c", "W1", "C");
  // This connection is the one used with the memo. fresh_conn reads without a memo and gives the
  // reference reply.
  auto reader = t.db.open();
  auto fresh_conn = t.db.open();
  vs::time::FixedClock clock(at("2026-03-10T10:00:00Z"));
  routes::TodayMemo memo;
  routes::TodayQuery query;
  // The lambdas capture by reference, so steps that advance the clock or change the query affect
  // both reads alike.
  auto memo_read = [&] { return routes::today_handler(reader, query, clock, &memo).value().body; };
  auto fresh_read = [&] { return routes::today_handler(fresh_conn, query, clock).value().body; };
  struct Step {
    const char* name;
    std::function<void()> change;
  };
  // The steps run in order on the same data and build on each other. They cover a commit from
  // elsewhere, a write on the reading connection itself, the passing of the day with no write at
  // all, and a changed filter; a memo that watched only for commits by others would miss the last
  // three kinds.
  const Step steps[] = {
      {"another connection commits", [&] { t.exec("UPDATE tickets SET local_track = 'stuck' WHERE id = 'b'"); }},
      {"the reading connection itself writes",
       [&] { ASSERT_TRUE(reader.exec("UPDATE tickets SET title = 'A2' WHERE id = 'a'")); }},
      {"a completion today", [&] { t.exec("UPDATE tickets SET completed_at = '2026-03-10T09:00:00.000Z' WHERE id = 'c'"); }},
      {"the next day", [&] { clock.advance(std::chrono::hours(24)); }},
      {"another workspace asked for", [&] { query.workspace_id = "W2"; }},
      {"all workspaces again", [&] { query.workspace_id.reset(); }},
  };
  // The first read fills the memo.
  std::string before = memo_read();
  EXPECT_EQ(before, fresh_read());
  EXPECT_EQ(memo_read(), before);  // unchanged: the kept reply
  for (const Step& step : steps) {
    step.change();
    const std::string expected = fresh_read();
    // Guards the test itself: if a step left the board unchanged, a stale reply would pass
    // unnoticed.
    EXPECT_NE(expected, before) << step.name << ": the change does not show on the board";
    EXPECT_EQ(memo_read(), expected) << step.name;
    before = expected;
  }
}

TEST(SearchRoute, BuildsPrefixPhrasesWithoutSyntaxCharacters) {
  struct Case {
    const char* text;
    const char* match;
  };
  for (const Case& c : {Case{"fix login", R"("fix"* "login"*)"}, Case{"status:done", R"("statusdone"*)"},
                        Case{"\"", R"(""*)"}, Case{"  a\u3000b  ", R"("a"* "b"*)"}, Case{"", ""},
                        Case{"(x*) {y} 'z' c++ ^d", R"("x"* "y"* "z"* "c++"* "^d"*)"},
                        Case{"naïve-über", R"("naïve-über"*)"}}) {
    EXPECT_EQ(routes::build_fts_query(c.text), c.match) << c.text;
  }
}

TEST(SearchRoute, FullTextRecentListLimitsAndDeletedTickets) {
  raycast_bridge::testing::BridgeDb t;
  t.workspace("W1", "One");
  t.workspace("W2", "Two");
  t.ticket("t1", "W1", "Fix login page", "updated_at = '2026-01-01T00:00:00.000Z'");
  t.ticket("t2", "W2", "Login timeout", "updated_at = '2026-01-03T00:00:00.000Z'");
  t.ticket("t3", "W1", "Unrelated", "updated_at = '2026-01-02T00:00:00.000Z', issue_type = 'Bug'");
  t.ticket("t4", "W1", "Login removed");
  // Marked as deleted only after it was inserted with a matching title, so the search has to leave
  // it out by its current state.
  t.exec("UPDATE tickets SET deleted_at = '2026-01-05' WHERE id = 't4'");

  // "log" matches as a prefix, so both "login" and "Login" are found.
  Value hits = body_of(routes::search_handler(t.conn, {std::string("log"), std::nullopt, std::nullopt}));
  auto found = ids(hits);
  // Sorted because the order by rank is not what is checked here.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"t1", "t2"}));
  for (const auto& h : hits) EXPECT_TRUE(h["rank"].is_number_float());
  EXPECT_EQ(ids(body_of(routes::search_handler(t.conn, {std::string("login"), std::string(" W2 "), std::nullopt}))),
            std::vector<std::string>{"t2"});
  // A lone quote is not blank: it builds an empty phrase that matches nothing, and does not fall
  // back to the recent list.
  EXPECT_TRUE(body_of(routes::search_handler(t.conn, {std::string("\""), std::nullopt, std::nullopt})).empty());

  // Blank text gives the recent list, latest update first: 3, 2, then 1 January.
  Value recent = body_of(routes::search_handler(t.conn, {std::string("  "), std::nullopt, std::nullopt}));
  EXPECT_EQ(ids(recent), (std::vector<std::string>{"t2", "t3", "t1"}));
  EXPECT_EQ(recent[1]["issueType"], "Bug");
  // The recent list has no full-text rank but still writes a floating-point 0.0, so the member
  // keeps its type.
  EXPECT_EQ(vs::json::dump(recent[0]["rank"]), "0.0");
  EXPECT_EQ(ids(body_of(routes::search_handler(t.conn, {std::nullopt, std::nullopt, 1u}))).size(), 1u);
  // A limit of 0 is taken literally and does not mean the default of 25.
  EXPECT_TRUE(body_of(routes::search_handler(t.conn, {std::nullopt, std::nullopt, 0u})).empty());
}

TEST(SearchRoute, LimitIsCappedAtOneHundredAndTwentyFiveByDefault) {
  raycast_bridge::testing::BridgeDb t;
  t.workspace("W1", "One");
  // 130 tickets exceed both the default of 25 and the cap of 100, so neither count can come from
  // running out of rows.
  for (int i = 0; i < 130; ++i) t.ticket("t" + std::to_string(i), "W1", "Same words here");
  EXPECT_EQ(body_of(routes::search_handler(t.conn, {})).size(), 25u);
  EXPECT_EQ(body_of(routes::search_handler(t.conn, {std::nullopt, std::nullopt, 1000u})).size(), 100u);
  // The cap is checked on the full-text search too, not only on the recent list above.
  EXPECT_EQ(body_of(routes::search_handler(t.conn, {std::string("same"), std::nullopt, 1000u})).size(), 100u);
}

TEST(ReadRoutes, AnEngineErrorWhileSteppingIsInternalNotACutList) {
  raycast_bridge::testing::BridgeDb t;
  t.workspace("W1", "One");
  t.ticket("good", "W1", "fine");
  t.ticket("bad", "W1", "breaks");
  // A view whose one row raises an error when it is computed.
  t.exec("DROP TRIGGER IF EXISTS tickets_fts_ai; DROP TRIGGER IF EXISTS tickets_fts_ad;"
         "DROP TRIGGER IF EXISTS tickets_fts_au; ALTER TABLE tickets RENAME TO tickets_base;"
         "CREATE VIEW tickets AS SELECT id, workspace_id, provider_type, external_key, external_id,"
         " CASE WHEN id = 'bad' THEN json('{') ELSE title END AS title, description, status, priority, issue_type,"
         " assignee_display_name, local_track, local_track_note, completed_at, sync_status, updated_at, deleted_at"
         " FROM tickets_base");
  // Without search text the recent list reads the title of each row, and for "bad" the view calls
  // json('{'), which is malformed and makes the step fail.
  auto r = routes::search_handler(t.conn, {});
  // A loop that took the failed step for the end of the rows would return a shortened list as a
  // success.
  ASSERT_FALSE(r);
  EXPECT_EQ(status_of(r.error()), 500);
  // The client gets a fixed text with nothing of the engine's message.
  EXPECT_EQ(error_body(r.error()), R"({"error":"internal_error"})");
}

// Names sort by byte value, so capitals come before small letters: Alpha, Zed, beta. An order that
// ignored case would put beta before Zed.
TEST(WorkspacesRoute, ByteOrderActiveMarkAndDeletedLeftOut) {
  raycast_bridge::testing::BridgeDb t;
  t.workspace("w-beta", "beta");
  t.workspace("w-alpha", "Alpha");
  t.workspace("w-zed", "Zed");
  t.workspace("w-gone", "Gone");
  t.exec("UPDATE workspaces SET deleted_at = '2026-01-01' WHERE id = 'w-gone'");
  t.exec("UPDATE app_settings SET active_workspace_id = 'w-zed'");
  Value list = body_of(routes::workspaces_handler(t.conn));
  EXPECT_EQ(vs::json::dump(list),
            R"([{"id":"w-alpha","name":"Alpha","providerType":"local","isActive":false},)"
            R"({"id":"w-zed","name":"Zed","providerType":"local","isActive":true},)"
            R"({"id":"w-beta","name":"beta","providerType":"local","isActive":false}])");
  // The values are SQL literals, with their quotes where needed, so that NULL can be set by the
  // same statement. An active id that points to a deleted workspace marks none of the others.
  for (const char* active : {"'w-gone'", "NULL"}) {
    t.exec(std::string("UPDATE app_settings SET active_workspace_id = ") + active);
    for (const auto& w : body_of(routes::workspaces_handler(t.conn))) EXPECT_EQ(w["isActive"], false) << active;
  }
}

TEST(IssueDetailRoute, TicketWithCommentsAndLiveWorkLogs) {
  raycast_bridge::testing::BridgeDb t;
  // The workspace's provider differs from the ticket's on purpose, to show which of the two the
  // reply uses.
  t.workspace("W1", "One", "jira");
  t.ticket("T1", "W1", "Title", "description = 'Desc', updated_at = '2026-02-01T00:00:00.000Z'");
  // Inserted out of order, and with one comment whose fields are NULL where the others have
  // values.
  t.exec("INSERT INTO comments (id, ticket_id, author_name, body, created_at) VALUES"
         " ('c2', 'T1', 'Ann', 'second', '2026-02-02'), ('c0', 'T1', NULL, NULL, NULL),"
         " ('c1', 'T1', 'Bob', 'first', '2026-02-01')");
  t.exec("INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds, comment) VALUES"
         " ('w1', 'T1', '2026-02-01T09:00:00+00:00', 600, NULL), ('w2', 'T1', '2026-02-03T09:00:00+00:00', 60, 'x')");
  // Its start is later than the others', so if it were not left out it would head the list.
  t.exec("INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds, deleted_at) VALUES"
         " ('w-del', 'T1', '2026-02-04', 5, '2026-02-05')");
  Value d = body_of(routes::issue_detail_handler(t.conn, "T1"));
  EXPECT_EQ(d["providerType"], "local");  // the ticket's own column
  EXPECT_EQ(d["description"], "Desc");
  EXPECT_EQ(d["priority"], nullptr);
  EXPECT_EQ(d["syncStatus"], "pending_push");
  // Comments run oldest first; the one without a creation time comes before them all, as SQLite
  // sorts NULL first in ascending order.
  EXPECT_EQ(ids(d["comments"]), (std::vector<std::string>{"c0", "c1", "c2"}));
  EXPECT_EQ(vs::json::dump(d["comments"][0]), R"({"id":"c0","authorName":null,"body":null,"createdAt":null})");
  // Work logs run the other way, latest start first.
  EXPECT_EQ(ids(d["worklogs"]), (std::vector<std::string>{"w2", "w1"}));
  EXPECT_EQ(vs::json::dump(d["worklogs"][1]),
            R"({"id":"w1","startedAt":"2026-02-01T09:00:00+00:00","timeSpentSeconds":600,"comment":null})");
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "workspaceId", "providerType", "externalKey", "externalId", "title",
                                            "description", "status", "priority", "issueType", "assigneeDisplayName",
                                            "localTrack", "localTrackNote", "syncStatus", "updatedAt", "comments",
                                            "worklogs"}));
  t.ticket("T2", "W1", "Bare");
  Value bare = body_of(routes::issue_detail_handler(t.conn, "T2"));
  // With no comments or work logs the lists are still there as empty arrays, neither null nor left
  // out.
  EXPECT_TRUE(bare["comments"].is_array() && bare["comments"].empty());
  EXPECT_TRUE(bare["worklogs"].is_array() && bare["worklogs"].empty());
}

TEST(IssueDetailRoute, OnlyALiveTicketByItsExactLocalId) {
  raycast_bridge::testing::BridgeDb t;
  t.workspace("W1", "One");
  t.ticket("T1", "W1", "Title");
  t.ticket("T2", "W1", "Gone", "deleted_at = '2026-01-01'");
  // In turn: the external key, the id in another case, the id with a leading space, a deleted
  // ticket and an empty id. Unlike the workspace filters, the id is not trimmed.
  for (const char* id : {"KEY-T1", "t1", " T1", "T2", ""}) {
    auto r = routes::issue_detail_handler(t.conn, id);
    // Fatal because the next line reads the error, which exists only if the call failed.
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(status_of(r.error()), 404) << id;
  }
}

}  // namespace
