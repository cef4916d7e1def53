// Close day on a real database: the period bounds under each zone rule, given ranges, the
// chain of periods, the lanes and ledger rows, and the rollback of a failed close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "desktop/db/standups/standup_periods.hpp"
#include "desktop/db/tickets/tests/tickets_fixture.hpp"
#include "platform/time/time.hpp"

namespace {

using db::standups::CloseDayArgs;
using db::standups::close_day_impl;
using tickets_test::TicketSpec;

// Sets the process's TZ for one scope and puts the former state back on destruction. The
// environment belongs to the whole process, so tests that hold a guard must not run side by side
// on threads. The loops below declare it before CloseDb, so it is destroyed after the database.
class ZoneGuard {
 public:
  explicit ZoneGuard(const char* zone) {
    // The text is copied into old_ because the pointer from getenv may stop being valid once
    // setenv changes the variable.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", zone, 1);
    // The C library keeps its zone data between calls; tzset makes it read the new TZ now instead
    // of going on with the former zone.
    tzset();
  }
  ~ZoneGuard() {
    if (old_) {
      setenv("TZ", old_->c_str(), 1);
    } else {
      // An absent TZ is removed again, not set to some text, because an unset variable selects the
      // system's own zone.
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> old_;
};

// The parse result is dereferenced unchecked, so the text must be a valid RFC 3339 time.
vs::time::FixedClock clock_at(const char* text) { return vs::time::FixedClock(vs::time::parse_rfc3339(text)->utc); }

// The helpers flow, period and close take a connection of their own from conn(), so one helper
// sees what another wrote only once it is committed.
struct CloseDb : tickets_test::TicketsDb {
  // A nullopt tz is stored as NULL, which the fixed mode reads as UTC. The ASSERT inside leaves
  // this helper, not the calling test, so a failed insert is reported but the test goes on.
  void flow(const std::string& ws, const std::string& mode, std::optional<std::string> tz, const std::string& cutoff) {
    auto c = conn();
    auto r = c.execute(
        "INSERT OR REPLACE INTO workspace_flow_settings (workspace_id, timezone_mode, timezone_id, cutoff_time_local) "
        "VALUES (?1, ?2, ?3, ?4)",
        ws, mode, tz, cutoff);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }
  // Writes the row directly, past the checks of close day. Tests can therefore store ends that a
  // close would refuse, such as "garbage" or a time in 2099.
  void period(const std::string& ws, const std::string& id, const std::string& start, const std::string& end) {
    auto c = conn();
    auto r = c.execute(
        "INSERT INTO standup_periods (id, workspace_id, period_start_utc, period_end_utc, snapshot_markdown, "
        "snapshot_json) VALUES (?1, ?2, ?3, ?4, '', '{}')",
        id, ws, start, end);
    ASSERT_TRUE(r.has_value()) << r.error().message;
  }
  // Hands the Result back unchecked so that callers can test refusals as well. A range part left
  // at nullopt is computed by close day from the settings and the stored periods.
  vs::Result<db::standups::CloseDayResult> close(const std::string& ws, const vs::time::Clock& clock,
                                                 std::optional<std::string> start = std::nullopt,
                                                 std::optional<std::string> end = std::nullopt) {
    auto c = conn();
    return close_day_impl(c, CloseDayArgs{ws, "# notes", "{\"a\":1}", std::move(start), std::move(end)}, clock);
  }
  int64_t periods(const std::string& ws) const {
    return count("SELECT COUNT(*) FROM standup_periods WHERE workspace_id = ?1", ws);
  }
};

// With mode nullptr no settings row is written, so timezone_id and cutoff are not used and the
// defaults apply: no zone id and a cutoff of 00:00.
struct BoundsCase {
  const char* name;
  const char* device_zone;
  const char* mode;  // nullptr: no settings row
  std::optional<std::string> timezone_id;
  const char* cutoff;
  const char* now;
  const char* end;  // expected end, or the error text when `error`
  bool error = false;
};

TEST(CloseDayBounds, EndFromTheCutoffUnderEachZoneRule) {
  // Example for fixed +05:30: 04:00Z is 09:30 local, past the 09:00 cutoff, so the end is 09:00
  // local, 03:30Z the same day. For -0330, 02:00Z is still 22:30 on 9 June, so the latest midnight
  // is 03:30Z on the 9th.
  const BoundsCase cases[] = {
      {"at the cutoff counts as after it", "UTC", nullptr, std::nullopt, "", "2025-06-10T00:00:00Z",
       "2025-06-10T00:00:00+00:00"},
      {"one minute before the cutoff", "UTC", "workspace", std::nullopt, "09:30", "2025-06-10T09:29:00Z",
       "2025-06-09T09:30:00+00:00"},
      {"device zone, own offset", "Asia/Tokyo", "workspace", std::string("+05:30"), "00:00", "2025-06-10T01:00:00Z",
       "2025-06-09T15:00:00+00:00"},
      {"fixed +05:30", "UTC", "fixed", std::string("+05:30"), "09:00", "2025-06-10T04:00:00Z",
       "2025-06-10T03:30:00+00:00"},
      {"fixed -0330", "UTC", "fixed", std::string("-0330"), "00:00", "2025-06-10T02:00:00Z",
       "2025-06-09T03:30:00+00:00"},
      {"fixed utc in any case", "Asia/Kolkata", "fixed", std::string("uTc"), "00:00", "2025-06-10T01:00:00Z",
       "2025-06-10T00:00:00+00:00"},
      {"fixed NULL is UTC", "Asia/Kolkata", "fixed", std::nullopt, "00:00", "2025-06-10T01:00:00Z",
       "2025-06-10T00:00:00+00:00"},
      {"fixed +5:30 keeps the device zone", "Asia/Tokyo", "fixed", std::string("+5:30"), "00:00",
       "2025-06-10T01:00:00Z", "2025-06-09T15:00:00+00:00"},
      {"fixed +ab:cd reads as 0", "Asia/Tokyo", "fixed", std::string("+ab:cd"), "00:00", "2025-06-10T01:00:00Z",
       "2025-06-10T00:00:00+00:00"},
      {"fixed +24:00", "UTC", "fixed", std::string("+24:00"), "00:00", "2025-06-10T01:00:00Z",
       "Invalid timezone offset.", true},
      {"unknown zone name keeps the device zone", "Asia/Tokyo", "fixed", std::string("Mars/Olympus"), "00:00",
       "2025-06-10T01:00:00Z", "2025-06-09T15:00:00+00:00"},
      {"mode is case-sensitive", "UTC", "workspace", std::string("fixed"), " 9:30 ", "2025-06-10T10:00:00Z",
       "2025-06-10T09:30:00+00:00"},
      {"cutoff with seconds reads as 00:00", "UTC", "workspace", std::nullopt, "09:30:00", "2025-06-10T10:00:00Z",
       "2025-06-10T00:00:00+00:00"},
      // America/New_York: 02:30 does not exist on 2025-03-09 (resolved to 03:30 EDT, 07:30Z).
      {"spring gap, after the cutoff", "UTC", "fixed", std::string("America/New_York"), "02:30",
       "2025-03-09T12:00:00Z", "2025-03-09T07:30:00+00:00"},
      {"spring gap, the resolved cutoff is still ahead", "UTC", "fixed", std::string("America/New_York"), "02:30",
       "2025-03-09T07:15:00Z", "2025-03-08T07:30:00+00:00"},
      {"day after spring forward uses EDT", "UTC", "fixed", std::string("America/New_York"), "02:30",
       "2025-03-10T12:00:00Z", "2025-03-10T06:30:00+00:00"},
      // 01:30 happens twice on 2025-11-02: the earlier (EDT) one counts.
      {"autumn overlap", "UTC", "fixed", std::string("America/New_York"), "01:30", "2025-11-02T12:00:00Z",
       "2025-11-02T05:30:00+00:00"},
      {"day after fall back uses EST", "UTC", "fixed", std::string("America/New_York"), "01:30",
       "2025-11-03T12:00:00Z", "2025-11-03T06:30:00+00:00"},
      {"device zone across the spring gap", "America/New_York", "workspace", std::nullopt, "02:30",
       "2025-03-09T12:00:00Z", "2025-03-09T07:30:00+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The zone must be in place before the close runs, since the workspace mode and unusable zone
    // names fall back to the device zone.
    ZoneGuard zone(c.device_zone);
    // A new database per case makes this the workspace's first close. With an earlier period
    // stored, the start would come from that period's end and the 24-hour check below would not
    // hold.
    CloseDb db;
    auto ws = db.workspace();
    if (c.mode != nullptr) db.flow(ws, c.mode, c.timezone_id, c.cutoff);
    auto clock = clock_at(c.now);
    auto r = db.close(ws, clock);
    if (c.error) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, c.end);
      // A bad offset is refused before anything stays stored: no period row may remain.
      EXPECT_EQ(db.periods(ws), 0);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->period_end_utc, c.end);
    // A first close covers the 24 hours before its end.
    auto end = vs::time::parse_rfc3339(r->period_end_utc)->utc;
    // The 24 hours are elapsed time, not the previous local cutoff. For the day after spring
    // forward the end is 06:30Z on 10 March, so the start is 06:30Z on the 9th, though that day's
    // own cutoff was 07:30Z.
    EXPECT_EQ(r->period_start_utc, vs::time::format_rfc3339_utc(end - std::chrono::hours(24)));
    // The row keeps the settings as stored.
    EXPECT_EQ(db.value("SELECT timezone_id FROM standup_periods WHERE id = ?1", r->standup_period_id),
              c.mode != nullptr && c.timezone_id ? *c.timezone_id : "<null>");
    // Trimming and the fallback to 00:00 apply to the calculation alone. The row still holds "
    // 9:30 " with its spaces and "09:30:00" with its seconds.
    EXPECT_EQ(db.value("SELECT cutoff_time_local FROM standup_periods WHERE id = ?1", r->standup_period_id),
              c.mode != nullptr ? c.cutoff : "00:00");
  }
}

TEST(CloseDayRange, GivenBoundsAreCheckedAndStoredInUtcForm) {
  ZoneGuard zone("UTC");
  // For a refused range the two stored fields are left empty and not looked at, because the loop
  // goes on to the next case after the error checks.
  struct Case {
    const char* name;
    std::optional<std::string> start;
    std::optional<std::string> end;
    const char* error;  // nullptr: accepted
    const char* stored_start;
    const char* stored_end;
  };
  // An empty start counts as given and is refused, not treated as missing. With only a start, the
  // end comes from the 00:00 cutoff, which is why a start on 11 June is refused at noon on the
  // 10th. In the last case 10:00+02:00 becomes 08:00 UTC; a zero fraction is dropped while .500
  // stays.
  const Case cases[] = {
      {"start not a time", std::string("yesterday"), std::nullopt, "rangeStartUtc must be an RFC 3339 time.", "", ""},
      {"empty start", std::string(""), std::nullopt, "rangeStartUtc must be an RFC 3339 time.", "", ""},
      {"end not a time", std::nullopt, std::string("2025-06-10 25:00"), "rangeEndUtc must be an RFC 3339 time.", "",
       ""},
      {"start after end", std::string("2025-06-10T08:00:00Z"), std::string("2025-06-10T07:59:59Z"),
       "rangeStartUtc must be before rangeEndUtc.", "", ""},
      {"start after the computed end", std::string("2025-06-11T00:00:00Z"), std::nullopt,
       "rangeStartUtc must be before rangeEndUtc.", "", ""},
      {"only a start", std::string("2025-06-09T08:00:00Z"), std::nullopt, nullptr, "2025-06-09T08:00:00+00:00",
       "2025-06-10T00:00:00+00:00"},
      {"Z with milliseconds", std::string("2025-06-09T08:00:00.500Z"), std::string("2025-06-10T10:00:00.000+02:00"),
       nullptr, "2025-06-09T08:00:00.500+00:00", "2025-06-10T08:00:00+00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CloseDb db;
    auto ws = db.workspace();
    // A ticket on a lane gives the close something to change, so the refusal checks can show that
    // it stayed where it was.
    auto pinned = db.ticket(TicketSpec{.workspace_id = ws, .key = "VOR-1", .local_track = std::string("now")});
    auto clock = clock_at("2025-06-10T12:00:00Z");
    auto r = db.close(ws, clock, c.start, c.end);
    if (c.error != nullptr) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message, c.error);
      EXPECT_EQ(db.periods(ws), 0);
      EXPECT_EQ(db.ticket_col(pinned, "local_track"), "now");
      // The count covers the whole table, so it also relies on the fixture creating tickets
      // without ledger rows.
      EXPECT_EQ(db.count("SELECT COUNT(*) FROM ticket_events"), 0);
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->period_start_utc, c.stored_start);
    EXPECT_EQ(r->period_end_utc, c.stored_end);
    // The stored text must equal the answer, since later closes look for an equal range among the
    // stored rows.
    EXPECT_EQ(db.value("SELECT period_start_utc FROM standup_periods WHERE id = ?1", r->standup_period_id),
              c.stored_start);
  }
}

TEST(CloseDayChain, NextCloseStartsAtTheNewestEndAndAnEqualRangeIsReused) {
  ZoneGuard zone("UTC");
  CloseDb db;
  auto ws = db.workspace();
  auto clock = clock_at("2025-06-10T12:00:00Z");
  // The fraction .250 in the end checks that the next close takes over the exact instant, with no
  // rounding to seconds.
  auto given = db.close(ws, clock, std::string("2025-06-08T00:00:00Z"), std::string("2025-06-09T06:00:00.250Z"));
  ASSERT_TRUE(given.has_value()) << given.error().message;

  auto next = db.close(ws, clock);
  ASSERT_TRUE(next.has_value()) << next.error().message;
  // The given period's end is not after the clock's noon, so it becomes the start. The usual 24
  // hours would have given 2025-06-09T00:00.
  EXPECT_EQ(next->period_start_utc, "2025-06-09T06:00:00.250+00:00");
  EXPECT_EQ(next->period_end_utc, "2025-06-10T00:00:00+00:00");
  EXPECT_NE(next->standup_period_id, given->standup_period_id);

  // The same range again, in another form: no second row, the stored period answers.
  auto again = db.close(ws, clock, std::string("2025-06-08T02:00:00+02:00"), std::string("2025-06-09T06:00:00.250Z"));
  ASSERT_TRUE(again.has_value()) << again.error().message;
  // 02:00+02:00 is 00:00Z, so the ranges match as instants. A comparison of the raw texts would
  // miss this and add a second row.
  EXPECT_EQ(again->standup_period_id, given->standup_period_id);
  EXPECT_EQ(again->period_start_utc, given->period_start_utc);
  EXPECT_EQ(db.periods(ws), 2);

  // Uses the system clock by default, which is fine here because both stored ends lie in 2025 and
  // so are not after now.
  auto last = db::standups::get_last_standup_period_end(db.temp.path(), ws);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->period_end_utc, "2025-06-10T00:00:00+00:00");
}

TEST(CloseDayChain, ThreeClosesInOneCutoffDayShareTheFirstPeriod) {
  ZoneGuard zone("UTC");
  CloseDb db;
  auto ws = db.workspace();
  auto a = db.ticket(TicketSpec{.workspace_id = ws, .key = "VOR-1", .local_track = std::string("now")});
  auto b = db.ticket(TicketSpec{.workspace_id = ws, .key = "VOR-2", .local_track = std::string("next")});
  // The fixture's default updated_at is 2026-01-01, so this later date makes VOR-3 the most
  // recently updated ticket, which the fallback at the end depends on.
  auto unpinned = db.ticket(TicketSpec{.workspace_id = ws, .key = "VOR-3", .updated_at = "2026-02-01T00:00:00.000Z"});
  auto clock = clock_at("2025-06-10T12:00:00Z");

  auto first = db.close(ws, clock);
  ASSERT_TRUE(first.has_value()) << first.error().message;
  // The unpinned ticket is not counted, because the fallback applies only when no live ticket is
  // on a lane.
  EXPECT_EQ(first->closed_ticket_count, 2);
  const std::string first_id = first->standup_period_id;

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // The previous close emptied this lane. Without putting the ticket back, the close would find
    // no lane in use and turn to VOR-3. Leaving updated_at alone keeps VOR-3 the newest.
    db.exec("UPDATE tickets SET local_track = 'now' WHERE id = '" + a + "'");
    // The rounds run at 12:30 and 13:00, both before the next cutoff at midnight, so the computed
    // end stays 2025-06-10T00:00. That is already the newest stored end, and the first period
    // answers with its own start.
    clock.advance(std::chrono::minutes(30));
    auto r = db.close(ws, clock);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->standup_period_id, first_id);
    EXPECT_EQ(r->period_start_utc, first->period_start_utc);
    EXPECT_EQ(r->period_end_utc, first->period_end_utc);
    EXPECT_EQ(r->closed_ticket_count, 1);
    EXPECT_EQ(db.ticket_col(a, "local_track"), "<null>");
  }
  EXPECT_EQ(db.periods(ws), 1);
  // One close adds one row of either kind per ticket it covers: three for the ticket put back
  // twice, one for the ticket closed once.
  EXPECT_EQ(db.events(a, "day_closed"), 3);
  EXPECT_EQ(db.events(a, "standup_snapshot_finalized"), 3);
  EXPECT_EQ(db.events(b, "day_closed"), 1);
  EXPECT_EQ(db.events(unpinned, "day_closed"), 0);
  for (const auto& payload : db.payloads(a, "standup_snapshot_finalized")) {
    EXPECT_EQ(payload, "{\"standup_period_id\":\"" + first_id + "\"}");
  }
  // Compared as exact text, so the order of the keys and the lack of spaces count too. A change in
  // how the payload is written fails here even if its meaning stays the same.
  EXPECT_EQ(db.payloads(a, "day_closed").back(), "{\"period_end_utc\":\"" + first->period_end_utc +
                                                     "\",\"period_start_utc\":\"" + first->period_start_utc + "\"}");

  // A fourth close with nothing on a lane goes to the most recently updated live ticket.
  auto fallback = db.close(ws, clock);
  ASSERT_TRUE(fallback.has_value()) << fallback.error().message;
  // The fallback ticket counts as closed although it was on no lane, so the count is that of
  // tickets given ledger rows, not of lanes emptied.
  EXPECT_EQ(fallback->closed_ticket_count, 1);
  EXPECT_EQ(db.events(unpinned, "day_closed"), 1);
  EXPECT_EQ(db.events(unpinned, "standup_snapshot_finalized"), 1);
}

TEST(CloseDayLanes, OnlyLiveTicketsOfTheWorkspaceAreClearedAndTold) {
  ZoneGuard zone("UTC");
  CloseDb db;
  auto ws = db.workspace();
  auto other = db.workspace();
  auto pinned = db.ticket(TicketSpec{.workspace_id = ws, .key = "VOR-1", .sync_status = "pending_push",
                                     .local_track = std::string("now"), .local_track_date = std::string("2025-06-10")});
  // Left on a lane although deleted, to show that the close goes by the deleted state and not by
  // the lane alone.
  auto deleted = db.ticket(
      TicketSpec{.workspace_id = ws, .key = "VOR-2", .local_track = std::string("now"), .deleted = true});
  auto elsewhere = db.ticket(TicketSpec{.workspace_id = other, .key = "OTH-1", .local_track = std::string("now")});
  auto clock = clock_at("2025-06-10T12:00:00Z");
  auto r = db.close(ws, clock);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->closed_ticket_count, 1);
  EXPECT_EQ(db.ticket_col(pinned, "local_track_date"), "<null>");
  // Emptying a lane must not pass for an edit of the ticket: the sync state and updated_at stay. A
  // new updated_at would also change which ticket the fallback picks at a later close.
  EXPECT_EQ(db.ticket_col(pinned, "sync_status"), "pending_push");
  EXPECT_EQ(db.ticket_col(pinned, "updated_at"), "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(db.ticket_col(deleted, "local_track"), "now");
  EXPECT_EQ(db.ticket_col(elsewhere, "local_track"), "now");
  EXPECT_EQ(db.events(deleted, "day_closed"), 0);
  EXPECT_EQ(db.value("SELECT snapshot_json FROM standup_periods WHERE id = ?1", r->standup_period_id), "{\"a\":1}");

  // With no tickets at all the fallback finds nothing either. The close still succeeds with a
  // count of 0 and writes its period.
  auto empty = db.workspace();
  auto none = db.close(empty, clock);
  ASSERT_TRUE(none.has_value()) << none.error().message;
  EXPECT_EQ(none->closed_ticket_count, 0);
  EXPECT_EQ(db.periods(empty), 1);

  auto gone = db.workspace("local", "Gone", true);
  for (const std::string& id : {gone, std::string("no-such-workspace")}) {
    auto missing = db.close(id, clock);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().message, "Workspace not found.");
  }
  EXPECT_EQ(db.periods(gone), 0);
}

TEST(CloseDayRollback, AFailedLedgerWriteLeavesNothingBehind) {
  ZoneGuard zone("UTC");
  struct Case {
    const char* raise;
    const char* expected;
  };
  // RAISE(ABORT) reports a constraint error whatever its text says, so the second case shows that
  // the busy answer is chosen by the message "database is locked" and not by the result code
  // alone.
  const Case cases[] = {{"ledger refused", "ledger refused"},
                        {"database is locked", "SQLite is busy. Please retry in a moment."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raise);
    CloseDb db;
    auto ws = db.workspace();
    auto pinned = db.ticket(TicketSpec{.workspace_id = ws, .key = "VOR-1", .local_track = std::string("now")});
    // The trigger stops the first ledger insert. The period row and the lane must then be as
    // before, which holds only if they share the ledger's transaction.
    db.exec(std::string("CREATE TRIGGER refuse_events BEFORE INSERT ON ticket_events BEGIN SELECT RAISE(ABORT, '") +
            c.raise + "'); END;");
    auto clock = clock_at("2025-06-10T12:00:00Z");
    auto r = db.close(ws, clock);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message, c.expected);
    EXPECT_EQ(db.periods(ws), 0);
    EXPECT_EQ(db.ticket_col(pinned, "local_track"), "now");
    EXPECT_EQ(db.count("SELECT COUNT(*) FROM ticket_events"), 0);
  }
}

TEST(CloseDayRollback, AHeldWriteLockAnswersTheBusyText) {
  ZoneGuard zone("UTC");
  CloseDb db;
  auto ws = db.workspace();
  auto holder = db.conn();
  // IMMEDIATE takes the write lock at once, without waiting for a first write, so the close below
  // meets a held lock.
  ASSERT_TRUE(holder.exec("BEGIN IMMEDIATE").has_value());
  auto c = db.conn();
  // The short wait keeps the test quick. It is set on this connection, which is why close_day_impl
  // is called directly: the close helper would take another connection with its own timeout.
  ASSERT_TRUE(c.set_busy_timeout(50).has_value());
  auto clock = clock_at("2025-06-10T12:00:00Z");
  auto r = close_day_impl(c, CloseDayArgs{ws, "", "", std::nullopt, std::nullopt}, clock);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, "SQLite is busy. Please retry in a moment.");
  ASSERT_TRUE(holder.exec("ROLLBACK").has_value());
  EXPECT_EQ(db.periods(ws), 0);
}

TEST(LastStandupPeriodEnd, TheLatestInstantWinsAndUnreadableEndsAreSkipped) {
  ZoneGuard zone("UTC");
  CloseDb db;
  auto ws = db.workspace();
  // A workspace without periods, and below one that does not exist, give a success with no value.
  // An error is kept for a database that cannot be opened.
  auto none = db::standups::get_last_standup_period_end(db.temp.path(), ws);
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->period_end_utc.has_value());
  auto unknown = db::standups::get_last_standup_period_end(db.temp.path(), "no-such-workspace");
  ASSERT_TRUE(unknown.has_value());
  EXPECT_FALSE(unknown->period_end_utc.has_value());

  // By text, "garbage" and then the +02:00 end sort last; by instant the "Z" end is newest.
  db.period(ws, "p1", "2025-06-09T09:00:00Z", "2025-06-10T09:00:00Z");
  // 10:00+02:00 is 08:00Z, an hour before the end of p1, although its text sorts after it.
  db.period(ws, "p2", "2025-06-09T10:00:00+02:00", "2025-06-10T10:00:00+02:00");
  db.period(ws, "p3", "x", "garbage");
  auto last = db::standups::get_last_standup_period_end(db.temp.path(), ws);
  ASSERT_TRUE(last.has_value());
  // The stored text comes back as it is, with its Z. The close below writes the same instant in
  // the +00:00 form.
  EXPECT_EQ(last->period_end_utc, "2025-06-10T09:00:00Z");

  auto clock = clock_at("2025-06-11T12:00:00Z");
  auto r = db.close(ws, clock);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->period_start_utc, "2025-06-10T09:00:00+00:00");
  EXPECT_EQ(r->period_end_utc, "2025-06-11T00:00:00+00:00");

  // The directory does not exist, so opening the database fails, and this call reports that as an
  // error.
  auto bad = db::standups::get_last_standup_period_end(db.temp.dir().string() + "/missing/dir/x.db", ws);
  EXPECT_FALSE(bad.has_value());
}

// Every close stores its snapshot, also one recorded under an existing period; an end
// in the future is refused and writes nothing; a stored future end does not become the
// start of the next close; the answer names the rows written.
TEST(CloseDaySnapshots, EveryCloseButARefusedOneLeavesOneSnapshotWithItsText) {
  // For a refused step, period_created and start are not looked at; the loop compares row counts
  // with those taken before the close.
  struct Step {
    const char* now;
    std::optional<std::string> end;  // given rangeEndUtc
    const char* error;                // nullptr: accepted
    bool period_created;
    const char* start;  // expected stored start of the answer's period
  };
  // The steps of a case run in order on one database, so a later step builds on the periods that
  // earlier ones stored.
  struct Case {
    const char* name;
    const char* device_zone;
    const char* mode;  // nullptr: no settings row
    std::optional<std::string> timezone_id;
    bool future_period;  // the database already holds a period ending 2099-01-01
    std::vector<Step> steps;
  };
  // Berlin is at +02:00 in June, so 21:59Z is 23:59 local. The latest midnight is 9 June 22:00Z
  // and the start is a day before it. Two minutes later a new midnight has passed, and the second
  // period starts at the first one's end. An end equal to now is accepted, one millisecond later
  // is not.
  const Case cases[] = {
      {"first close", "UTC", nullptr, std::nullopt, false,
       {{"2025-06-10T12:00:00Z", std::nullopt, nullptr, true, "2025-06-09T00:00:00+00:00"}}},
      {"second and third close the same day", "UTC", nullptr, std::nullopt, false,
       {{"2025-06-10T12:00:00Z", std::nullopt, nullptr, true, "2025-06-09T00:00:00+00:00"},
        {"2025-06-10T13:00:00Z", std::nullopt, nullptr, false, "2025-06-09T00:00:00+00:00"},
        {"2025-06-10T14:00:00Z", std::nullopt, nullptr, false, "2025-06-09T00:00:00+00:00"}}},
      {"an end in the future", "UTC", nullptr, std::nullopt, false,
       {{"2025-06-10T12:00:00Z", std::string("2025-06-10T12:00:00.001Z"), "The standup range cannot end in the future.",
         false, ""},
        {"2025-06-10T12:00:00Z", std::string("2099-01-01T00:00:00Z"), "The standup range cannot end in the future.",
         false, ""},
        {"2025-06-10T12:00:00Z", std::string("2025-06-10T12:00:00Z"), nullptr, true, "2025-06-09T00:00:00+00:00"}}},
      {"a plain close beside a stored 2099 end", "UTC", nullptr, std::nullopt, true,
       {{"2025-06-10T12:00:00Z", std::nullopt, nullptr, true, "2025-06-09T00:00:00+00:00"},
        {"2025-06-11T12:00:00Z", std::nullopt, nullptr, true, "2025-06-10T00:00:00+00:00"}}},
      {"across midnight in Europe/Berlin", "Europe/Berlin", nullptr, std::nullopt, false,
       {{"2025-06-10T21:59:00Z", std::nullopt, nullptr, true, "2025-06-08T22:00:00+00:00"},
        {"2025-06-10T22:01:00Z", std::nullopt, nullptr, true, "2025-06-09T22:00:00+00:00"}}},
      {"across midnight at +05:30", "UTC", "fixed", std::string("+05:30"), false,
       {{"2025-06-10T18:29:00Z", std::nullopt, nullptr, true, "2025-06-08T18:30:00+00:00"},
        {"2025-06-10T18:31:00Z", std::nullopt, nullptr, true, "2025-06-09T18:30:00+00:00"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ZoneGuard zone(c.device_zone);
    CloseDb db;
    auto ws = db.workspace();
    if (c.mode) db.flow(ws, c.mode, c.timezone_id, "00:00");
    if (c.future_period) db.period(ws, "future", "2025-06-01T00:00:00Z", "2099-01-01T00:00:00Z");
    auto pinned = db.ticket(TicketSpec{.workspace_id = ws, .key = "VOR-1", .local_track = std::string("active")});
    int round = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(++round);
      // Puts the ticket back on its lane, since an accepted close empties it and the next step
      // needs to see it emptied, or kept, afresh.
      db.exec("UPDATE tickets SET local_track = 'active' WHERE id = '" + pinned + "'");
      const int64_t snapshots = db.count("SELECT COUNT(*) FROM standup_snapshots");
      const int64_t periods = db.periods(ws);
      const int64_t events = db.count("SELECT COUNT(*) FROM ticket_events");
      // Texts that differ by round show that a close which reuses a period stores its own snapshot
      // and not the first one's again.
      const std::string markdown = "# close " + std::to_string(round);
      const std::string json = "{\"round\":" + std::to_string(round) + "}";
      auto conn = db.conn();
      auto clock = clock_at(step.now);
      auto r = close_day_impl(conn, CloseDayArgs{ws, markdown, json, std::nullopt, step.end}, clock);
      if (step.error) {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().message, step.error);
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM standup_snapshots"), snapshots);
        EXPECT_EQ(db.periods(ws), periods);
        EXPECT_EQ(db.count("SELECT COUNT(*) FROM ticket_events"), events);
        EXPECT_EQ(db.ticket_col(pinned, "local_track"), "active");
        continue;
      }
      ASSERT_TRUE(r.has_value()) << r.error().message;
      // One more snapshot is expected even when period_created is false, as in the second and
      // third close of a day.
      EXPECT_EQ(db.count("SELECT COUNT(*) FROM standup_snapshots"), snapshots + 1);
      EXPECT_EQ(db.periods(ws), periods + (step.period_created ? 1 : 0));
      EXPECT_EQ(r->period_created, step.period_created);
      EXPECT_EQ(r->period_start_utc, step.start);
      // The answer names the snapshot, which holds this close's texts under its period.
      EXPECT_EQ(db.value("SELECT snapshot_markdown || '|' || snapshot_json || '|' || standup_period_id FROM "
                         "standup_snapshots WHERE id = ?1",
                         r->standup_snapshot_id),
                markdown + "|" + json + "|" + r->standup_period_id);
      EXPECT_EQ(db.ticket_col(pinned, "local_track"), "<null>");
      // The stored 2099 period must not be given as the answer, although it is the one with the
      // latest end.
      EXPECT_NE(r->period_end_utc.substr(0, 4), "2099");
    }
  }
}

TEST(CloseDaySnapshots, TheNextCloseAndTheComposerPassOverAStoredFutureEnd) {
  ZoneGuard zone("UTC");
  CloseDb db;
  auto ws = db.workspace();
  db.period(ws, "past", "2025-06-08T00:00:00Z", "2025-06-09T06:00:00Z");
  db.period(ws, "future", "2025-06-01T00:00:00Z", "2099-01-01T00:00:00Z");
  auto clock = clock_at("2025-06-10T12:00:00Z");
  // The clock is passed so that this lookup and the close below judge "not after now" at the same
  // instant and agree on the period that ended on 9 June.
  auto last = db::standups::get_last_standup_period_end(db.temp.path(), ws, clock);
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->period_end_utc, "2025-06-09T06:00:00Z");
  auto r = db.close(ws, clock);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->period_start_utc, "2025-06-09T06:00:00+00:00");
  EXPECT_EQ(r->period_end_utc, "2025-06-10T00:00:00+00:00");
  EXPECT_TRUE(r->period_created);
  // The JSON keys are in camel case, unlike the struct's fields, so renaming a field does not by
  // itself change what readers of the JSON see.
  auto json = db::standups::to_json(*r);
  EXPECT_EQ(json["standupSnapshotId"], r->standup_snapshot_id);
  EXPECT_EQ(json["periodCreated"], true);
}

}  // namespace
