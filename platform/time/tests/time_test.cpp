#include "platform/time/time.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace t = vs::time;
using namespace std::chrono;

namespace {

t::Instant utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int64_t ns = 0) {
  return t::Instant(sys_days(year(y) / month(mo) / day(d)).time_since_epoch() + hours(h) + minutes(mi) + seconds(s) +
                    nanoseconds(ns));
}

class TzGuard {
 public:
  explicit TzGuard(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
  }
  ~TzGuard() {
    if (old_) setenv("TZ", old_->c_str(), 1); else unsetenv("TZ");
  }

 private:
  std::optional<std::string> old_;
};

}  // namespace

TEST(Rfc3339, ParsesOffsetsAndFractions) {
  struct Case { const char* text; t::Instant want; int offset; };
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
  auto b = t::parse_timestamp("2025-03-01T09:05:09+0100");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->utc, utc(2025, 3, 1, 8, 5, 9));
  EXPECT_TRUE(t::parse_timestamp("2025-03-01T08:05:09Z"));
  EXPECT_FALSE(t::parse_timestamp_pattern("2025-03-01T08:05:09Z"));
  EXPECT_FALSE(t::parse_timestamp("2025-03-01"));
}

TEST(Format, WritesUtcWithPlusZeroOffsetAndNeededDigits) {
  EXPECT_EQ(t::format_rfc3339_utc(utc(2025, 3, 4, 3, 0, 0)), "2025-03-04T03:00:00+00:00");
  EXPECT_EQ(t::format_rfc3339_utc(utc(2025, 3, 4, 10, 15, 0, 123000000)), "2025-03-04T10:15:00.123+00:00");
  EXPECT_EQ(t::format_rfc3339_utc(utc(2025, 3, 4, 10, 15, 0, 123400000)), "2025-03-04T10:15:00.123400+00:00");
  EXPECT_EQ(t::format_rfc3339_utc(utc(2025, 3, 4, 5, 6, 7, 89123456)), "2025-03-04T05:06:07.089123456+00:00");
  EXPECT_EQ(t::format_rfc3339(utc(2025, 3, 4, 3, 0, 0), -3 * 3600 - 1800), "2025-03-03T23:30:00-03:30");
  EXPECT_EQ(t::format_db_clock(utc(2025, 3, 1, 8, 5, 9, 123999999)), "2025-03-01T08:05:09.123Z");
  auto round = t::parse_rfc3339(t::format_rfc3339_utc(utc(2031, 12, 31, 23, 59, 59, 5)));
  ASSERT_TRUE(round);
  EXPECT_EQ(round->utc, utc(2031, 12, 31, 23, 59, 59, 5));
}

TEST(LocalDates, FollowTz) {
  const t::Instant late_utc = utc(2025, 3, 1, 23, 30, 0);
  struct Case { const char* tz; const char* date; const char* wall; };
  const Case cases[] = {
      {"UTC", "2025-03-01", "2025-03-01 23:30"},
      {"Europe/Berlin", "2025-03-02", "2025-03-02 00:30"},
      {":America/New_York", "2025-03-01", "2025-03-01 18:30"},
      {"Asia/Kolkata", "2025-03-02", "2025-03-02 05:00"},
  };
  for (const auto& c : cases) {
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
  EXPECT_EQ(gap, utc(2025, 3, 30, 1, 30, 0));
  auto overlap = t::from_local(t::LocalTime(local_days(year(2025) / 10 / 26).time_since_epoch() + hours(2) + minutes(30)));
  EXPECT_EQ(overlap, utc(2025, 10, 26, 0, 30, 0));
  EXPECT_EQ(t::local_offset_seconds(utc(2025, 7, 1, 12, 0, 0)), 7200);
  EXPECT_EQ(t::zone_offset_seconds("Asia/Tokyo", utc(2025, 7, 1, 12, 0, 0)), 9 * 3600);
  EXPECT_FALSE(t::zone_offset_seconds("Not/AZone", utc(2025, 7, 1, 12, 0, 0)));
}

TEST(CalendarDates, ParseOnlyRealDays) {
  EXPECT_TRUE(t::parse_date("2024-02-29"));
  for (const char* bad : {"2025-02-29", "2025-3-01", "2025-03-01T00:00", "", "abcd-ef-gh"}) {
    EXPECT_FALSE(t::parse_date(bad)) << bad;
  }
  EXPECT_EQ(t::format_date(*t::parse_date("2025-01-09")), "2025-01-09");
}
