/*
 * Splits a query into meta filters and plain text, and decides whether a note's metas satisfy a
 * filter. Stored values are evaluated at comparison time, so a rolling value gives a different
 * date as the clock moves on. The date helpers share one notion of today, taken from the clock and
 * shifted by the zone's offset, and report malformed or out-of-range input as no value.
 */
#include "brimel-core/meta.hpp"

#include <charconv>
#include <cstdint>
#include <chrono>

#include "brimel-core/text_util.hpp"
#include "platform/text/text.hpp"

namespace brimel::meta {

namespace chr = std::chrono;

ParsedFilters parse_meta_filters(std::string_view query) {
  ParsedFilters out;
  for (std::string_view token : detail::split_ws(query)) {
    // A token without "=" stays in the text, prefix included. The split is at the first "=", so
    // "meta:a=b=c" gives the key "a" and the value "b=c"; an empty key or value is kept.
    if (token.size() > 4 && token.starts_with("meta:")) {
      std::string_view spec = token.substr(5);
      size_t eq = spec.find('=');
      if (eq != std::string_view::npos) {
        out.filters.emplace_back(std::string(spec.substr(0, eq)), std::string(spec.substr(eq + 1)));
        continue;
      }
    }
    if (!out.text.empty()) out.text += ' ';
    out.text += token;
  }
  return out;
}

namespace {

chr::sys_days today_days(std::string_view zone, const vs::time::Clock& clock) {
  vs::time::Instant now = clock.now();
  int offset = 0;
  if (!zone.empty()) {
    if (auto o = vs::time::zone_offset_seconds(zone, now)) offset = *o;
  }
  // The offset is added before rounding down to a day: 23:30 UTC with an offset of 3600 seconds
  // already counts as the next day.
  return chr::floor<chr::days>(now + chr::seconds(offset));
}

// At most one sign, then one or more digits, nothing else.
std::optional<int64_t> parse_i64(std::string_view s) {
  if (s.empty()) return std::nullopt;
  size_t start = (s[0] == '+' || s[0] == '-') ? 1 : 0;
  if (start == s.size()) return std::nullopt;
  for (size_t i = start; i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return std::nullopt;
  }
  // std::from_chars accepts a leading "-" but not "+", so the plus is dropped first. Numbers
  // beyond int64_t end up as no value through ec.
  std::string_view digits = s[0] == '+' ? s.substr(1) : s;
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || ptr != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// Dates outside years 0..9999 give no value rather than an unformattable date.
constexpr int64_t kMaxShiftDays = 4'000'000;

std::optional<std::string> shifted(chr::sys_days today, int64_t days) {
  // Checked before the conversion to chr::days, whose count may be narrower than int64_t.
  if (days > kMaxShiftDays || days < -kMaxShiftDays) return std::nullopt;
  chr::year_month_day ymd{today + chr::days(days)};
  if (!ymd.ok() || static_cast<int>(ymd.year()) < 0 || static_cast<int>(ymd.year()) > 9999) return std::nullopt;
  return vs::time::format_date(ymd);
}

std::optional<std::string> rolling(std::string_view rest, chr::sys_days today) {
  if (rest == "today") return shifted(today, 0);
  if (rest == "tomorrow") return shifted(today, 1);
  if (rest == "yesterday") return shifted(today, -1);
  if (rest == "next-monday") {
    chr::weekday wd{today};
    int64_t k = static_cast<int64_t>(wd.iso_encoding()) - 1;  // Monday 0 … Sunday 6
    // The result is strictly after today: on a Monday 7 - 0 gives a full week, on a Sunday 7 - 6
    // gives one day.
    return shifted(today, 7 - k);
  }
  if (rest.size() >= 2 && (rest.front() == '+' || rest.front() == '-') && rest.back() == 'd') {
    char sign = rest.front();
    // Repeated signs and trailing "d"s are skipped, so "++3d" counts as "+3d". For "+d" the last
    // character that is not "d" is the sign itself, b < a holds, and there is no value.
    size_t a = rest.find_first_not_of(sign);
    size_t b = rest.find_last_not_of('d');
    if (a == std::string_view::npos || b == std::string_view::npos || b < a) return std::nullopt;
    auto n = parse_i64(rest.substr(a, b - a + 1));
    if (!n) return std::nullopt;
    if (sign == '+') return shifted(today, *n);
    if (*n == INT64_MIN) return std::nullopt;
    return shifted(today, -*n);
  }
  return std::nullopt;
}

}  // namespace

std::string today_in_zone(std::string_view zone, const vs::time::Clock& clock) {
  return vs::time::format_date(chr::year_month_day{today_days(zone, clock)});
}

std::optional<std::string> evaluate_meta_value(std::string_view value, std::string_view zone,
                                               const vs::time::Clock& clock) {
  std::string_view v = vs::text::trim(value);
  static constexpr std::string_view kRolling = "rolling:";
  if (v.size() > kRolling.size() - 1 && v.starts_with(kRolling)) {
    return rolling(v.substr(kRolling.size()), today_days(zone, clock));
  }
  return std::string(v);
}

bool meta_filter_matches(const std::map<std::string, std::string>& metas, std::string_view key,
                         std::string_view wanted, std::string_view zone, const vs::time::Clock& clock) {
  auto it = metas.find(std::string(key));
  if (it == metas.end()) return false;
  // A malformed rolling value is compared as its raw stored text. The wanted value is neither
  // trimmed nor evaluated, apart from the word "today" below.
  std::string stored = evaluate_meta_value(it->second, zone, clock).value_or(it->second);
  // "today" matches a stored value that evaluates to the current date, such as "rolling:today"; a
  // meta holding the plain word "today" does not match.
  if (vs::text::equals_ascii_ci(wanted, "today")) return stored == today_in_zone(zone, clock);
  return vs::text::equals_ascii_ci(wanted, stored);
}

}  // namespace brimel::meta
