/*
 * Turns texts into instants and back, and converts between UTC and local wall time. A parser first
 * reads date and time into plain seconds, then the offset, and builds an Instant only after the
 * range check in UTC. Formatting goes the other way: shift by the offset, split into day and time
 * of day, print. Local conversions ask the C library for the offset at a given second, while named
 * zones come from the date library's database. Bad texts and unknown zones come back as an empty
 * optional.
 */
#include "platform/time/time.hpp"

#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>

namespace vs::time {

namespace chr = std::chrono;

namespace {

constexpr int64_t kSecondsPerDay = 86400;
// The count is about -9.2 billion seconds, more than 32 bits hold, so the multiplication is done
// in 64 bits.
constexpr int64_t kFirstSecond = static_cast<int64_t>(kFirstDay.time_since_epoch().count()) * kSecondsPerDay;
// kLastDay marks the start of its day; a day less one second is added so that the limit is
// 23:59:59 and the whole day counts.
constexpr int64_t kLastSecond = static_cast<int64_t>(kLastDay.time_since_epoch().count()) * kSecondsPerDay + kSecondsPerDay - 1;

class SystemClock final : public Clock {
 public:
  Instant now() const override { return chr::time_point_cast<Duration>(chr::system_clock::now()); }
};

// Reads exactly n ASCII digits, with no sign or space. It checks the bounds itself and leaves out
// untouched on failure. Callers ask for at most four digits, so v cannot overflow.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  out = v;
  return true;
}

// The wall time of a text, held in plain seconds so that any four-digit year can be read
// and checked before it becomes an Instant (whose nanoseconds would wrap).
struct WallTime {
  int64_t seconds = 0;  // since 1970-01-01T00:00:00 of the same wall clock
  int64_t nanos = 0;
};

// Parses "YYYY-MM-DD?HH:MM:SS[.fff…]" and returns the position after it.
std::optional<size_t> parse_date_time(std::string_view s, bool relaxed_separator, WallTime& out) {
  int y, mo, d, h, mi, sec;
  // The length test has to come before s[4]: with 19 characters present, each fixed position read
  // below is in range.
  if (!digits(s, 0, 4, y) || s.size() < 19 || s[4] != '-' || !digits(s, 5, 2, mo) || s[7] != '-' ||
      !digits(s, 8, 2, d)) {
    return std::nullopt;
  }
  char sep = s[10];
  if (!(sep == 'T' || (relaxed_separator && (sep == 't' || sep == ' ')))) return std::nullopt;
  if (!digits(s, 11, 2, h) || s[13] != ':' || !digits(s, 14, 2, mi) || s[16] != ':' || !digits(s, 17, 2, sec)) {
    return std::nullopt;
  }
  chr::year_month_day ymd{chr::year(y), chr::month(static_cast<unsigned>(mo)), chr::day(static_cast<unsigned>(d))};
  // ok() refuses days such as 30 February. Second 60 passes in any minute, since no table of leap
  // seconds is consulted.
  if (!ymd.ok() || h > 23 || mi > 59 || sec > 60) return std::nullopt;
  size_t pos = 19;
  int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first digit is worth 100 ms and each further one a tenth of that. After nine digits
    // scale is 0, so more digits are read over but add nothing: .1234567891 gives 123456789.
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (scale > 0) {
        nanos += (s[pos] - '0') * scale;
        scale /= 10;
      }
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }
  // A leap second reads as the first instant of the next second.
  out.seconds = static_cast<int64_t>(chr::sys_days(ymd).time_since_epoch().count()) * 86400 + h * 3600 + mi * 60 + sec;
  out.nanos = nanos;
  // Whatever follows is not judged here; the caller has to check the rest from this position.
  return pos;
}

std::optional<OffsetDateTime> at_offset(const WallTime& wall, int offset_seconds) {
  // East is positive, so the offset is subtracted: 08:05:09 at -05:30 becomes 13:35:09 UTC.
  int64_t utc = wall.seconds - offset_seconds;
  // Compared in seconds, before the nanosecond count could wrap. 23:59:60 on the last day is one
  // past kLastSecond and is refused; nanos stays below a second and cannot cross the limit.
  if (utc < kFirstSecond || utc > kLastSecond) return std::nullopt;
  return OffsetDateTime{Instant(chr::seconds(utc) + chr::nanoseconds(wall.nanos)), offset_seconds};
}

// s must be the whole rest of the text. The exact sizes below therefore also refuse anything after
// the offset.
std::optional<int> parse_offset(std::string_view s, bool allow_z, bool allow_no_colon) {
  if (allow_z && (s == "Z" || s == "z")) return 0;
  if (s.empty() || (s[0] != '+' && s[0] != '-')) return std::nullopt;
  int h, m;
  // The first two branches are empty because their conditions have already filled h and m; they
  // only decide which forms are let through.
  if (s.size() == 6 && s[3] == ':' && digits(s, 1, 2, h) && digits(s, 4, 2, m)) {
  } else if (allow_no_colon && s.size() == 5 && digits(s, 1, 2, h) && digits(s, 3, 2, m)) {
  } else {
    return std::nullopt;
  }
  if (h > 23 || m > 59) return std::nullopt;
  int off = h * 3600 + m * 60;
  // The sign covers hours and minutes together: "-05:30" is -(18000 + 1800) = -19800.
  return s[0] == '-' ? -off : off;
}

// Expects less than one second and picks the shortest of 0, 3, 6 or 9 digits that loses nothing:
// 123400000 is no multiple of 1000000 but is one of 1000, giving ".123400".
std::string fraction(Duration since_second) {
  auto n = since_second.count();
  if (n == 0) return "";
  if (n % 1000000 == 0) return fmt::format(".{:03}", n / 1000000);
  if (n % 1000 == 0) return fmt::format(".{:06}", n / 1000);
  return fmt::format(".{:09}", n);
}

// The C library reads TZ once unless told again; tzset() re-reads it only when it changed.
int libc_offset(int64_t seconds) {
  ::tzset();
  std::time_t t = static_cast<std::time_t>(seconds);
  std::tm out{};
  // A time the C library cannot break down is treated as UTC.
  if (::localtime_r(&t, &out) == nullptr) return 0;
  return static_cast<int>(out.tm_gmtoff);
}

// Keeps offset lookups within the supported years; beyond an edge, the offset in force at that
// edge is used.
int64_t clamp_seconds(int64_t s) { return std::clamp(s, kFirstSecond, kLastSecond); }

constexpr std::string_view kZoneinfoDir = "/usr/share/zoneinfo/";

// locate_zone reports an unknown name by throwing; this turns it into null so that callers can try
// another reading. The zone belongs to the library's database and must not be freed.
const date::time_zone* named_zone(std::string_view name) {
  if (name.empty()) return nullptr;
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace

const Clock& system_clock() {
  // Built on first use and kept until the program ends, so callers may hold on to the reference.
  static const SystemClock clock;
  return clock;
}

std::optional<OffsetDateTime> parse_rfc3339(std::string_view text) {
  WallTime wall;
  auto pos = parse_date_time(text, true, wall);
  if (!pos) return std::nullopt;
  auto off = parse_offset(text.substr(*pos), true, false);
  if (!off) return std::nullopt;
  return at_offset(wall, *off);
}

std::optional<OffsetDateTime> parse_timestamp_pattern(std::string_view text) {
  WallTime wall;
  auto pos = parse_date_time(text, false, wall);
  if (!pos) return std::nullopt;
  // Stricter than RFC 3339 on the separator and on "Z", looser on the colon: +0000 and +00:00 both
  // pass.
  auto off = parse_offset(text.substr(*pos), false, true);
  if (!off) return std::nullopt;
  return at_offset(wall, *off);
}

std::optional<OffsetDateTime> parse_timestamp(std::string_view text) {
  if (auto t = parse_rfc3339(text)) return t;
  return parse_timestamp_pattern(text);
}

std::string format_rfc3339(Instant t, int offset_seconds) {
  LocalTime wall(t.time_since_epoch() + chr::seconds(offset_seconds));
  // floor, not truncation: a time before 1970 has a negative count and would otherwise land on the
  // following day.
  auto day = chr::floor<chr::days>(wall);
  chr::year_month_day ymd{day};
  chr::hh_mm_ss<Duration> tod{wall - day};
  std::string off;
  if (offset_seconds == 0) {
    off = "+00:00";
  } else {
    // The sign is written once, so the parts are taken from the absolute value: 12600 gives 3 and
    // 30, printed "-03:30" for a negative offset.
    int a = offset_seconds < 0 ? -offset_seconds : offset_seconds;
    off = fmt::format("{}{:02}:{:02}", offset_seconds < 0 ? '-' : '+', a / 3600, (a % 3600) / 60);
  }
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}{}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count(), fraction(tod.subseconds()), off);
}

std::string format_rfc3339_utc(Instant t) { return format_rfc3339(t, 0); }

std::string format_db_clock(Instant t) {
  auto ms = chr::floor<chr::milliseconds>(t);
  auto day = chr::floor<chr::days>(ms);
  chr::year_month_day ymd{day};
  chr::hh_mm_ss<chr::milliseconds> tod{ms - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), tod.hours().count(),
                     tod.minutes().count(), tod.seconds().count(), tod.subseconds().count());
}

std::string local_zone_name() {
  const char* tz = std::getenv("TZ");
  // Unset means the system's zone, while an empty TZ, handled further down, means UTC.
  if (tz == nullptr) {
    try {
      return std::string(date::current_zone()->name());
    } catch (const std::exception&) {
      return "UTC";
    }
  }
  std::string_view name = tz;
  if (name.empty()) return "UTC";
  if (name.front() == ':') name.remove_prefix(1);
  std::string_view under = name;
  if (under.starts_with(kZoneinfoDir)) under.remove_prefix(kZoneinfoDir.size());
  // The shortened name is used only if the database knows it. A rule such as "<+14>-14" fails here
  // and is returned as its own text, which zone_offset_seconds recognises again.
  if (named_zone(under) != nullptr) return std::string(under);
  return std::string(name);
}

int local_offset_seconds(Instant t) {
  // Rounded down to a whole second, so that a fraction before 1970 is not moved up into the next
  // second and its offset.
  return libc_offset(clamp_seconds(chr::floor<chr::seconds>(t).time_since_epoch().count()));
}

LocalTime to_local(Instant t) { return LocalTime(t.time_since_epoch() + chr::seconds(local_offset_seconds(t))); }

Instant from_local(LocalTime t) {
  const int64_t wall = clamp_seconds(chr::floor<chr::seconds>(t).time_since_epoch().count());
  // The offsets a day either side of the wall time; a zone changes at most once between them.
  const int before = libc_offset(clamp_seconds(wall - kSecondsPerDay));
  const int after = libc_offset(clamp_seconds(wall + kSecondsPerDay));
  // A candidate offset fits if the zone really has it at the instant it leads to. Berlin, 30 March
  // 2025, 02:30: +1 leads to 01:30 UTC, where +2 applies, and +2 leads to 00:30 UTC, where +1
  // applies, so neither fits and it is a gap.
  const bool before_fits = libc_offset(clamp_seconds(wall - before)) == before;
  const bool after_fits = libc_offset(clamp_seconds(wall - after)) == after;
  int offset = before;  // a gap: the offset before it lands on its later side
  if (before_fits && after_fits) {
    // On a day without a change both are equal and max alters nothing. For 02:30 on 26 October
    // 2025 in Berlin, max(7200, 3600) gives 00:30 UTC.
    offset = std::max(before, after);  // an overlap: the earlier instant
  } else if (after_fits) {
    offset = after;
  }
  // The unclamped, unrounded t is used here, so the fraction of a second is kept.
  return Instant(t.time_since_epoch() - chr::seconds(offset));
}

std::optional<Instant> local_midnight(chr::year_month_day d) {
  if (!d.ok()) return std::nullopt;
  chr::sys_days day{d};
  // Checked while still counting days; a year such as 9999 would wrap once turned into
  // nanoseconds.
  if (day < kFirstDay || day > kLastDay) return std::nullopt;
  return from_local(LocalTime(chr::local_days(day.time_since_epoch())));
}

std::string format_local(Instant t, std::string_view pattern) {
  LocalTime wall = to_local(t);
  auto day = chr::floor<chr::days>(wall);
  chr::year_month_day ymd{day};
  chr::hh_mm_ss<Duration> tod{wall - day};
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    // A "%" at the very end has no field letter after it and is copied as it stands.
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out.push_back(pattern[i]);
      continue;
    }
    char f = pattern[++i];
    switch (f) {
      case 'Y': out += fmt::format("{:04}", static_cast<int>(ymd.year())); break;
      case 'm': out += fmt::format("{:02}", static_cast<unsigned>(ymd.month())); break;
      case 'd': out += fmt::format("{:02}", static_cast<unsigned>(ymd.day())); break;
      case 'H': out += fmt::format("{:02}", tod.hours().count()); break;
      case 'M': out += fmt::format("{:02}", tod.minutes().count()); break;
      case 'S': out += fmt::format("{:02}", tod.seconds().count()); break;
      case '%': out.push_back('%'); break;
      // Unknown fields are copied unchanged, so "%q" comes out as "%q".
      default: out.push_back('%'); out.push_back(f); break;
    }
  }
  return out;
}

std::string local_date_today(const Clock& clock) { return format_local(clock.now(), "%Y-%m-%d"); }

std::optional<chr::year_month_day> parse_date(std::string_view text) {
  int y, m, d;
  // The exact length makes the indexing of text[4] and text[7] valid and also refuses trailing
  // text.
  if (text.size() != 10 || !digits(text, 0, 4, y) || text[4] != '-' || !digits(text, 5, 2, m) || text[7] != '-' ||
      !digits(text, 8, 2, d)) {
    return std::nullopt;
  }
  chr::year_month_day ymd{chr::year(y), chr::month(static_cast<unsigned>(m)), chr::day(static_cast<unsigned>(d))};
  if (!ymd.ok()) return std::nullopt;
  return ymd;
}

std::string format_date(chr::year_month_day d) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(d.year()), static_cast<unsigned>(d.month()),
                     static_cast<unsigned>(d.day()));
}

std::optional<int> zone_offset_seconds(std::string_view zone_name, Instant t) {
  if (const auto* z = named_zone(zone_name)) {
    return static_cast<int>(z->get_info(chr::floor<chr::seconds>(t)).offset.count());
  }
  // Names the database lacks, such as a POSIX rule, are accepted only if they equal the current
  // local name; the C library then supplies the offset.
  if (!zone_name.empty() && zone_name == local_zone_name()) return local_offset_seconds(t);
  return std::nullopt;
}

}  // namespace vs::time

namespace vs::time {

std::optional<Instant> from_local_in_zone(std::string_view zone_name, LocalTime t) {
  const date::time_zone* z = nullptr;
  try {
    z = date::locate_zone(zone_name);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  auto secs = chr::floor<chr::seconds>(t);
  auto info = z->get_info(date::local_seconds(secs.time_since_epoch()));
  // In a gap or overlap, first describes the period before the change. Its offset gives the later
  // side of a gap and the earlier instant of an overlap. Subtracting from t itself keeps the
  // fraction.
  return Instant(t.time_since_epoch() - info.first.offset);
}

}  // namespace vs::time
