// Today board lanes, status parity and the cleared-ticket memory, in a zone that is not UTC.
#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/db/tickets/tests/tickets_fixture.hpp"
#include "desktop/db/tickets/today.hpp"
#include "platform/time/time.hpp"

namespace {

using tickets_test::TicketSpec;

// Sets TZ for one test and puts the old value back.
class ZoneGuard {
 public:
  // The current value is copied into a string before setenv runs, because the pointer getenv
  // returns may not survive a change to the environment.
  explicit ZoneGuard(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // The C library may keep the zone it read earlier, so tzset makes it read TZ again; the
    // destructor does the same after restoring.
    tzset();
  }
  ~ZoneGuard() {
    // An empty old_ means TZ was not set at all, which differs from TZ set to an empty string, so
    // the variable is removed instead.
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// The parse result is dereferenced unchecked, so the text must be a valid RFC 3339 time.
vs::time::FixedClock clock_at(const char* text) { return vs::time::FixedClock(vs::time::parse_rfc3339(text)->utc); }

class TodayBoard : public ::testing::Test {
 protected:
  // Declared first, so the zone is in force before the database opens and is put back only after
  // the other members are destroyed.
  ZoneGuard zone_{"America/New_York"};  // UTC-5 in January
  tickets_test::TicketsDb db_;
  std::string ws_ = db_.workspace("jira");
  // 22:00 on 10 January in New York, already 11 January in UTC.
  vs::time::FixedClock evening_ = clock_at("2026-01-11T03:00:00Z");

  // The upsert replaces the parity column alone, so a clear mode already set for the workspace
  // stays.
  void set_parity(bool on) {
    db_.exec("INSERT INTO workspace_flow_settings (workspace_id, today_track_status_parity) VALUES ('" + ws_ + "', " +
             (on ? "1" : "0") + ") ON CONFLICT (workspace_id) DO UPDATE SET today_track_status_parity = excluded.today_track_status_parity");
  }
  // The mode is pasted into the SQL as it stands, so it must not contain a quote.
  void set_mode(const std::string& mode) {
    db_.exec("INSERT INTO workspace_flow_settings (workspace_id, clear_persistence_mode) VALUES ('" + ws_ + "', '" +
             mode + "') ON CONFLICT (workspace_id) DO UPDATE SET clear_persistence_mode = excluded.clear_persistence_mode");
  }
  // Each move runs at evening_, so a newly stamped lane date is 2026-01-10. A track of nullopt
  // takes the ticket off the board.
  vs::Status move(const std::string& id, std::optional<std::string> track, std::optional<std::string> note = std::nullopt) {
    return tickets::update_ticket_track(db_.state(), {id, std::move(track), std::move(note)}, evening_);
  }
  std::string col(const std::string& id, const char* c) { return db_.ticket_col(id, c); }
};

// No flow settings row exists here, yet the status follows the lane: parity counts as on until a
// workspace turns it off.
TEST_F(TodayBoard, PinningToNextTakesTheLocalDateAndQueuesTheStatus) {
  auto id = db_.ticket({.workspace_id = ws_, .key = "J-1", .status = "backlog", .sync_status = "synced"});
  ASSERT_TRUE(move(id, "next", "after lunch").has_value());
  EXPECT_EQ(col(id, "local_track"), "next");
  EXPECT_EQ(col(id, "local_track_note"), "after lunch");
  EXPECT_EQ(col(id, "local_track_date"), "2026-01-10");  // the local day, not the UTC one
  EXPECT_EQ(col(id, "status"), "todo");
  EXPECT_EQ(col(id, "sync_status"), "pending_push");
  // This time lies ten days before evening_, so a lane move must not stamp updated_at with its
  // clock.
  EXPECT_EQ(col(id, "updated_at"), "2026-01-01T00:00:00.000Z");
  // The payload is compared as exact text, so key order matters, and the note must not appear in
  // it.
  EXPECT_EQ(db_.payloads(id, "ticket.track_updated"),
            std::vector<std::string>{R"({"next_track":"next","previous_track":null,"track_date":"2026-01-10"})"});
}

TEST_F(TodayBoard, LaneMovesWithParity) {
  struct Case {
    const char* name;
    std::string status;
    std::string sync;
    std::optional<std::string> track_before;
    std::optional<std::string> date_before;
    std::optional<std::string> completed_before;
    std::optional<std::string> track;
    std::string status_after;
    std::string sync_after;
    std::string date_after;
    std::string completed_after;  // "db": database clock form, "rfc": program clock form
  };
  // With parity on, "active" and "stuck" mean in_progress, and clearing an in_progress ticket
  // means done. A pin date is kept while the ticket changes lanes, stamped with the local day if
  // there was none, and dropped on clearing. A status that really changes turns "synced" into
  // "pending_push", but "conflict" stays so that it isn't hidden by the push queue.
  const Case cases[] = {
      {"next to active keeps the pin date", "todo", "synced", "next", "2026-01-07", std::nullopt, "active",
       "in_progress", "pending_push", "2026-01-07", "<null>"},
      {"clearing an in-progress ticket finishes it", "in_progress", "synced", "active", "2026-01-09", std::nullopt,
       std::nullopt, "done", "pending_push", "<null>", "db"},
      {"done back to stuck reopens it", "done", "synced", "next", "2026-01-09", "2026-01-09T10:00:00+00:00", "stuck",
       "in_progress", "pending_push", "2026-01-09", "<null>"},
      {"a conflict keeps its state", "todo", "conflict", std::nullopt, std::nullopt, std::nullopt, "active",
       "in_progress", "conflict", "2026-01-10", "<null>"},
      {"same status changes no sync state", "in_progress", "synced", "active", "2026-01-08", std::nullopt, "stuck",
       "in_progress", "synced", "2026-01-08", "<null>"},
      {"a lane word in capitals moves no status", "todo", "synced", std::nullopt, std::nullopt, std::nullopt,
       "Active", "todo", "synced", "2026-01-10", "<null>"},
      {"a done ticket without time gets one on clearing", "done", "synced", "active", "2026-01-09", std::nullopt,
       std::nullopt, "done", "synced", "<null>", "rfc"},
  };
  // All cases share one workspace, so the counter gives each ticket its own key, J-1 to J-7.
  int n = 0;
  for (const auto& c : cases) {
    auto id = db_.ticket({.workspace_id = ws_, .key = "J-" + std::to_string(++n), .status = c.status,
                          .sync_status = c.sync, .local_track = c.track_before, .local_track_date = c.date_before,
                          .completed_at = c.completed_before});
    ASSERT_TRUE(move(id, c.track).has_value()) << c.name;
    EXPECT_EQ(col(id, "status"), c.status_after) << c.name;
    EXPECT_EQ(col(id, "sync_status"), c.sync_after) << c.name;
    EXPECT_EQ(col(id, "local_track_date"), c.date_after) << c.name;
    auto completed = col(id, "completed_at");
    // The database clock can't be fixed from here, so only the form is checked:
    // 2026-01-11T03:00:00.000Z has 24 characters and ends in Z, while the program form has 25 and
    // ends in +00:00.
    if (c.completed_after == "db") {
      EXPECT_EQ(completed.size(), 24u) << c.name << ": " << completed;
      EXPECT_EQ(completed.back(), 'Z') << c.name;
    } else if (c.completed_after == "rfc") {
      EXPECT_EQ(completed, "2026-01-11T03:00:00+00:00") << c.name;
    } else {
      EXPECT_EQ(completed, c.completed_after) << c.name;
    }
    if (!c.track) {
      EXPECT_EQ(col(id, "local_track"), "<null>");
      EXPECT_EQ(col(id, "local_track_note"), "<null>");
    }
    // A lane move leaves one track event even when it also changes the status; it must not add a
    // ticket.updated event for that.
    EXPECT_EQ(db_.events(id, "ticket.track_updated"), 1) << c.name;
    EXPECT_EQ(db_.events(id, "ticket.updated"), 0) << c.name;
  }
}

TEST_F(TodayBoard, LaneMovesWithoutParityLeaveTheStatusAlone) {
  // Parity has to be switched off explicitly, since a missing settings row leaves it on.
  set_parity(false);
  auto pinned = db_.ticket({.workspace_id = ws_, .key = "J-1", .status = "backlog"});
  ASSERT_TRUE(move(pinned, "active").has_value());
  EXPECT_EQ(col(pinned, "status"), "backlog");
  EXPECT_EQ(col(pinned, "sync_status"), "synced");
  EXPECT_EQ(col(pinned, "local_track_date"), "2026-01-10");
  ASSERT_TRUE(move(pinned, std::nullopt).has_value());
  EXPECT_EQ(col(pinned, "status"), "backlog");
  // Clearing completes nothing here: the status is still backlog, so there is no completion time
  // to fill in.
  EXPECT_EQ(col(pinned, "completed_at"), "<null>");
  EXPECT_EQ(col(pinned, "local_track_date"), "<null>");

  // The completion backfill applies whatever the parity.
  auto done = db_.ticket({.workspace_id = ws_, .key = "J-2", .status = "done", .local_track = "active",
                          .local_track_date = "2026-01-10"});
  ASSERT_TRUE(move(done, std::nullopt).has_value());
  EXPECT_EQ(col(done, "completed_at"), "2026-01-11T03:00:00+00:00");
  // This ticket moved twice, into "active" and then off the board; back() picks the second event.
  EXPECT_EQ(db_.payloads(pinned, "ticket.track_updated").back(),
            R"({"next_track":null,"previous_track":"active","track_date":null})");
}

// A soft-deleted ticket must fail exactly as an id that never existed.
TEST_F(TodayBoard, AnUnknownTicketIsRefused) {
  auto gone = db_.ticket({.workspace_id = ws_, .key = "J-1", .deleted = true});
  for (const auto& id : {gone, std::string("nope")}) {
    auto r = move(id, "active");
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, "Query returned no rows");
  }
}

TEST_F(TodayBoard, ClearMemoryWritesAndRenews) {
  auto id = db_.ticket({.workspace_id = ws_, .key = "J-1"});
  // Session clears live in the front end only.
  ASSERT_TRUE(tickets::mark_ticket_cleared_state(db_.state(), {"no-ws", "no-ticket", "session"}).has_value());
  // Neither id exists, so success also shows that a session clear returns without reaching the
  // foreign keys that refuse an unknown ticket below.
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM ticket_clear_state"), 0);
  // Unclearing a ticket that was never cleared succeeds and leaves no row behind.
  ASSERT_TRUE(tickets::mark_ticket_uncleared_state(db_.state(), {ws_, id}).has_value());
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM ticket_clear_state"), 0);

  ASSERT_TRUE(tickets::mark_ticket_cleared_state(db_.state(), {ws_, id, "until_repin"}).has_value());
  // Both times are moved back to 2020 so that the next clear shows which one it renews: cleared_at
  // must change and created_at must stay.
  db_.exec("UPDATE ticket_clear_state SET cleared_at = '2020-01-01T00:00:00.000Z', created_at = '2020-01-01T00:00:00.000Z'");
  ASSERT_TRUE(tickets::mark_ticket_uncleared_state(db_.state(), {ws_, id}).has_value());
  EXPECT_NE(db_.value("SELECT repinned_at FROM ticket_clear_state WHERE ticket_id = ?1", id), "<null>");
  // A second clear reuses the ticket's row: it takes the new mode and erases repinned_at,
  // otherwise the old re-pin would cancel the new clear.
  ASSERT_TRUE(tickets::mark_ticket_cleared_state(db_.state(), {ws_, id, "day_boundary"}).has_value());
  EXPECT_EQ(db_.count("SELECT COUNT(*) FROM ticket_clear_state"), 1);
  EXPECT_EQ(db_.value("SELECT repinned_at FROM ticket_clear_state WHERE ticket_id = ?1", id), "<null>");
  EXPECT_EQ(db_.value("SELECT clear_mode FROM ticket_clear_state WHERE ticket_id = ?1", id), "day_boundary");
  EXPECT_NE(db_.value("SELECT cleared_at FROM ticket_clear_state WHERE ticket_id = ?1", id), "2020-01-01T00:00:00.000Z");
  EXPECT_EQ(db_.value("SELECT created_at FROM ticket_clear_state WHERE ticket_id = ?1", id), "2020-01-01T00:00:00.000Z");

  // An unknown mode is refused by the table's own constraint, and the database's message reaches
  // the caller.
  auto bad = tickets::mark_ticket_cleared_state(db_.state(), {ws_, id, "forever"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_NE(bad.error().message.find("CHECK constraint failed"), std::string::npos);
  auto unknown = tickets::mark_ticket_cleared_state(db_.state(), {ws_, "nope", "day_boundary"});
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().message.find("FOREIGN KEY"), std::string::npos);
}

// In New York, 10 January runs from 05:00 UTC that day to 05:00 UTC on the 11th. The late clear at
// 03:00 on the 11th falls inside, and the early one misses the start by a millisecond.
TEST_F(TodayBoard, EffectiveClearsAcrossLocalMidnight) {
  auto late = db_.ticket({.workspace_id = ws_, .key = "J-1"});
  auto early = db_.ticket({.workspace_id = ws_, .key = "J-2"});
  auto old = db_.ticket({.workspace_id = ws_, .key = "J-3"});
  auto repinned = db_.ticket({.workspace_id = ws_, .key = "J-4"});
  // Rows are inserted directly because mark_ticket_cleared_state takes no clock, so the test could
  // not choose cleared_at through it.
  auto put = [&](const std::string& id, const char* mode, const char* at, const char* repinned_at = nullptr) {
    db_.exec(std::string("INSERT INTO ticket_clear_state (workspace_id, ticket_id, cleared_at, clear_mode, repinned_at) VALUES ('") +
             ws_ + "', '" + id + "', '" + at + "', '" + mode + "', " +
             (repinned_at ? "'" + std::string(repinned_at) + "'" : std::string("NULL")) + ")");
  };
  // 22:00 on 10 January in New York is 03:00 on the 11th in UTC.
  put(late, "day_boundary", "2026-01-11T03:00:00.000Z");
  // 23:59:59.999 on 9 January in New York.
  put(early, "day_boundary", "2026-01-10T04:59:59.999Z");
  put(old, "until_repin", "2026-01-01T12:00:00.000Z");
  put(repinned, "until_repin", "2026-01-02T12:00:00.000Z", "2026-01-03T12:00:00.000Z");

  // The ids are sorted so that the checks don't depend on query order. EXPECT is used because
  // ASSERT can't return from a lambda that gives a value; a failed call is reported and then
  // yields an empty list.
  auto list = [&](const char* today) {
    auto r = tickets::list_effective_cleared_ticket_ids(db_.state(), {ws_, today});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message);
    auto ids = r ? r->ticket_ids : std::vector<std::string>{};
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  // No flow settings: "day_boundary".
  EXPECT_EQ(list("2026-01-10"), std::vector{late});
  EXPECT_EQ(list("2026-01-09"), std::vector{early});
  EXPECT_TRUE(list("2026-01-11").empty());

  // The row's own mode must match the workspace's: the two day_boundary clears were never
  // re-pinned either, yet they are not listed.
  set_mode("until_repin");
  EXPECT_EQ(list("2026-01-10"), std::vector{old});  // a week-old clear still holds until re-pinned
  set_mode("session");
  EXPECT_TRUE(list("2026-01-10").empty());

  // The malformed date is tried in the mode that needs the day's bounds.
  set_mode("day_boundary");
  auto bad = tickets::list_effective_cleared_ticket_ids(db_.state(), {ws_, "10/01/2026"});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message, "todayLocal must be a date in the form YYYY-MM-DD.");
}

TEST(TodayBoardZones, DaysOutsideTheSupportedYearsAreRefused) {
  tickets_test::TicketsDb db;
  auto ws = db.workspace("local");
  ZoneGuard guard("Pacific/Kiritimati");  // +14: midnights lie furthest from UTC
  struct Case {
    const char* today;
    bool ok;
  };
  // Well-formed dates can be refused too. The accepted ones fit within a signed 64-bit count of
  // nanoseconds since 1970, which runs from 21 September 1677 to 11 April 2262.
  const Case cases[] = {{"0000-01-01", false}, {"0001-01-01", false}, {"1600-01-01", false},
                        {"1677-09-21", false}, {"2262-04-12", false}, {"9999-12-31", false},
                        {"1678-01-01", true},  {"2261-12-30", true}};
  for (const auto& c : cases) {
    auto r = tickets::list_effective_cleared_ticket_ids(db.state(), {ws, c.today});
    EXPECT_EQ(r.has_value(), c.ok) << c.today;
    if (!r) {
      EXPECT_EQ(r.error().message, "todayLocal must be a date in the form YYYY-MM-DD.");
    }
  }
}

TEST(TodayBoardZones, DayBoundsFollowTheZoneFromTz) {
  // The same clear counts for different local days in different zones.
  tickets_test::TicketsDb db;
  auto ws = db.workspace("local");
  auto id = db.ticket({.workspace_id = ws, .key = "L-1"});
  db.exec("INSERT INTO ticket_clear_state (workspace_id, ticket_id, cleared_at, clear_mode) VALUES ('" + ws + "', '" +
          id + "', '2026-06-30T23:30:00.000Z', 'day_boundary')");
  // 23:30 UTC on 30 June is 16:30 that day in Los Angeles, but already 01:30 on 1 July in Berlin
  // (summer time, +2) and 05:00 in Kolkata (+5:30).
  const std::pair<const char*, const char*> cases[] = {
      {"UTC", "2026-06-30"}, {"Europe/Berlin", "2026-07-01"}, {"America/Los_Angeles", "2026-06-30"},
      {"Asia/Kolkata", "2026-07-01"}};
  for (const auto& [zone, day] : cases) {
    // The zone changes on each pass within one process, so the day bounds must come from the
    // current TZ, not from a zone remembered at the first call.
    ZoneGuard guard(zone);
    auto r = tickets::list_effective_cleared_ticket_ids(db.state(), {ws, day});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->ticket_ids, std::vector{id}) << zone;
  }
}

}  // namespace
