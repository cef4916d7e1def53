/*
 * Checks parsing, formatting and local-zone conversion against instants put together by hand.
 * Expected values come from utc(), which adds up calendar fields without going through the parsers
 * under test. Where the result depends on the local zone, a TzGuard is set up before the first
 * conversion and puts the old TZ back when its scope ends. TZ belongs to the whole process, so
 * these tests must not run on parallel threads. libc_wall gives a second opinion straight from the
 * C library.
 */
#include "platform/time/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace t = vs::time;
using namespace std::chrono;

namespace {

// The time fields are added up without range checks, so an hour of 24 would roll into the next
// day. ns counts nanoseconds: 123 ms is written 123000000.
t::Instant utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int64_t ns = 0) {
  return t::Instant(sys_days(year(y) / month(mo) / day(d)).time_since_epoch() + hours(h) + minutes(mi) + seconds(s) +
                    nanoseconds(ns));
}

class TzGuard {
 public:
  explicit TzGuard(const char* tz) {
    // The old value is copied into a string, because the pointer from getenv may no longer hold it
    // once setenv has run.
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
  }
  ~TzGuard() {
    // An unset TZ and an empty one mean different zones (the system's and UTC), so the optional
    // keeps the two apart and unsets where nothing was set.
    if (old_) setenv("TZ", old_->c_str(), 1); else unsetenv("TZ");
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace

TEST(Rfc3339, ParsesOffsetsAndFractions) {
  struct Case { const char* text; t::Instant want; int offset; };
  // An offset is subtracted to reach UTC: 08:05:09 at -05:30 is 13:35:09, with -(5 * 3600 + 30 *
  // 60) = -19800. In the last case the tenth fraction digit is dropped, not rounded.
  const Case cases[] = {
      {"2025-03-01T08:05:09.123Z", utc(2025, 3, 1, 8, 5, 9, 123000000), 0},
      {"2025-03-01T10:05:09+02:00", utc(2025, 3, 1, 8, 5, 9), 7200},
      {"2025-03-01t08:05:09z", utc(2025, 3, 1, 8, 5, 9), 0},
      {"2025-03-01 08:05:09-05:30", utc(2025, 3, 1, 13, 35, 9), -19800},
      {"2025-03-04T05:06:07.089123456+00:00", utc(2025, 3, 4, 5, 6, 7, 89123456), 0},
      {"2024-02-29T00:00:00.1234567891Z", utc(2024, 2, 29, 0, 0, 0, 123456789), 0},
  };
  for (const auto& c : cases) {
    auto p = t::parse_rfc3339(c.text);
    ASSERT_TRUE(p) << c.text;
    EXPECT_EQ(p->utc, c.want) << c.text;
    EXPECT_EQ(p->offset_seconds, c.offset) << c.text;
  }
}

TEST(Rfc3339, RefusesWhatIsNotRfc3339) {
  // The texts fail at different checks: too short, no offset, no such day or month, hour 24, an
  // offset without its colon, a dot without digits, an offset hour above 23, a two-digit year, and
  // text left over after the "Z".
  for (const char* bad : {"2025-03-01", "2025-03-01T08:05:09", "2025-02-30T00:00:00Z", "2025-13-01T00:00:00Z",
                          "2025-03-01T24:00:00Z", "2025-03-01T08:05:09+0000", "2025-03-01T08:05:09.Z",
                          "2025-03-01T08:05:09+25:00", "25-03-01T08:05:09Z", "", "2025-03-01T08:05:09Zjunk"}) {
    EXPECT_FALSE(t::parse_rfc3339(bad)) << bad;
  }
}

TEST(TimestampPattern, TakesNumericOffsets) {
  auto a = t::parse_timestamp("2025-03-01T08:05:09.123+0000");  // Jira's form
  ASSERT_TRUE(a);
  EXPECT_EQ(a->utc, utc(2025, 3, 1, 8, 5, 9, 123000000));
  // "+0100" has no colon, so the RFC 3339 attempt fails and the pattern parser supplies the
  // result.
  auto b = t::parse_timestamp("2025-03-01T09:05:09+0100");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->utc, utc(2025, 3, 1, 8, 5, 9));
  EXPECT_TRUE(t::parse_timestamp("2025-03-01T08:05:09Z"));
  // The pattern form takes no "Z", so the success just above comes from the RFC 3339 attempt
  // alone.
  EXPECT_FALSE(t::parse_timestamp_pattern("2025-03-01T08:05:09Z"));
  EXPECT_FALSE(t::parse_timestamp("2025-03-01"));
}

TEST(Format, WritesUtcWithPlusZeroOffsetAndNeededDigits) {
  EXPECT_EQ(t::format_rfc3339_utc(utc(2025, 3, 4, 3, 0, 0)), "2025-03-04T03:00:00+00:00");
  EXPECT_EQ(t::format_rfc3339_utc(utc(2025, 3, 4, 10, 15, 0, 123000000)), "2025-03-04T10:15:00.123+00:00");
  // 123400000 ns is not a whole number of milliseconds, so the fraction goes from three digits
  // straight to six.
  EXPECT_EQ(t::format_rfc3339_utc(utc(2025, 3, 4, 10, 15, 0, 123400000)), "2025-03-04T10:15:00.123400+00:00");
  EXPECT_EQ(t::format_rfc3339_utc(utc(2025, 3, 4, 5, 6, 7, 89123456)), "2025-03-04T05:06:07.089123456+00:00");
  // -3 * 3600 - 1800 is -12600 seconds; 03:00 less 3:30 falls on the evening before, so the date
  // has to move too.
  EXPECT_EQ(t::format_rfc3339(utc(2025, 3, 4, 3, 0, 0), -3 * 3600 - 1800), "2025-03-03T23:30:00-03:30");
  // The digits past the millisecond are cut off: 123999999 ns stays .123 and does not become .124.
  EXPECT_EQ(t::format_db_clock(utc(2025, 3, 1, 8, 5, 9, 123999999)), "2025-03-01T08:05:09.123Z");
  // A fraction of 5 ns needs all nine digits, so this shows that the smallest part survives the
  // round trip.
  auto round = t::parse_rfc3339(t::format_rfc3339_utc(utc(2031, 12, 31, 23, 59, 59, 5)));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->utc, utc(2031, 12, 31, 23, 59, 59, 5));
}

TEST(LocalDates, FollowTz) {
  // Half an hour before midnight UTC, so that zones to the east are already on 2 March while New
  // York is still on the 1st.
  const t::Instant late_utc = utc(2025, 3, 1, 23, 30, 0);
  struct Case { const char* tz; const char* date; const char* wall; };
  const Case cases[] = {
      {"UTC", "2025-03-01", "2025-03-01 23:30"},
      {"Europe/Berlin", "2025-03-02", "2025-03-02 00:30"},
      {":America/New_York", "2025-03-01", "2025-03-01 18:30"},
      {"Asia/Kolkata", "2025-03-02", "2025-03-02 05:00"},
  };
  for (const auto& c : cases) {
    // Built inside the loop, so each case restores TZ before the next one sets it.
    TzGuard guard(c.tz);
    t::FixedClock clock(late_utc);
    EXPECT_EQ(t::local_date_today(clock), c.date) << c.tz;
    EXPECT_EQ(t::format_local(late_utc, "%Y-%m-%d %H:%M"), c.wall) << c.tz;
  }
}

TEST(LocalDates, ConvertAcrossDaylightSavingChanges) {
  TzGuard guard("Europe/Berlin");
  // 2025-03-30 02:30 does not exist in Berlin; 2025-10-26 02:30 happens twice.
  auto gap = t::from_local(t::LocalTime(local_days(year(2025) / 3 / 30).time_since_epoch() + hours(2) + minutes(30)));
  // The offset from before the change, one hour, is applied: 02:30 becomes 01:30 UTC, which
  // Berlin's clocks show as 03:30.
  EXPECT_EQ(gap, utc(2025, 3, 30, 1, 30, 0));
  auto overlap = t::from_local(t::LocalTime(local_days(year(2025) / 10 / 26).time_since_epoch() + hours(2) + minutes(30)));
  // Both +2 and +1 are valid here; the larger gives the earlier instant, 02:30 - 2 h = 00:30 UTC.
  EXPECT_EQ(overlap, utc(2025, 10, 26, 0, 30, 0));
  EXPECT_EQ(t::local_offset_seconds(utc(2025, 7, 1, 12, 0, 0)), 7200);
  // A zone asked for by name does not depend on the TZ set by the guard.
  EXPECT_EQ(t::zone_offset_seconds("Asia/Tokyo", utc(2025, 7, 1, 12, 0, 0)), 9 * 3600);
  EXPECT_FALSE(t::zone_offset_seconds("Not/AZone", utc(2025, 7, 1, 12, 0, 0)));
}

TEST(CalendarDates, ParseOnlyRealDays) {
  EXPECT_TRUE(t::parse_date("2024-02-29"));
  // "2025-3-01" and the text with a time fail on length alone, since exactly ten characters are
  // required.
  for (const char* bad : {"2025-02-29", "2025-3-01", "2025-03-01T00:00", "", "abcd-ef-gh"}) {
    EXPECT_FALSE(t::parse_date(bad)) << bad;
  }
  EXPECT_EQ(t::format_date(*t::parse_date("2025-01-09")), "2025-01-09");
}

TEST(Rfc3339, TakesOnlyTheSupportedYearsAndNeverWraps) {
  struct Case { const char* text; bool ok; };
  // The cases sit on both edges of kFirstDay..kLastDay and beyond them. The limit applies to the
  // UTC instant, so an offset can push a text with an accepted wall date out of range.
  const Case cases[] = {
      {"0000-01-01T00:00:00Z", false},
      {"0001-01-01T00:00:00Z", false},
      {"0202-05-01T10:00:00Z", false},
      {"1600-06-01T00:00:00Z", false},
      {"1677-09-21T00:12:44Z", false},
      {"1677-12-31T23:59:59.999999999Z", false},
      {"1678-01-01T00:30:00+01:00", false},  // 1677 in UTC
      {"1678-01-01T00:00:00Z", true},
      {"2025-06-01T12:00:00Z", true},
      {"2261-12-31T23:59:59.999999999Z", true},
      {"2261-12-31T23:30:00-01:00", false},  // 2262 in UTC
      {"2261-12-31T23:59:60Z", false},       // the leap second reads as 2262
      {"2262-04-11T23:47:16Z", false},
      {"2262-04-12T00:00:00Z", false},
      {"9999-12-31T23:59:59Z", false},
  };
  for (const auto& c : cases) {
    auto p = t::parse_rfc3339(c.text);
    EXPECT_EQ(p.has_value(), c.ok) << c.text;
    auto q = t::parse_timestamp(c.text);
    EXPECT_EQ(q.has_value(), c.ok) << c.text;
    if (p) {
      // What is taken comes back as the same instant.
      auto back = t::parse_rfc3339(t::format_rfc3339_utc(p->utc));
      ASSERT_TRUE(back) << c.text;
      EXPECT_EQ(back->utc, p->utc) << c.text;
    }
  }
  // The pattern form shares the range check, so a year that nanoseconds cannot hold is refused
  // there as well.
  EXPECT_FALSE(t::parse_timestamp_pattern("9999-12-31T23:59:59.000+0000"));
  EXPECT_EQ(t::format_rfc3339_utc(t::parse_rfc3339("2261-12-31T23:59:59.5Z")->utc), "2261-12-31T23:59:59.500+00:00");
  EXPECT_EQ(t::format_rfc3339_utc(t::parse_rfc3339("1678-01-01T00:00:00Z")->utc), "1678-01-01T00:00:00+00:00");
}

TEST(LocalDates, MidnightOnlyForSupportedDays) {
  TzGuard guard("Pacific/Kiritimati");  // +14: the furthest a local midnight lies from UTC
  struct Case { const char* date; bool ok; };
  const Case cases[] = {
      {"0000-01-01", false}, {"0001-01-01", false}, {"1600-02-29", false}, {"1677-09-21", false},
      {"1677-12-31", false}, {"1678-01-01", true},  {"2025-03-01", true},  {"2261-12-31", true},
      {"2262-01-01", false}, {"2262-04-12", false}, {"9999-12-31", false},
  };
  for (const auto& c : cases) {
    auto d = t::parse_date(c.date);
    ASSERT_TRUE(d) << c.date;
    // The limit here is on the calendar day, not on the UTC instant at which that day begins.
    auto m = t::local_midnight(*d);
    EXPECT_EQ(m.has_value(), c.ok) << c.date;
    if (m) {
      EXPECT_EQ(t::format_local(*m, "%Y-%m-%d %H:%M:%S"), std::string(c.date) + " 00:00:00");
    }
  }
}

// The C library's own reading of TZ, for comparison.
static std::string libc_wall(t::Instant at) {
  // localtime_r is not required to look at TZ again by itself, so the value a TzGuard has just set
  // is loaded first.
  tzset();
  std::time_t secs = duration_cast<seconds>(at.time_since_epoch()).count();
  std::tm tm{};
  localtime_r(&secs, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M", &tm);
  return buf;
}

TEST(LocalDates, EveryTzFormAsTheCLibraryReadsIt) {
  const t::Instant instants[] = {utc(2025, 3, 1, 10, 30, 0), utc(2025, 7, 1, 23, 30, 0), utc(2025, 12, 31, 12, 0, 0)};
  struct Case { const char* tz; const char* zone_name; };
  // In a POSIX rule the sign runs the other way: "<+14>-14" lies 14 hours east of UTC. A null
  // zone_name leaves the name unchecked for that case.
  const Case cases[] = {
      {"Asia/Tokyo", "Asia/Tokyo"},
      {":Asia/Tokyo", "Asia/Tokyo"},
      {"/usr/share/zoneinfo/America/New_York", "America/New_York"},
      {":/usr/share/zoneinfo/Pacific/Kiritimati", "Pacific/Kiritimati"},
      {"<+14>-14", "<+14>-14"},
      {"<-11>11", "<-11>11"},
      {"EST5EDT,M3.2.0,M11.1.0", nullptr},
      {"CET-1CEST,M3.5.0,M10.5.0/3", "CET-1CEST,M3.5.0,M10.5.0/3"},
      {"", "UTC"},
  };
  for (const auto& c : cases) {
    TzGuard guard(c.tz);
    for (auto at : instants) {
      EXPECT_EQ(t::format_local(at, "%Y-%m-%d %H:%M"), libc_wall(at)) << c.tz;
      EXPECT_EQ(t::local_date_today(t::FixedClock(at)), libc_wall(at).substr(0, 10)) << c.tz;
      // Notes code asks for the zone by name; the local name always resolves to the same offset.
      EXPECT_EQ(t::zone_offset_seconds(t::local_zone_name(), at), t::local_offset_seconds(at)) << c.tz;
    }
    if (c.zone_name != nullptr) {
      EXPECT_EQ(t::local_zone_name(), c.zone_name) << c.tz;
    }
  }
  // A fixed rule far from UTC moves the date: 10:30 UTC on 1 March is 00:30 on 2 March at +14.
  TzGuard guard("<+14>-14");
  EXPECT_EQ(t::local_date_today(t::FixedClock(utc(2025, 3, 1, 10, 30, 0))), "2025-03-02");
  auto midnight = t::local_midnight(*t::parse_date("2025-03-02"));
  ASSERT_TRUE(midnight);
  // Midnight on 2 March less 14 hours is 10:00 UTC on 1 March.
  EXPECT_EQ(*midnight, utc(2025, 3, 1, 10, 0, 0));
}
