// One database, one day: the Today board the window builds from its commands (the ticket
// list and the done ids, laid out as the page lays them out) and the board of the MCP
// tool list_today_board hold the same tickets in the same lanes.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "desktop/db/core/connection.hpp"
#include "desktop/db/standups/standup_periods.hpp"
#include "desktop/db/tickets/tickets.hpp"
#include "desktop/db/tickets/today.hpp"
#include "mcp/tools/frame.hpp"
#include "platform/json/json.hpp"
#include "testing/temp_db.hpp"
#include "today_board/board.hpp"

namespace {

using Lanes = std::map<std::string, std::set<std::string>>;  // lane -> ticket keys

// The page's layout of a ticket list: a lane by local_track, else the done lane when listed.
Lanes lay_out(const std::vector<tickets::TicketRow>& rows, const std::vector<std::string>& done_ids) {
  // All four lanes are created up front, so a lane without tickets is still a key. The boards are
  // compared with map equality, which would otherwise tell an empty lane from an absent one.
  Lanes out{{"active", {}}, {"stuck", {}}, {"next", {}}, {"done", {}}};
  const std::set<std::string> done(done_ids.begin(), done_ids.end());
  for (const auto& t : rows) {
    // A ticket with no track becomes the empty string, which matches none of the three lanes and
    // falls through to the done check.
    const std::string lane = t.local_track.value_or("");
    // The lane is tested before the done ids, so a pinned ticket stays in its lane even when its
    // id is also listed as done. Swapping the two tests would move a finished ticket off the lane
    // it is pinned to.
    if (lane == "active" || lane == "stuck" || lane == "next") {
      out[lane].insert(t.external_key);
    } else if (done.contains(t.id)) {
      out["done"].insert(t.external_key);
    }
  }
  return out;
}

// The MCP tool on its own connection, its text envelope read back.
Lanes mcp_board_of(const std::string& path, const mcp::Json& arguments) {
  // An early return leaves this map without any lane keys, so it cannot equal a board from
  // lay_out, which has all four. A failed call therefore also shows up in the comparison.
  Lanes out;
  auto conn = db::open(path);
  EXPECT_TRUE(conn.has_value());
  if (!conn) return out;
  mcp::ToolEnv env;
  auto r = mcp::execute_tool(*conn, "list_today_board", arguments, env);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
  if (!r) return out;
  // The tool's reply wraps the board as JSON text inside its first content entry, so it needs a
  // second parse before the lanes can be read.
  auto board = vs::json::parse((*r)["content"][0]["text"].get<std::string>());
  EXPECT_TRUE(board.has_value());
  if (!board) return out;
  for (const char* lane : {"active", "stuck", "next", "done"}) {
    // Indexing creates the lane even when the reply lists nothing in it, matching the seeded lanes
    // of lay_out.
    out[lane];
    // The items go into a set, so the comparison covers which tickets are in which lane, not their
    // order or a repeated entry. Order is checked in the board's own tests.
    for (const auto& item : (*board)[lane]) out[lane].insert(item["external_key"].get<std::string>());
  }
  return out;
}

// One database with a single workspace whose key prefix is AG. Tasks are numbered as they are
// created, so the first task of a fixture is AG-1 and the second AG-2, which is how the expected
// boards name them. No settings row is written until settings() is called, so a case that skips it
// runs on the defaults.
class Fixture {
 public:
  vs::testing::TempDb db;
  std::string ws = "ws-agree";

  Fixture() {
    db.exec("INSERT INTO workspaces (id, name, slug, provider_type, key_prefix) VALUES ('" + ws +
            "', 'Agree', 'agree', 'local', 'AG')");
  }
  // A local task made the way the window makes it; its key names it in the boards.
  std::string task(const std::string& title) {
    // The checks here are EXPECT because ASSERT can only be used in a function returning void. On
    // failure the caller gets an empty id.
    auto made = tickets::create_local_ticket(db.state(), {ws, title, std::nullopt});
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().message);
    return made ? made->id : std::string();
  }
  // An empty optional takes the ticket off its lane. A failed ASSERT leaves only this helper, not
  // the case that called it, which is why the test looks for fatal failures after each build.
  void track(const std::string& id, std::optional<std::string> lane) {
    auto moved = tickets::update_ticket_track(db.state(), {id, std::move(lane), std::nullopt});
    ASSERT_TRUE(moved.has_value()) << moved.error().message;
  }
  // A move off the board as the page sends it: the lane, then the clear memory.
  void clear(const std::string& id, const std::string& mode) {
    track(id, std::nullopt);
    auto noted = tickets::mark_ticket_cleared_state(db.state(), {ws, id, mode});
    ASSERT_TRUE(noted.has_value()) << noted.error().message;
  }
  // The text "Task" is sent along with the status whatever the ticket was created as. The boards
  // are compared by external_key, so it has no effect on the result.
  void status(const std::string& id, const std::string& s) {
    auto done = tickets::update_ticket(db.state(), {id, "Task", s});
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }
  // A plain insert, so it can run once per fixture: workspace_id is unique in this table and a
  // second call would fail. Call it before the moves it should govern, since parity decides
  // whether taking a ticket off the board also completes it.
  void settings(const std::string& mode, int parity = 1) {
    db.exec("INSERT INTO workspace_flow_settings (workspace_id, clear_persistence_mode, today_track_status_parity) "
            "VALUES ('" + ws + "', '" + mode + "', " + std::to_string(parity) + ")");
  }
  void close_day() {
    auto conn = db.open();
    auto closed = db::standups::close_day_impl(conn, {ws, "standup", "{}", std::nullopt, std::nullopt});
    ASSERT_TRUE(closed.has_value()) << closed.error().message;
  }

  // The window: get_workspace_tickets and list_effective_cleared_ticket_ids, laid out as
  // the page's board does (a lane by local_track, else the done lane when listed).
  Lanes window_board() {
    // The window needs two reads: the tickets, and separately the ids that count as done on the
    // named day. Neither is enough alone, because a ticket row shows its lane but not whether the
    // clear memory keeps it in done.
    auto rows = tickets::get_workspace_tickets(db.state(), {ws});
    EXPECT_TRUE(rows.has_value());
    auto cleared = tickets::list_effective_cleared_ticket_ids(db.state(), {ws, today_board::local_day().date});
    EXPECT_TRUE(cleared.has_value()) << (cleared ? "" : cleared.error().message);
    // A board without lanes is returned on failure, so the later comparison with the expected
    // lanes fails too.
    if (!rows || !cleared) return {};
    return lay_out(*rows, cleared->ticket_ids);
  }

  // Naming the workspace limits the tool to it; the test for all workspaces passes an empty object
  // instead.
  Lanes mcp_board() { return mcp_board_of(db.path(), mcp::Json{{"workspace_id", ws}}); }
};

// Failure text for one board. Lanes come in map order, which is alphabetical, so AG-1 in done and
// AG-2 in stuck print as "active:; done: AG-1; next:; stuck: AG-2; ".
std::string show(const Lanes& lanes) {
  std::string out;
  for (const auto& [lane, keys] : lanes) {
    out += lane + ":";
    for (const auto& k : keys) out += " " + k;
    out += "; ";
  }
  return out;
}

TEST(BoardAgreement, WindowAndMcpShowOneBoard) {
  // A case is a plain function pointer, so its lambda cannot capture anything and must reach the
  // database through the fixture it is given.
  struct Case {
    const char* name;
    void (*build)(Fixture&);
    Lanes expected;
  };
  const Case cases[] = {
      {"a pinned ticket finished, then the day closed",
       [](Fixture& f) {
         auto a = f.task("finished");  // AG-1
         auto b = f.task("still open");  // AG-2
         f.track(a, "active");
         f.track(b, "next");
         f.status(a, "done");
         // Until this call AG-1 is finished but still pinned, and a pinned ticket is not in done.
         // Closing the day takes both tickets off their lanes: AG-1 then counts by its completion,
         // while AG-2 was never completed and is on no lane.
         f.close_day();
       },
       {{"active", {}}, {"stuck", {}}, {"next", {}}, {"done", {"AG-1"}}}},
      {"cleared from the board, status following the lane",
       [](Fixture& f) {
         auto a = f.task("cleared");
         f.track(a, "active");
         f.clear(a, "day_boundary");
       },
       {{"active", {}}, {"stuck", {}}, {"next", {}}, {"done", {"AG-1"}}}},
      {"cleared with parity off: still in progress",
       [](Fixture& f) {
         // With parity off, clearing AG-1 does not complete it, so only the clear memory can bring
         // it into done. The setting has to be in place before the clear.
         f.settings("day_boundary", 0);
         auto a = f.task("cleared, not done");
         auto b = f.task("stuck one");
         f.track(a, "active");
         f.status(a, "in_progress");
         f.track(b, "stuck");
         f.clear(a, "day_boundary");
       },
       {{"active", {}}, {"stuck", {"AG-2"}}, {"next", {}}, {"done", {"AG-1"}}}},
      {"until re-pinned: a week-old clear, and one pinned again",
       [](Fixture& f) {
         f.settings("until_repin");
         auto a = f.task("old clear");
         auto b = f.task("pinned again");
         f.clear(a, "until_repin");
         // Neither update has a WHERE clause, so this must run before the second ticket is cleared
         // or that clear would be aged as well. Removing completed_at leaves the week-old clear as
         // the only reason for AG-1 to be in done.
         f.db.exec("UPDATE ticket_clear_state SET cleared_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-7 days'); "
                   "UPDATE tickets SET completed_at = NULL, status = 'todo'");
         f.clear(b, "until_repin");
         f.track(b, "next");
         // Pinning alone is not the whole move: the clear memory is told separately that the
         // ticket is back, just as clear() sends the lane and the memory as two calls.
         auto noted = tickets::mark_ticket_uncleared_state(f.db.state(), {f.ws, b});
         ASSERT_TRUE(noted.has_value());
       },
       {{"active", {}}, {"stuck", {}}, {"next", {"AG-2"}}, {"done", {"AG-1"}}}},
      {"session mode: only today's completions are stored",
       [](Fixture& f) {
         f.settings("session");
         auto a = f.task("done off the board");
         auto b = f.task("session clear");
         f.status(a, "done");
         // Session mode stores no clear, so AG-2 can reach done only because taking it off the
         // board with parity on completes it.
         f.clear(b, "session");
       },
       {{"active", {}}, {"stuck", {}}, {"next", {}}, {"done", {"AG-1", "AG-2"}}}},
      {"yesterday's work and a pinned finished ticket",
       [](Fixture& f) {
         auto a = f.task("yesterday");
         auto b = f.task("pinned, done");
         f.status(a, "done");
         // Two days back lies before the start of the local day at whatever hour the test runs,
         // even on a 25-hour day, so AG-1 belongs to no lane.
         f.db.exec("UPDATE tickets SET completed_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-2 days') WHERE id = '" +
                   a + "'");
         // Pinned first and finished afterwards: the completion falls on today, yet AG-2 must stay
         // in stuck and not appear in done.
         f.track(b, "stuck");
         f.status(b, "done");
       },
       {{"active", {}}, {"stuck", {"AG-2"}}, {"next", {}}, {"done", {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case gives it an empty database, so key numbers start again at AG-1
    // and no settings or clears carry over.
    Fixture f;
    c.build(f);
    // A fatal failure inside a helper does not stop the test by itself. Without this check the
    // boards would be compared on a half-built state.
    if (::testing::Test::HasFatalFailure()) return;
    const Lanes window = f.window_board();
    const Lanes mcp = f.mcp_board();
    EXPECT_EQ(window, mcp) << "window " << show(window) << "\nmcp    " << show(mcp);
    // Agreement alone would also hold if both sides were wrong in the same way, so the window is
    // checked against the written-out board too. With both checks passing, the tool's board
    // matches it as well.
    EXPECT_EQ(window, c.expected) << show(window);
  }
}

// "All Workspaces": the window's list of every workspace's tickets with the done ids of
// that board, against the tool without a workspace. Each workspace keeps its own clear mode;
// a deleted workspace is on neither board.
TEST(BoardAgreement, AllWorkspacesShowOneBoard) {
  vs::testing::TempDb db;
  // Each workspace gets its own mode and parity, so one read over all of them has to apply
  // different rules row by row. The id also serves as name and slug.
  const auto workspace = [&](const std::string& id, const std::string& prefix, const char* mode, int parity) {
    db.exec("INSERT INTO workspaces (id, name, slug, provider_type, key_prefix) VALUES ('" + id + "', '" + id +
            "', '" + id + "', 'local', '" + prefix + "')");
    db.exec("INSERT INTO workspace_flow_settings (workspace_id, clear_persistence_mode, today_track_status_parity) "
            "VALUES ('" + id + "', '" + mode + "', " + std::to_string(parity) + ")");
  };
  const auto task = [&](const std::string& ws, const std::string& title) {
    auto made = tickets::create_local_ticket(db.state(), {ws, title, std::nullopt});
    EXPECT_TRUE(made.has_value());
    return made ? made->id : std::string();
  };
  const auto track = [&](const std::string& id, std::optional<std::string> lane) {
    ASSERT_TRUE(tickets::update_ticket_track(db.state(), {id, std::move(lane), std::nullopt}).has_value());
  };
  const auto clear = [&](const std::string& ws, const std::string& id, const std::string& mode) {
    track(id, std::nullopt);
    ASSERT_TRUE(tickets::mark_ticket_cleared_state(db.state(), {ws, id, mode}).has_value());
  };
  // Parity is off for "day" and "keep", so their clears complete nothing and must count through
  // the clear memory. It is on for "sess", whose mode stores no clears, so its tickets must count
  // through completion.
  workspace("day", "DA", "day_boundary", 0);
  workspace("keep", "KE", "until_repin", 0);
  workspace("sess", "SE", "session", 1);
  workspace("gone", "GO", "day_boundary", 1);
  const auto da = task("day", "cleared today, parity off");
  const auto da2 = task("day", "still active");
  const auto ke = task("keep", "cleared a week ago");
  const auto se = task("sess", "finished today");
  const auto se2 = task("sess", "session clear, parity on");
  const auto go = task("gone", "finished in a deleted workspace");
  track(da, "active");
  clear("day", da, "day_boundary");
  track(da2, "active");
  clear("keep", ke, "until_repin");
  // Only this ticket's clear is aged. Under until_repin it still counts after a week, where
  // day_boundary would have dropped it.
  db.exec("UPDATE ticket_clear_state SET cleared_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-7 days') "
          "WHERE ticket_id = '" + ke + "'");
  ASSERT_TRUE(tickets::update_ticket(db.state(), {se, "finished today", "done"}).has_value());
  track(se2, "next");
  clear("sess", se2, "session");
  ASSERT_TRUE(tickets::update_ticket(db.state(), {go, "finished", "done"}).has_value());
  // A day_boundary clear of the until_repin workspace is not its mode's: forgotten.
  const auto ke2 = task("keep", "cleared under the other mode");
  clear("keep", ke2, "day_boundary");
  // The workspace is deleted last, after its ticket was completed today. GO-1 would otherwise
  // qualify for done, so its absence comes from the deletion alone.
  db.exec("UPDATE workspaces SET deleted_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now') WHERE id = 'gone'");

  auto rows = tickets::get_meta_workspace_tickets(db.state(), {});
  ASSERT_TRUE(rows.has_value()) << rows.error().message;
  auto done = tickets::list_meta_done_ticket_ids(db.state(), {today_board::local_day().date});
  ASSERT_TRUE(done.has_value()) << done.error().message;
  const Lanes window = lay_out(*rows, done->ticket_ids);
  const Lanes mcp = mcp_board_of(db.path(), mcp::Json::object());
  EXPECT_EQ(window, mcp) << "window " << show(window) << "\nmcp    " << show(mcp);
  // Each done ticket gets there its own way: DA-1 by today's clear, KE-1 by the week-old one, SE-1
  // by its status and SE-2 by parity when it was cleared.
  const Lanes expected{{"active", {"DA-2"}}, {"stuck", {}}, {"next", {}}, {"done", {"DA-1", "KE-1", "SE-1", "SE-2"}}};
  EXPECT_EQ(window, expected) << show(window);

  // A day in another form is an error, not an empty list that could be taken for a day with
  // nothing done.
  EXPECT_FALSE(tickets::list_meta_done_ticket_ids(db.state(), {"27/12/2026"}).has_value());
}

}  // namespace
