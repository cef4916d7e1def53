#pragma once
// Instants, RFC 3339 texts, the database clock's form, and local calendar dates.
// The local zone is the C library's: TZ in every form it takes (a zone name, ":name",
// a zoneinfo file path, a POSIX rule such as "<+14>-14"), else the system's zone.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vs::time {

using Duration = std::chrono::nanoseconds;
using Instant = std::chrono::sys_time<Duration>;
using LocalTime = std::chrono::local_time<Duration>;

// An Instant counts nanoseconds in 64 bits (1677-09-21 to 2262-04-11). Texts and dates are
// taken only within whole years well inside that, so that a wall time at any offset
// still fits; everything outside is refused, never wrapped into another time.
inline constexpr std::chrono::sys_days kFirstDay{std::chrono::year(1678) / 1 / 1};
inline constexpr std::chrono::sys_days kLastDay{std::chrono::year(2261) / 12 / 31};

struct OffsetDateTime {
  Instant utc;             // the instant itself
  int offset_seconds = 0;  // the offset the text was written with
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual Instant now() const = 0;
};

// The wall clock.
const Clock& system_clock();

// A clock for tests that stands still until moved.
class FixedClock final : public Clock {
 public:
  explicit FixedClock(Instant t) : t_(t) {}
  Instant now() const override { return t_; }
  void set(Instant t) { t_ = t; }
  void advance(Duration d) { t_ += d; }

 private:
  Instant t_;
};

// "2025-03-01T08:05:09.123+02:00", "…Z"; 't' or ' ' also separate date and time.
// Instants before kFirstDay or after kLastDay (in UTC) are refused.
std::optional<OffsetDateTime> parse_rfc3339(std::string_view text);
// The pattern "%Y-%m-%dT%H:%M:%S%.f%z": a numeric offset such as +0000 or +00:00.
std::optional<OffsetDateTime> parse_timestamp_pattern(std::string_view text);
// RFC 3339 first, then the pattern.
std::optional<OffsetDateTime> parse_timestamp(std::string_view text);

// UTC with the offset written "+00:00" and as many fraction digits as needed (none, 3, 6 or 9).
std::string format_rfc3339_utc(Instant t);
// The same with a fixed offset.
std::string format_rfc3339(Instant t, int offset_seconds);
// The database clock's form strftime('%Y-%m-%dT%H:%M:%fZ'): milliseconds and "Z".
std::string format_db_clock(Instant t);

// Name of the local zone in use: the zone name TZ gives (also through a zoneinfo path),
// else TZ's own text (a POSIX rule), else the system's zone; "UTC" for an empty TZ.
std::string local_zone_name();
// Offset of the local zone at the instant, in seconds east of UTC.
int local_offset_seconds(Instant t);
LocalTime to_local(Instant t);
// A local wall time to an instant; in a gap the later side is used, in an overlap the earlier.
Instant from_local(LocalTime t);
// The instant at which the local calendar day begins; none for a day outside
// kFirstDay..kLastDay.
std::optional<Instant> local_midnight(std::chrono::year_month_day d);
// Formats the local wall time with strftime-like fields (%Y %m %d %H %M %S and literals).
std::string format_local(Instant t, std::string_view pattern);
// Today's local calendar date "YYYY-MM-DD".
std::string local_date_today(const Clock& clock = system_clock());

// "YYYY-MM-DD" with a valid calendar date.
std::optional<std::chrono::year_month_day> parse_date(std::string_view text);
std::string format_date(std::chrono::year_month_day d);

// Zone by IANA name, for code that takes the zone as a setting; empty when unknown.
// The name local_zone_name gives always resolves, whatever form TZ has.
std::optional<int> zone_offset_seconds(std::string_view zone_name, Instant t);

}  // namespace vs::time

namespace vs::time {

// A local wall time in the named IANA zone to an instant, with the gap and overlap rule of
// from_local; empty when the zone is unknown.
std::optional<Instant> from_local_in_zone(std::string_view zone_name, LocalTime t);

}  // namespace vs::time
