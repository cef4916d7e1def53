/*
 * Turns a workspace's JSON settings into a config, adds the credentials kept in the token store,
 * and derives from both the base URL and the login that requests to Jira use. The order matters:
 * the stored tokens go in first, since whether an access token is present decides both the host
 * and the auth scheme. Beside this stand converters for dates, status names and rich-text bodies,
 * which keep no state. When a request fails, its status and headers are classified first, and the
 * result then either sets a pause or renews the OAuth token under a per-workspace lock, updating
 * store and config and telling listeners through the event sink.
 */
#include "desktop/trackers/jira/jira_api.hpp"

#include <array>
#include <bitset>
#include <charconv>
#include <cstdio>
#include <thread>

#include "desktop/endpoints.hpp"
#include "desktop/secure_tokens.hpp"
#include "platform/text/text.hpp"

namespace jira_api {

namespace json = vs::json;
using json::Value;

namespace {

// One JSON member with the name used in error messages and, for some members, a second spelling
// that is accepted on input.
struct KeyName {
  std::string_view primary;
  std::string_view alias;  // empty: none
};

// The position is the contract: read_jira_config takes 0 to 6 as plain strings, 7 as the boolean,
// 8 as the query and 9 as the field list, and demands 0, 2 and 4. Inserting or moving an entry
// means changing those numbers too.
constexpr std::array<KeyName, 10> kConfigKeys = {{
    {"domain", ""},
    {"jira_cloud_id", "jiraCloudId"},
    {"email", ""},
    {"client_id", "clientId"},
    {"api_token", ""},
    {"access_token", "accessToken"},
    {"refresh_token", "refreshToken"},
    {"sync_worklogs", ""},
    {"jql_query", ""},
    {"mapped_fields", ""},
}};

// Same order as the slots array in read_field, which also requires entries 0 and 1 by number.
constexpr std::array<KeyName, 5> kFieldKeys = {{
    {"jira_id", ""},
    {"label", ""},
    {"jira_name", "jiraName"},
    {"color", ""},
    {"display_mode", "displayMode"},
}};

// Returns the position in the table, or -1 for a name it doesn't hold.
template <std::size_t N>
int key_index(const std::array<KeyName, N>& keys, std::string_view key) {
  for (std::size_t i = 0; i < N; ++i) {
    // The alias is compared only when there is one; otherwise a JSON member with an empty name
    // would match the first entry without an alias.
    if (keys[i].primary == key || (!keys[i].alias.empty() && keys[i].alias == key)) return static_cast<int>(i);
  }
  return -1;
}

// Each known member once, under either of its names; a second meeting refuses the object.
template <std::size_t N, class Assign>
vs::Result<std::bitset<N>> walk(const Value& obj, std::string_view shape, const std::array<KeyName, N>& keys,
                                Assign&& assign) {
  if (!obj.is_object()) {
    return vs::fail("invalid type: expected struct " + std::string(shape) + ", found " +
                    std::string(json::kind_name(obj)));
  }
  // One bit per table entry, handed back so that the caller can tell an absent member from one
  // that was present but empty.
  std::bitset<N> seen;
  for (auto it = obj.begin(); it != obj.end(); ++it) {
    const int idx = key_index(keys, it.key());
    // Unknown members are skipped, so settings that carry additional keys still load.
    if (idx < 0) continue;
    const auto i = static_cast<std::size_t>(idx);
    // Both spellings share one bit, so an object with "client_id" and "clientId" is refused even
    // if the values agree. The message gives the primary name whichever spelling came second.
    if (seen.test(i)) return vs::fail("duplicate field `" + std::string(keys[i].primary) + "`");
    seen.set(i);
    VS_TRY(assign(idx, it.key(), it.value()));
  }
  return seen;
}

// No conversion takes place: a number, a boolean or null is an error that names the key as it was
// spelled in the input.
vs::Result<std::string> as_text(std::string_view key, const Value& v) {
  if (!v.is_string()) return std::unexpected(json::detail::wrong_kind(key, "a string", v));
  return v.get<std::string>();
}

vs::Result<MappedField> read_field(const Value& v) {
  MappedField f;
  // Indexed by the number walk passes in, so the order has to follow kFieldKeys.
  std::string* slots[] = {&f.jira_id, &f.label, &f.jira_name, &f.color, &f.display_mode};
  auto seen = walk(v, "MappedField", kFieldKeys, [&](int idx, std::string_view key, const Value& val) -> vs::Status {
    VS_TRY_DECL(auto t, as_text(key, val));
    *slots[idx] = std::move(t);
    return {};
  });
  if (!seen) return std::unexpected(seen.error());
  // Only presence is tested; an empty jira_id passes here and is dropped later, when the fields
  // for a pull are collected.
  if (!seen->test(0)) return std::unexpected(json::detail::missing("jira_id"));
  if (!seen->test(1)) return std::unexpected(json::detail::missing("label"));
  return f;
}

// The prefix must not be empty: every string starts with an empty one and removing it shortens
// nothing, so the loop would not end.
std::string_view strip_prefix_repeatedly(std::string_view s, std::string_view prefix) {
  while (s.starts_with(prefix)) s.remove_prefix(prefix.size());
  return s;
}

// Lower case for the scripts workflow names are written in: ASCII, Latin-1, Latin
// Extended-A, Greek and Cyrillic. Other letters are kept, which only matters for
// names that differ in nothing but their case in those other scripts.
void append_lower(std::string& out, char32_t cp) {
  // The branches run from top to bottom and the first match wins. Ranges with a fixed distance add
  // it, as 0x410 + 32 = 0x430; ranges where capital and small letters alternate go by even or odd.
  if (cp >= 'A' && cp <= 'Z') {
    cp += 32;
  } else if (cp >= 0xC0 && cp <= 0xDE && cp != 0xD7) {
    cp += 32;
  } else if (cp == 0x130) {
    out += "i\xCC\x87";  // İ lowers to i with a combining dot above
    return;
  } else if (cp == 0x178) {
    // The small form of this letter lies back in Latin-1, so the alternating rule below would not
    // find it.
    cp = 0xFF;
  } else if ((cp >= 0x100 && cp <= 0x12F) || (cp >= 0x132 && cp <= 0x137) || (cp >= 0x14A && cp <= 0x177)) {
    // Here capitals are even and the small letter follows: 0x100 becomes 0x101, while 0x101 is odd
    // and stays. 0x130 was dealt with above, and the gaps between the ranges leave out letters
    // that don't fit the pattern.
    if (cp % 2 == 0) cp += 1;
  } else if ((cp >= 0x139 && cp <= 0x148) || (cp >= 0x179 && cp <= 0x17E)) {
    // In these two ranges the parity is reversed: 0x139 is a capital and becomes 0x13A.
    if (cp % 2 == 1) cp += 1;
  } else if (cp >= 0x391 && cp <= 0x3A9 && cp != 0x3A2) {
    cp += 32;
  } else if (cp >= 0x410 && cp <= 0x42F) {
    cp += 32;
  } else if (cp >= 0x400 && cp <= 0x40F) {
    // This Cyrillic block lies further from its small letters than the main one: 0x401 + 80 =
    // 0x451.
    cp += 80;
  } else if (cp == 0x212A) {
    cp = 'k';  // Kelvin sign
  } else if (cp == 0x212B) {
    cp = 0xE5;  // Angstrom sign
  }
  vs::text::append_utf8(out, cp);
}

std::string unicode_lower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The loop header has no increment because next_code_point moves i past the character it reads.
  for (std::size_t i = 0; i < s.size();) append_lower(out, vs::text::next_code_point(s, i));
  return out;
}

// Takes a run of digits with at most one leading plus. A lone "+", a sign after it, a fraction or
// a number too large for 64 bits gives no value, and the caller then goes on to try the text as a
// date.
std::optional<uint64_t> plain_seconds(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  uint64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
  return v;
}

// RFC 2822 dates ("Wed, 21 Oct 2015 07:28:00 GMT", "21 Oct 2015 07:28 +0200").
std::optional<vs::time::Instant> parse_rfc2822(std::string_view s) {
  std::vector<std::string_view> parts = vs::text::split_unicode_space(s);
  // The day name is optional and is dropped without being compared with the date. What remains
  // must be day, month, year, time and zone.
  if (!parts.empty() && parts[0].ends_with(',')) parts.erase(parts.begin());
  if (parts.size() != 5) return std::nullopt;
  auto number = [](std::string_view t, int& out) {
    if (t.empty() || t.size() > 4) return false;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && ptr == t.data() + t.size();
  };
  int day = 0;
  int year = 0;
  // number() accepts four characters at most, so together with this test the year has to be
  // exactly four long.
  if (!number(parts[0], day) || !number(parts[2], year) || parts[2].size() < 4) return std::nullopt;
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string mon = vs::text::ascii_lower(parts[1]);
  int month = 0;
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (mon == kMonths[i]) month = static_cast<int>(i) + 1;
  }
  if (month == 0) return std::nullopt;
  int hh = 0;
  int mm = 0;
  int ss = 0;
  std::string_view t = parts[3];
  // Only HH:MM and HH:MM:SS have these lengths, and checking them first keeps the fixed positions
  // read below inside the text.
  if (t.size() != 5 && t.size() != 8) return std::nullopt;
  if (t[2] != ':' || !number(t.substr(0, 2), hh) || !number(t.substr(3, 2), mm)) return std::nullopt;
  if (t.size() == 8 && (t[5] != ':' || !number(t.substr(6, 2), ss))) return std::nullopt;
  // Second 60 is let through for leap seconds; added to the instant, it lands on the start of the
  // next minute.
  if (hh > 23 || mm > 59 || ss > 60) return std::nullopt;
  int offset_minutes = 0;
  const std::string zone = vs::text::ascii_upper(parts[4]);
  static constexpr std::array<std::pair<std::string_view, int>, 12> kZones = {{{"GMT", 0},
                                                                              {"UT", 0},
                                                                              {"UTC", 0},
                                                                              {"Z", 0},
                                                                              {"EST", -300},
                                                                              {"EDT", -240},
                                                                              {"CST", -360},
                                                                              {"CDT", -300},
                                                                              {"MST", -420},
                                                                              {"MDT", -360},
                                                                              {"PST", -480},
                                                                              {"PDT", -420}}};
  bool zone_known = false;
  for (const auto& [name, minutes] : kZones) {
    if (zone == name) {
      offset_minutes = minutes;
      zone_known = true;
    }
  }
  // A numeric offset is read as one number and then split: "+0530" gives 530, so 5 * 60 + 30 = 330
  // minutes. The test on the last two digits refuses something like "+0575".
  if (!zone_known) {
    int hhmm = 0;
    if (zone.size() != 5 || (zone[0] != '+' && zone[0] != '-') || !number(std::string_view(zone).substr(1), hhmm)) {
      return std::nullopt;
    }
    if (hhmm % 100 > 59) return std::nullopt;
    offset_minutes = (hhmm / 100) * 60 + hhmm % 100;
    if (zone[0] == '-') offset_minutes = -offset_minutes;
  }
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  // Catches days the month doesn't have, such as 30 February, before the conversion to sys_days,
  // which would otherwise carry them over into the next month.
  if (!ymd.ok()) return std::nullopt;
  const std::chrono::sys_days days(ymd);
  if (days < vs::time::kFirstDay || days > vs::time::kLastDay) return std::nullopt;
  // The offset is subtracted because it says how far local time is ahead of UTC: 07:28 +0200 is 28
  // - 120 minutes after 07:00, which is 05:28 UTC. The sum may cross midnight in either direction
  // without special handling.
  return vs::time::Instant(days) + std::chrono::hours(hh) + std::chrono::minutes(mm - offset_minutes) +
         std::chrono::seconds(ss);
}

// Wants the three-letter English form in any case; 0 means no match, which callers must test
// before building a date.
int month_number(std::string_view name) {
  static constexpr std::array<std::string_view, 12> kMonths = {"jan", "feb", "mar", "apr", "may", "jun",
                                                               "jul", "aug", "sep", "oct", "nov", "dec"};
  const std::string mon = vs::text::ascii_lower(name);
  for (std::size_t i = 0; i < kMonths.size(); ++i) {
    if (mon == kMonths[i]) return static_cast<int>(i) + 1;
  }
  return 0;
}

// Common last step for both obsolete date forms, whose time is already GMT, so no offset is
// applied. The clock must have the full HH:MM:SS form.
std::optional<vs::time::Instant> utc_instant(int year, int month, int day, std::string_view clock) {
  auto two = [](std::string_view t, int& out) {
    if (t.size() != 2) return false;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + 2, out);
    return ec == std::errc() && ptr == t.data() + 2;
  };
  int hh = 0;
  int mm = 0;
  int ss = 0;
  if (clock.size() != 8 || clock[2] != ':' || clock[5] != ':' || !two(clock.substr(0, 2), hh) ||
      !two(clock.substr(3, 2), mm) || !two(clock.substr(6, 2), ss) || hh > 23 || mm > 59 || ss > 60) {
    return std::nullopt;
  }
  // Tested before the casts to unsigned, which would turn a negative day into a very large number.
  // Days that only some months have are left to ok().
  if (month < 1 || day < 1 || day > 31) return std::nullopt;
  const std::chrono::year_month_day ymd{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                        std::chrono::day(static_cast<unsigned>(day))};
  if (!ymd.ok()) return std::nullopt;
  const std::chrono::sys_days days(ymd);
  if (days < vs::time::kFirstDay || days > vs::time::kLastDay) return std::nullopt;
  return vs::time::Instant(days) + std::chrono::hours(hh) + std::chrono::minutes(mm) + std::chrono::seconds(ss);
}

// The two obsolete HTTP-date forms a recipient still has to read (RFC 9110 section
// 5.6.7): RFC 850's "Sunday, 06-Nov-94 08:49:37 GMT" and asctime's
// "Sun Nov  6 08:49:37 1994", both in GMT.
std::optional<vs::time::Instant> parse_obsolete_http_date(std::string_view s, vs::time::Instant now) {
  std::vector<std::string_view> parts = vs::text::split_unicode_space(s);
  auto whole = [](std::string_view t, std::size_t min, std::size_t max, int& out) {
    if (t.size() < min || t.size() > max) return false;
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
    return ec == std::errc() && ptr == t.data() + t.size();
  };
  if (parts.size() == 4 && parts[0].ends_with(',') && parts[3] == "GMT") {
    // RFC 850: a full day name, then day-month-two-digit year.
    const std::string_view date = parts[1];
    // The fixed layout is two digits, dash, three letters, dash, two digits; with the length known
    // to be 9, the substr calls below cannot go past the end.
    if (date.size() != 9 || date[2] != '-' || date[6] != '-') return std::nullopt;
    int day = 0;
    int yy = 0;
    if (!whole(date.substr(0, 2), 2, 2, day) || !whole(date.substr(7, 2), 2, 2, yy)) return std::nullopt;
    const int month = month_number(date.substr(3, 3));
    if (month == 0) return std::nullopt;
    // A year that would lie more than 50 years ahead is the last past one ending so.
    const std::chrono::year_month_day today(std::chrono::floor<std::chrono::days>(now));
    const int this_year = static_cast<int>(today.year());
    // Places the two digits in the current century first. If the year is now 2030, "94" becomes
    // 2094, which is beyond 2080 and so falls back to 1994, while "35" stays 2035.
    int year = this_year - this_year % 100 + yy;
    if (year > this_year + 50) year -= 100;
    return utc_instant(year, month, day, parts[2]);
  }
  if (parts.size() == 5 && parts[0].size() == 3 && parts[1].size() == 3) {
    // asctime: day name, month, day (space-padded), time, four-digit year.
    int day = 0;
    int year = 0;
    if (!whole(parts[2], 1, 2, day) || !whole(parts[4], 4, 4, year)) return std::nullopt;
    const int month = month_number(parts[1]);
    if (month == 0) return std::nullopt;
    return utc_instant(year, month, day, parts[3]);
  }
  return std::nullopt;
}

// Always returns between 1 and 600 seconds. A header that is absent, unreadable or names a moment
// already past counts as 60, so a bad value leads neither to an immediate retry nor to a very long
// wait.
uint64_t retry_after_seconds(const vs::http::Headers& headers, vs::time::Instant now) {
  auto value = headers.first("Retry-After");
  if (!value) return 60;
  for (unsigned char c : *value) {
    // A byte outside printable ASCII, tab excepted, makes the whole value count as unreadable.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return 60;
  }
  const std::string_view v = vs::text::trim(*value);
  // "0" becomes 1 and "3600" becomes 600. Plain seconds are tried before the date forms, as they
  // are the cheaper and unambiguous case.
  if (auto n = plain_seconds(v)) return std::clamp<uint64_t>(*n, 1, 600);
  auto at = parse_rfc2822(v);
  if (!at) at = parse_obsolete_http_date(v, now);
  if (!at || *at <= now) return 60;
  const auto secs = std::chrono::duration_cast<std::chrono::seconds>(*at - now).count();
  // A date less than one second ahead is cut down to 0 by the cast and treated like one that has
  // passed.
  if (secs <= 0) return 60;
  return std::min<uint64_t>(static_cast<uint64_t>(secs), 600);
}

// An empty sink is allowed and simply means that nobody is listening.
void emit(const sync_engine::EventSink& sink, std::string_view event, const Value& payload) {
  if (sink) sink(std::string(event), payload);
}

void emit_workspace_event(const sync_engine::EventSink& sink, std::string_view event, const std::string& id) {
  emit(sink, event, Value{{"workspaceId", id}});
}

}  // namespace

vs::Result<JiraConfig> read_jira_config(const Value& value) {
  JiraConfig c;
  // Set before the members are read, so the default stays only if jql_query is absent; an empty
  // string in the settings replaces it.
  c.jql_query = db::default_jql();
  // Matches entries 0 to 6 of kConfigKeys, position by position.
  std::string* const text_slots[] = {&c.domain,    &c.jira_cloud_id, &c.email,        &c.client_id,
                                     &c.api_token, &c.access_token,  &c.refresh_token};
  auto seen = walk(value, "JiraConfig", kConfigKeys, [&](int idx, std::string_view key, const Value& val) -> vs::Status {
    if (idx <= 6) {
      VS_TRY_DECL(auto t, as_text(key, val));
      *text_slots[idx] = std::move(t);
    } else if (idx == 7) {
      if (!val.is_boolean()) return std::unexpected(json::detail::wrong_kind(key, "a boolean", val));
      c.sync_worklogs = val.get<bool>();
    } else if (idx == 8) {
      VS_TRY_DECL(auto t, as_text(key, val));
      c.jql_query = std::move(t);
    } else {
      if (!val.is_array()) return std::unexpected(json::detail::wrong_kind(key, "a sequence", val));
      // Entries keep their order, and one bad entry refuses the whole config rather than being
      // left out.
      for (const auto& entry : val) {
        VS_TRY_DECL(auto f, read_field(entry));
        c.mapped_fields.push_back(std::move(f));
      }
    }
    return {};
  });
  if (!seen) return std::unexpected(seen.error());
  // These are domain, email and api_token. They must be present but may be empty, which leaves
  // room for a workspace whose credentials come from the token store. The first one absent, in
  // this order, is the one reported.
  for (int required : {0, 2, 4}) {
    if (!seen->test(static_cast<std::size_t>(required))) {
      return std::unexpected(json::detail::missing(kConfigKeys[static_cast<std::size_t>(required)].primary));
    }
  }
  return c;
}

vs::Result<JiraConfig> parse_jira_config(std::string_view text) {
  VS_TRY_DECL(auto v, json::parse(text));
  return read_jira_config(v);
}

// Stored values win over those in the settings, but a blank stored value never wipes out one the
// config already has. No entry for the workspace is a success that changes nothing; a failed read
// is an error and leaves the config as it was.
vs::Status complete_credentials(const secure_tokens::TokenStore& store, std::string_view workspace_id,
                                JiraConfig& config) {
  VS_TRY_DECL(auto entry, secure_tokens::get_workspace_oauth_tokens(store, workspace_id));
  if (!entry) return {};
  const auto& e = *entry;
  if (!vs::text::is_blank(e.access_token)) config.access_token = e.access_token;
  if (e.refresh_token && !vs::text::is_blank(*e.refresh_token)) config.refresh_token = *e.refresh_token;
  if (e.api_token && !vs::text::is_blank(*e.api_token)) config.api_token = *e.api_token;
  return {};
}

// With both an access token and a cloud id the address is the gateway followed by /ex/jira/ and
// the id; if either is blank, it is the site's own domain. The domain may be typed with a scheme
// or trailing slashes, and a plain http prefix comes back as https.
std::string jira_rest_api_base_url(std::string_view domain, std::string_view cloud_id, std::string_view access_token,
                                   std::string_view gateway_origin) {
  std::string_view d = vs::text::trim(domain);
  d = strip_prefix_repeatedly(d, "https://");
  d = strip_prefix_repeatedly(d, "http://");
  while (d.ends_with('/')) d.remove_suffix(1);
  const std::string_view cloud = vs::text::trim(cloud_id);
  if (!vs::text::is_blank(access_token) && !cloud.empty()) {
    std::string_view origin = gateway_origin;
    while (origin.ends_with('/')) origin.remove_suffix(1);
    return std::string(origin) + "/ex/jira/" + std::string(cloud);
  }
  return "https://" + std::string(d);
}

std::string jira_rest_api_base_url(std::string_view domain, std::string_view cloud_id, std::string_view access_token) {
  return jira_rest_api_base_url(domain, cloud_id, access_token, desktop::endpoints::atlassian_api_origin());
}

namespace {

// The second parameter is never read. Its type picks the overload, since C++ can't choose between
// functions by return type alone, and configured_site passes a null pointer of the config type it
// wants.
vs::Result<db::JiraConfigJson> read_config(std::string_view text, const db::JiraConfigJson*) {
  return db::parse_jira_config(text);
}
vs::Result<JiraConfig> read_config(std::string_view text, const JiraConfig*) { return parse_jira_config(text); }

vs::Status with_stored_credentials(const secure_tokens::TokenStore& store, std::string_view workspace_id,
                                   db::JiraConfigJson& config) {
  return secure_tokens::inject_access_token_into_config(store, workspace_id, config);
}
vs::Status with_stored_credentials(const secure_tokens::TokenStore& store, std::string_view workspace_id,
                                   JiraConfig& config) {
  return complete_credentials(store, workspace_id, config);
}

}  // namespace

// Settings that can't be parsed end the call with an error, but failing to get stored credentials
// is only logged: the site is then built from whatever the settings themselves hold. A null store
// is handled as such a failure.
template <class Config>
vs::Result<Site<Config>> configured_site(const secure_tokens::TokenStore* store, std::string_view workspace_id,
                                         std::string_view config_json, std::string_view gateway_origin,
                                         std::string_view log_prefix) {
  VS_TRY_DECL(Config config, read_config(config_json, static_cast<const Config*>(nullptr)));
  vs::Status injected = store ? with_stored_credentials(*store, workspace_id, config)
                              : vs::Status(vs::fail("the token store is not available"));
  if (!injected) {
    std::fprintf(stderr, "%s %s: %s\n", std::string(log_prefix).c_str(), std::string(workspace_id).c_str(),
                 injected.error().message.c_str());
  }
  // Has to come after the credentials are filled in, because a token taken from the store can
  // switch the address from the site to the gateway. An empty gateway_origin selects the
  // configured default.
  std::string base = gateway_origin.empty()
                         ? jira_rest_api_base_url(config.domain, config.jira_cloud_id, config.access_token)
                         : jira_rest_api_base_url(config.domain, config.jira_cloud_id, config.access_token, gateway_origin);
  return Site<Config>{std::move(config), std::move(base)};
}

// The template body lives in this source file, so other files can link only against the
// instantiations named here. A further config type needs a line here and its own read_config and
// with_stored_credentials overloads.
template vs::Result<Site<db::JiraConfigJson>> configured_site(const secure_tokens::TokenStore*, std::string_view,
                                                              std::string_view, std::string_view, std::string_view);
template vs::Result<Site<JiraConfig>> configured_site(const secure_tokens::TokenStore*, std::string_view,
                                                      std::string_view, std::string_view, std::string_view);

namespace {
void apply_auth(vs::http::Request& request, std::string_view access_token, std::string_view email,
                std::string_view api_token) {
  // The same blank test as in jira_rest_api_base_url, so a request to the gateway carries a bearer
  // token. Email and API token are used only when there is no access token.
  if (!vs::text::is_blank(access_token)) {
    request.with_bearer(vs::text::trim(access_token));
  } else {
    request.with_basic_auth(email, api_token);
  }
}
}  // namespace

void apply_jira_auth(vs::http::Request& request, const JiraConfig& config) {
  apply_auth(request, config.access_token, config.email, config.api_token);
}

void apply_jira_auth(vs::http::Request& request, const db::JiraConfigJson& config) {
  apply_auth(request, config.access_token, config.email, config.api_token);
}

// Two kinds of failure are told apart in the message: no response at all, and a response with an
// error status.
vs::Status create_or_update_remote_link(vs::http::Client& client, const std::string& url, const Value& body,
                                        const Authorize& authorize) {
  auto request = vs::http::Request::post_json(url, body);
  if (authorize) authorize(request);
  auto response = client.send(request);
  if (!response) return vs::fail("Jira remotelink request failed: " + response.error().message);
  if (response->ok()) return {};
  // The body can be any bytes, so it is made valid UTF-8 before being cut; the 240 limit then
  // counts characters and doesn't split one.
  const std::string text = vs::text::to_valid_utf8(response->body);
  return vs::fail("Jira remotelink HTTP " + std::to_string(response->status) + ": " +
                  std::string(vs::text::truncate_chars(text, 240)));
}

std::string key_segment(std::string_view key) { return vs::text::percent_encode(key); }

std::optional<vs::time::OffsetDateTime> parse_timestamp(std::string_view text) {
  return vs::time::parse_timestamp(text);
}

std::optional<std::string> utc_form(std::string_view text) {
  auto t = vs::time::parse_timestamp(text);
  if (!t) return std::nullopt;
  return vs::time::format_rfc3339_utc(t->utc);
}

// Jira's worklog start time wants an offset without a colon. The time is converted to UTC, the
// final "Z" is taken off and "+0000" is put on, so 14:34 at +02:00 ends in T12:34:00.000+0000.
std::optional<std::string> jira_started_form(std::string_view text) {
  auto t = vs::time::parse_timestamp(vs::text::trim(text));
  if (!t) return std::nullopt;
  std::string s = vs::time::format_db_clock(t->utc);  // "…T12:34:00.000Z"
  s.pop_back();
  return s + "+0000";
}

// The number 10001 and the string "10001" give the same text, so ids can be compared whichever way
// they arrive.
std::string jira_json_id_to_string(const Value& value) {
  if (value.is_string()) return value.get<std::string>();
  return json::dump(value);
}

std::string map_jira_status_to_local(std::string_view jira_status_name) {
  // ASCII lower-casing decides the same as full Unicode lower-casing here: no word below
  // holds a "k" (the Kelvin sign's image) and İ lowers to "i" plus a combining mark.
  std::string s = vs::text::ascii_lower(vs::text::trim(jira_status_name));
  for (char& c : s) {
    if (c == ' ' || c == '-') c = '_';
  }
  // Whole names are compared before any part of a name. "Selected for Development" depends on
  // this: it contains "development" and would otherwise count as in progress.
  if (s == "todo" || s == "open" || s == "to_do" || s == "to_do_" || s == "reopened" ||
      s == "selected_for_development") {
    return "todo";
  }
  if (s == "backlog") return "backlog";
  if (s == "inprogress" || s == "in_progress" || s == "in_progress_") return "in_progress";
  if (s == "done" || s == "closed" || s == "complete" || s == "completed" || s == "resolved") return "done";
  if (s == "canceled" || s == "cancelled") return "canceled";
  auto has = [&](std::initializer_list<std::string_view> words) {
    for (auto w : words) {
      if (s.find(w) != std::string::npos) return true;
    }
    return false;
  };
  // Names not known as a whole are judged by the words in them, and the first group that matches
  // wins: "Ready for QA" becomes "ready_for_qa" and is in progress, and so is "Review done",
  // because "review" is looked for before "done".
  if (has({"in_progress", "development", "review", "testing", "qa"})) return "in_progress";
  if (has({"done", "complete", "closed", "resolved", "duplicate"})) return "done";
  if (has({"cancelled", "canceled", "wont_fix", "wontfix"})) return "canceled";
  // Any name that matches nothing, an empty one included, lands in the backlog.
  return "backlog";
}

// Brings names to one form for comparison: "In-Progress" and "in_progress" both become "in
// progress". Unlike the status mapping it lowers non-ASCII letters too, as there is no fixed word
// list to compare with.
std::string normalize_transition_name(std::string_view name) {
  std::string s = unicode_lower(vs::text::trim(name));
  // Going byte by byte doesn't disturb other scripts, since in UTF-8 these two ASCII bytes never
  // occur inside a longer character.
  for (char& c : s) {
    if (c == '_' || c == '-') c = ' ';
  }
  std::string out;
  for (auto piece : vs::text::split_unicode_space(s)) {
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

Value body_str_to_jira_adf_doc(std::string_view text) {
  // Text that is already a serialized document is passed on as it is instead of being wrapped a
  // second time. Other JSON, such as a bare number or an object of another type, is treated as
  // ordinary text.
  if (auto parsed = json::parse(text); parsed && parsed->is_object()) {
    const Value* type = json::find(*parsed, "type");
    if (type && type->is_string() && type->get<std::string>() == "doc") return *parsed;
  }
  return Value{{"type", "doc"},
               {"version", 1},
               {"content", Value::array({Value{{"type", "paragraph"},
                                               {"content", Value::array({Value{{"type", "text"},
                                                                               {"text", std::string(text)}}})}}})}};
}

namespace {

// The text of a document: its text nodes, a line break for each hard break and between
// blocks.
void collect_adf_text(const Value& node, std::string& out) {
  if (!node.is_object()) return;
  const Value* type = json::find(node, "type");
  if (type && type->is_string()) {
    if (*type == "text") {
      if (const Value* t = json::find(node, "text"); t && t->is_string()) out += t->get<std::string>();
      return;
    }
    if (*type == "hardBreak") {
      out += '\n';
      return;
    }
  }
  const Value* content = json::find(node, "content");
  if (!content || !content->is_array()) return;
  bool first = true;
  for (const auto& child : *content) {
    const Value* ct = json::find(child, "type");
    // A break goes before each block but the first child, never after the last, so two paragraphs
    // "a" and "b" give "a\nb".
    const bool block = ct && ct->is_string() && *ct != "text" && *ct != "hardBreak";
    if (block && !first) out += '\n';
    collect_adf_text(child, out);
    first = false;
  }
}

}  // namespace

// Tries three forms in turn: a plain string, the exact document that would be built from the text,
// and finally the text collected from the document. The second is needed when the text is itself a
// serialized document, the third when the same words come back with a different structure or extra
// attributes.
bool adf_holds_text(const Value& body, std::string_view text) {
  if (body.is_string()) return body.get<std::string>() == text;
  if (body == body_str_to_jira_adf_doc(text)) return true;
  std::string plain;
  collect_adf_text(body, plain);
  return plain == text;
}

// Starts with the fixed fields and adds the mapped ones in config order. Ids are trimmed first, so
// " summary " is recognised as already present; blank ids and repeats are left out.
std::vector<std::string> jira_requested_fields_for_pull(const JiraConfig& config) {
  std::vector<std::string> out = {"summary",     "status",   "updated",  "description",
                                  "priority",    "issuetype", "assignee", "comment"};
  for (const auto& f : config.mapped_fields) {
    std::string id = vs::text::trimmed(f.jira_id);
    if (id.empty() || std::find(out.begin(), out.end(), id) != out.end()) continue;
    out.push_back(std::move(id));
  }
  return out;
}

// A 401 is only a first verdict, since apply_jira_terminal_response may still renew the token.
// Other statuses, 403 among them, are not terminal here.
JiraTerminal classify_jira_terminal(int status, const vs::http::Headers& headers, vs::time::Instant now) {
  if (status == 401) return AuthRevoked{};
  if (status == 429) return RateLimited{retry_after_seconds(headers, now)};
  return Other{};
}

bool is_terminal(const JiraTerminal& t) { return !std::holds_alternative<Other>(t); }

// Everything except RateLimited takes the token path below, so callers have to sort out Other with
// is_terminal first. sent_access_token must be the token the failed request carried, not the one
// now in config.
void apply_jira_terminal_response(const TerminalEnv& env, const std::string& workspace_id, JiraConfig& config,
                                  const JiraTerminal& terminal,
                                  std::optional<std::chrono::steady_clock::time_point>& paused_until,
                                  std::string_view sent_access_token) {
  if (const auto* limited = std::get_if<RateLimited>(&terminal)) {
    const uint64_t p = std::clamp<uint64_t>(limited->pause_seconds, 1, 600);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(p);
    // A pause is only ever lengthened: with 300 seconds left, a new answer of 60 changes nothing.
    // The event still reports the new figure.
    if (!paused_until || *paused_until < deadline) paused_until = deadline;
    emit(env.sink, kRateLimitedEvent, Value{{"pause_seconds", p}});
    return;
  }

  auto revoked = [&] { emit_workspace_event(env.sink, kAuthRevokedEvent, workspace_id); };
  if (env.store == nullptr) return revoked();

  // Held from the read to the write: an OAuth command writing this workspace's entry
  // meanwhile would otherwise be overwritten, and a second task meeting the same 401
  // would spend the refresh token a second time.
  secure_tokens::WorkspaceEntryLock lock(workspace_id);
  auto entry = secure_tokens::get_workspace_oauth_tokens(*env.store, workspace_id);
  // This is a failed read; an entry that merely doesn't exist passes, and the tokens already in
  // config are used.
  if (!entry) return revoked();
  std::optional<std::string> stored_api_token;
  if (*entry) {
    const auto& e = **entry;
    // The entry written later is built from scratch, so the API token has to be carried over or it
    // would be lost.
    stored_api_token = e.api_token;
    if (!vs::text::is_blank(e.access_token)) config.access_token = e.access_token;
    if (e.refresh_token && !vs::text::is_blank(*e.refresh_token)) config.refresh_token = *e.refresh_token;
    // Suppose two tasks both sent T1 and met a 401. The first renews it to T2 under the lock; the
    // second then reads T2, sees that it differs from T1 and adopts it without another renewal.
    // Both sides are trimmed because the bearer header carries the trimmed token.
    if (!vs::text::is_blank(e.access_token) && vs::text::trim(e.access_token) != vs::text::trim(sent_access_token)) {
      // Another task renewed the token after this request was sent.
      emit_workspace_event(env.sink, kAuthRefreshedEvent, workspace_id);
      return;
    }
  }
  const std::string refresh = vs::text::trimmed(config.refresh_token);
  const std::string client_id = vs::text::trimmed(config.client_id);
  if (refresh.empty() || client_id.empty()) return revoked();

  auto renewed = auth::refresh_oauth_access_token(refresh, client_id, env.oauth);
  if (!renewed) return revoked();
  const std::string access = vs::text::trimmed(renewed->access_token);
  if (access.empty()) return revoked();
  std::optional<std::string> next_refresh;
  // An OAuth server may leave the refresh token out of its answer, which means that the present
  // one remains in use, so it is kept.
  if (renewed->refresh_token && !vs::text::is_blank(*renewed->refresh_token)) {
    next_refresh = vs::text::trimmed(*renewed->refresh_token);
  } else if (!refresh.empty()) {
    next_refresh = refresh;
  }

  const secure_tokens::WorkspaceOAuthTokens written{access, next_refresh, config.domain, stored_api_token};
  vs::Status saved;
  // At least one attempt is made even if the setting is 0 or negative; without that, saved would
  // keep its initial success value and an unsaved token would pass for saved. The pause comes only
  // between attempts, and the workspace lock is held throughout.
  for (int attempt = 0; attempt < std::max(1, env.save_attempts); ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(env.save_retry_pause);
    saved = secure_tokens::set_workspace_oauth_tokens(*env.store, workspace_id, written);
    if (saved) break;
  }
  if (!saved) {
    // The old refresh token is spent: "revoked" would send the user to log in again for
    // what is a local fault.
    sync_engine::emit_sync_health(env.sink, sync_engine::SyncHealthStatus::Error,
                                  "Jira token was renewed but could not be saved: " +
                                      sync_engine::brief_err_message(saved.error()));
    return;
  }
  // Reached only after a successful save, so config never holds a renewed token that the store
  // lacks.
  config.access_token = access;
  config.refresh_token = next_refresh.value_or("");
  emit_workspace_event(env.sink, kAuthRefreshedEvent, workspace_id);
}

}  // namespace jira_api
