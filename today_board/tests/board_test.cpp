// The Today board read: lanes, the done lane's two sources, scopes, order, and the
// statements it keeps on a connection.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <map>

#include "testing/temp_db.hpp"
#include "today_board/board.hpp"

namespace {

using today_board::Lane;

// Rows are written with plain SQL and fixed timestamps, and the day is named by the test, so the
// results do not depend on the real clock. Each test gets its own database with two local
// workspaces and no settings rows.
class Board : public ::testing::Test {
 protected:
  void SetUp() override {
    // The local day is worked out in the process's zone, so it must be fixed before a day is
    // built. tzset makes the C library read the changed variable.
    setenv("TZ", "Europe/Berlin", 1);  // UTC+1 in January: local midnight is 23:00Z
    tzset();
    db_.exec(
        "INSERT INTO workspaces (id, name, slug, provider_type) VALUES ('w1', 'One', 'one', 'local'), "
        "('w2', 'Two', 'two', 'local')");
  }
  // The zone belongs to the whole process, so it is put back to the default for whatever test runs
  // next.
  void TearDown() override {
    unsetenv("TZ");
    tzset();
  }

  // The fields marked as SQL text, and updated and deleted with them, are pasted into the
  // statement as they are: pass NULL or a literal with its own single quotes. id and ws are bare
  // text and get their quotes in ticket().
  struct T {
    std::string id;
    std::string ws = "w1";
    std::string track = "NULL";      // SQL text
    std::string completed = "NULL";  // SQL text
    std::string updated = "'2026-01-01T00:00:00.000Z'";
    std::string deleted = "NULL";
  };
  void ticket(const T& t) {
    db_.exec("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, "
             "local_track, completed_at, updated_at, deleted_at) VALUES ('" + t.id + "', '" + t.ws + "', 'local', '" +
             t.id + "', '" + t.id + "', 'Title', 'todo', " + t.track + ", " + t.completed + ", " + t.updated + ", " +
             t.deleted + ")");
  }
  // Here at and mode are bare text, unlike the fields of T. The mode is the one the clear was made
  // under and may differ from the workspace's current mode, which is what the "another mode" case
  // relies on.
  void cleared(const std::string& id, const std::string& at, const std::string& mode, bool repinned = false,
               const std::string& ws = "w1") {
    db_.exec("INSERT INTO ticket_clear_state (workspace_id, ticket_id, cleared_at, clear_mode, repinned_at) VALUES ('" +
             ws + "', '" + id + "', '" + at + "', '" + mode + "', " + (repinned ? "'2026-01-09T00:00:00.000Z'" : "NULL") +
             ")");
  }
  // An upsert, so a workspace's mode can be set repeatedly. Without a call there is no settings
  // row, and the cases expect that to act like day_boundary.
  void mode(const std::string& m, const std::string& ws = "w1") {
    db_.exec("INSERT INTO workspace_flow_settings (workspace_id, clear_persistence_mode) VALUES ('" + ws + "', '" + m +
             "') ON CONFLICT (workspace_id) DO UPDATE SET clear_persistence_mode = excluded.clear_persistence_mode");
  }

  // Opens a new connection for each call, so nothing is kept from an earlier read. Tests about
  // kept statements use read_on with one connection instead.
  std::map<Lane, std::vector<std::string>> read(const today_board::Scope& scope = today_board::Scope::every(),
                                                const char* date = "2026-01-10") {
    auto conn = db_.open();
    return read_on(conn, scope, date);
  }
  std::map<Lane, std::vector<std::string>> read_on(vs::sqlite::Connection& conn, const today_board::Scope& scope,
                                                   const char* date) {
    std::map<Lane, std::vector<std::string>> out;
    auto day = today_board::local_day_of(date);
    EXPECT_TRUE(day.has_value());
    // The item is just the ticket id, and the reader never returns none, so no row is skipped.
    // Items arrive in board order and are appended, so each vector can be compared for order as
    // well as content. A lane with no items gets no entry in the map.
    auto walked = today_board::read_board<std::string>(
        conn, scope, *day, [](const vs::sqlite::Statement& row) -> std::optional<std::string> {
          return row.text(today_board::col::id);
        },
        [&](Lane lane, std::string&& id) { out[lane].push_back(std::move(id)); });
    EXPECT_TRUE(walked.has_value()) << (walked ? "" : walked.error().message);
    return out;
  }

  vs::testing::TempDb db_;
};

using Ids = std::vector<std::string>;

TEST_F(Board, LanesHoldEveryLivePinnedTicketNewestFirst) {
  // The older ticket is inserted first, so table order would give the wrong answer and the
  // expected order must come from updated_at.
  ticket({.id = "a-old", .track = "'active'", .updated = "'2026-01-01T00:00:00.000Z'"});
  ticket({.id = "a-new", .track = "'active'", .updated = "'2026-01-05T00:00:00.000Z'"});
  ticket({.id = "s", .track = "'stuck'"});
  ticket({.id = "n-done", .track = "'next'", .completed = "'2026-01-10T09:00:00.000Z'"});  // pinned: lane only
  ticket({.id = "gone", .track = "'active'", .deleted = "'2026-01-02T00:00:00.000Z'"});
  // Lane names match by exact case. This ticket has no completion or clear either, so it appears
  // nowhere on the board.
  ticket({.id = "odd", .track = "'Active'"});  // no lane of the board
  auto board = read();
  EXPECT_EQ(board[Lane::active], (Ids{"a-new", "a-old"}));
  EXPECT_EQ(board[Lane::stuck], Ids{"s"});
  EXPECT_EQ(board[Lane::next], Ids{"n-done"});
  EXPECT_TRUE(board[Lane::done].empty());
}

// Each case holds one ticket, at most one clear and possibly a workspace mode, and says whether
// the ticket ends up in done.
TEST_F(Board, DoneTakesTheLocalDaysCompletionsAndTheKeptClears) {
  struct Case {
    const char* name;
    T ticket;
    std::optional<std::pair<std::string, std::string>> clear;  // cleared_at, clear_mode
    std::string mode;  // empty: no settings row
    bool repinned;
    bool done;
  };
  // The start of the day counts and the end does not: c1 at exactly 23:00Z on the 9th is in, c4 at
  // exactly 23:00Z on the 10th is out, and c2, a tenth of a second before the end, is in. For k2,
  // 23:30Z on the 9th is 00:30 on the 10th in Berlin, so its UTC date differs from its local one.
  // k6 was cleared within the day but under a mode the workspace no longer uses.
  const Case cases[] = {
      // Local 10 January runs from 2026-01-09T23:00Z to 2026-01-10T23:00Z.
      {"completed just after local midnight", {.id = "c1", .completed = "'2026-01-09T23:00:00.000Z'"}, {}, "", false, true},
      {"completed late, offset form", {.id = "c2", .completed = "'2026-01-10T22:59:59.9+00:00'"}, {}, "", false, true},
      {"completed the local day before", {.id = "c3", .completed = "'2026-01-09T22:59:59+00:00'"}, {}, "", false, false},
      {"completed the local day after", {.id = "c4", .completed = "'2026-01-10T23:00:00.000Z'"}, {}, "", false, false},
      {"completed today but deleted", {.id = "c5", .completed = "'2026-01-10T10:00:00Z'", .deleted = "'x'"}, {}, "", false, false},
      {"odd lane text, completed today", {.id = "c6", .track = "'Active'", .completed = "'2026-01-10T10:00:00Z'"}, {}, "", false, true},
      {"cleared today, not done", {.id = "k1"}, std::pair{"2026-01-10T08:00:00.000Z", "day_boundary"}, "", false, true},
      {"cleared in the last local hour", {.id = "k2"}, std::pair{"2026-01-09T23:30:00.000Z", "day_boundary"}, "day_boundary", false, true},
      {"cleared yesterday", {.id = "k3"}, std::pair{"2026-01-09T12:00:00.000Z", "day_boundary"}, "", false, false},
      {"until re-pinned, a week old", {.id = "k4"}, std::pair{"2026-01-03T12:00:00.000Z", "until_repin"}, "until_repin", false, true},
      {"until re-pinned, re-pinned", {.id = "k5"}, std::pair{"2026-01-03T12:00:00.000Z", "until_repin"}, "until_repin", true, false},
      {"cleared under another mode", {.id = "k6"}, std::pair{"2026-01-10T08:00:00.000Z", "day_boundary"}, "until_repin", false, false},
      {"session mode keeps nothing stored", {.id = "k7"}, std::pair{"2026-01-10T08:00:00.000Z", "day_boundary"}, "session", false, false},
      {"cleared today but pinned again", {.id = "k8", .track = "'next'"}, std::pair{"2026-01-10T08:00:00.000Z", "day_boundary"}, "", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one database, so tickets, clears and settings are emptied before each. A
    // leftover settings row would change the cases that expect none.
    db_.exec("DELETE FROM ticket_clear_state; DELETE FROM tickets; DELETE FROM workspace_flow_settings");
    ticket(c.ticket);
    if (!c.mode.empty()) mode(c.mode);
    if (c.clear) cleared(c.ticket.id, c.clear->first, c.clear->second, c.repinned);
    auto board = read();
    // The table holds only this case's ticket, so the done lane must be exactly its id or empty.
    EXPECT_EQ(board[Lane::done], c.done ? Ids{c.ticket.id} : Ids{});
  }
}

TEST_F(Board, DoneComesNewestFirstByTheLaterOfItsMoments) {
  ticket({.id = "early", .completed = "'2026-01-10T01:00:00.000Z'"});
  // This completion uses the offset form while the others end in Z, so the order has to come from
  // instants, not from comparing the stored texts.
  ticket({.id = "late", .completed = "'2026-01-10T15:00:00+00:00'"});
  ticket({.id = "cleared-after", .completed = "'2026-01-10T02:00:00.000Z'"});
  // The ticket was completed at 02:00Z and cleared at 20:00Z. The later moment counts, putting it
  // ahead of "late" at 15:00Z; by completion alone it would come second.
  cleared("cleared-after", "2026-01-10T20:00:00.000Z", "day_boundary");
  EXPECT_EQ(read()[Lane::done], (Ids{"cleared-after", "late", "early"}));
}

TEST_F(Board, ScopeNamesTheWorkspacesRead) {
  ticket({.id = "one", .ws = "w1", .track = "'active'"});
  ticket({.id = "two", .ws = "w2", .track = "'active'"});
  ticket({.id = "two-done", .ws = "w2", .completed = "'2026-01-10T10:00:00Z'"});
  ticket({.id = "two-cleared-in-w1", .ws = "w2"});
  // The clear names w1 but the ticket belongs to w2. It must count in neither workspace, so a
  // clear has to match on the workspace as well as the ticket.
  cleared("two-cleared-in-w1", "2026-01-10T10:00:00.000Z", "day_boundary", false, "w1");  // not w2's clear
  EXPECT_EQ(read()[Lane::active].size(), 2u);
  EXPECT_EQ(read(today_board::Scope::of({"w2"}))[Lane::active], Ids{"two"});
  EXPECT_EQ(read(today_board::Scope::of({"w2"}))[Lane::done], Ids{"two-done"});
  EXPECT_TRUE(read(today_board::Scope::of({"w1"}))[Lane::done].empty());
  // An empty list of ids means no workspaces, not all of them. The walk returns before running a
  // statement, so nothing is put and the map has no entries.
  EXPECT_TRUE(read(today_board::Scope::of({})).empty());
  auto conn = db_.open();
  // The overload for a single workspace must give the same done ids as a scope listing only that
  // one.
  auto ids = today_board::done_ticket_ids(conn, "w2", *today_board::local_day_of("2026-01-10"));
  ASSERT_TRUE(ids.has_value());
  EXPECT_EQ(*ids, Ids{"two-done"});
}

// A connection handed from request to request: the kept statements see each new state
// and hold no read open between reads.
TEST_F(Board, KeptStatementsSeeLaterWritesAndHoldNothingOpen) {
  // The same connection serves every read in this test; a new one for each read would have no kept
  // statements to check.
  auto conn = db_.open();
  ticket({.id = "a", .track = "'active'"});
  EXPECT_EQ(read_on(conn, today_board::Scope::every(), "2026-01-10")[Lane::active], Ids{"a"});
  // Walks every prepared statement of the connection. A statement that was stepped but not reset
  // is busy and holds its read open, which is what the reset after the walk prevents.
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn.handle(), nullptr); s; s = sqlite3_next_stmt(conn.handle(), s)) {
    EXPECT_FALSE(sqlite3_stmt_busy(s)) << sqlite3_sql(s);
  }
  EXPECT_FALSE(conn.in_transaction());
  ticket({.id = "b", .track = "'stuck'"});
  ticket({.id = "c", .completed = "'2026-01-10T10:00:00Z'"});
  // The same scope and day as the first read, so the kept statement runs again and must return the
  // rows added since.
  auto again = read_on(conn, today_board::Scope::every(), "2026-01-10");
  EXPECT_EQ(again[Lane::stuck], Ids{"b"});
  EXPECT_EQ(again[Lane::done], Ids{"c"});
  // Another scope is another statement; the first one is still there for the next read.
  EXPECT_EQ(read_on(conn, today_board::Scope::of({"w1"}), "2026-01-10")[Lane::active], Ids{"a"});
  int kept = 0;
  for (sqlite3_stmt* s = sqlite3_next_stmt(conn.handle(), nullptr); s; s = sqlite3_next_stmt(conn.handle(), s)) ++kept;
  // Three reads leave two statements: the one for all workspaces was used twice, and the one for
  // listed ids once. The count covers everything prepared on the connection, so another kept
  // statement on this path would change it.
  EXPECT_EQ(kept, 2);
}

TEST_F(Board, DaysAreLocalDates) {
  auto day = today_board::local_day_of("2026-01-10");
  ASSERT_TRUE(day.has_value());
  EXPECT_EQ(day->date, "2026-01-10");
  EXPECT_EQ(vs::time::format_db_clock(day->start), "2026-01-09T23:00:00.000Z");
  EXPECT_EQ(vs::time::format_db_clock(day->end), "2026-01-10T23:00:00.000Z");
  EXPECT_FALSE(today_board::local_day_of("10/01/2026").has_value());
  // The text has the right form but February has no 30th, so the date must be checked against the
  // calendar and not only by its pattern.
  EXPECT_FALSE(today_board::local_day_of("2026-02-30").has_value());
  vs::time::FixedClock late(vs::time::parse_rfc3339("2026-01-10T23:30:00Z")->utc);  // already the 11th in Berlin
  // 23:30Z plus one hour is 00:30 on the 11th, so the date has to be taken after converting to
  // local time; the UTC date would give the 10th.
  EXPECT_EQ(today_board::local_day(late).date, "2026-01-11");
}

}  // namespace
