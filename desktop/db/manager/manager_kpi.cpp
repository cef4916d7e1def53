/*
 * Counts the tickets of one manager view and turns the result into JSON. The build loads the
 * view's sections first, then its enabled sources, then the live tickets, because a source is
 * placed by its section's index and tickets are tested against the finished source list. Sources
 * and tickets are each reduced once to lower-cased, searchable form, so that the source-by-ticket
 * loop does no parsing. Matching only sets flags; classification, totals and section rollups then
 * read those flags, so a ticket hit by several sources is still counted once in the view.
 */
#include "desktop/db/manager/manager_kpi.hpp"

#include <sqlite3.h>

#include <string.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <unordered_map>

#include "desktop/db/manager/manager_sections.hpp"
#include "desktop/db/manager/manager_sources.hpp"
#include "desktop/db/manager/manager_views.hpp"
#include "platform/text/text.hpp"

namespace manager {

using vs::json::Value;
using vs::time::Instant;

namespace {

bool contains(std::string_view haystack, std::string_view needle) {
  if (needle.empty()) return true;
  // The search goes by length, so views that are not null-terminated are fine.
  return memmem(haystack.data(), haystack.size(), needle.data(), needle.size()) != nullptr;
}

// never stands for a source type that is not recognised; such a source is kept but matches no
// ticket.
enum class SourceKind { jql, linear_query, person, project, watchlist, never };

SourceKind kind_of(std::string_view source_type) {
  if (source_type == "jql") return SourceKind::jql;
  if (source_type == "linear_query") return SourceKind::linear_query;
  if (source_type == "person") return SourceKind::person;
  if (source_type == "project") return SourceKind::project;
  if (source_type == "watchlist") return SourceKind::watchlist;
  return SourceKind::never;
}

// A source with its configuration read once: the query text and, for a watchlist, its
// keys lower-cased and sorted for lookup.
struct CompiledSource {
  // The kind decides what an empty query means: every ticket for jql, every linear ticket for
  // linear_query, no ticket for person or project.
  SourceKind kind = SourceKind::never;
  std::string query;
  std::vector<std::string> keys;
  std::size_t section = 0;  // index into the view's sections
  // Horspool shifts for the query: every source is tested against every title, and a
  // table built once lets each test skip ahead by up to the query's length.
  std::array<std::uint8_t, 256> shift{};

  // Must run after query is set and again if it changes. A byte's shift is its distance from the
  // query's last position, and bytes not found before that position shift by the full length. For
  // "block" that gives b 4, l 3, o 2, c 1 and 5 for the rest, k included. The cap at 255 keeps
  // each shift within one byte.
  void prepare_search() {
    const std::size_t n = std::min<std::size_t>(query.size(), 255);
    shift.fill(static_cast<std::uint8_t>(n));
    for (std::size_t i = 0; i + 1 < n; ++i) shift[static_cast<unsigned char>(query[i])] = static_cast<std::uint8_t>(n - 1 - i);
  }

  // Both sides must already be lower-case, as bytes are compared exactly. Searching "unblock" for
  // "block", the first window "unblo" ends in o, which shifts by 2 and lands on the match.
  bool found_in(std::string_view text) const {
    const std::size_t n = query.size();
    // This return also keeps the loop below from running with a table of zero shifts, where it
    // would never advance.
    if (n == 0) return true;
    // The table describes only the first 255 bytes, so longer queries use the plain search.
    if (n > 255) return contains(text, query);
    if (text.size() < n) return false;
    const char* q = query.data();
    const char* p = text.data();
    const char last = q[n - 1];
    const char first = q[0];
    for (std::size_t at = 0; at + n <= text.size();) {
      const char c = p[at + n - 1];
      // The two ends are compared first, so the inner loop checks only the bytes between them. For
      // queries of one or two bytes nothing is left to check and this test alone decides.
      if (c == last && p[at] == first) {
        std::size_t i = 1;
        while (i + 1 < n && p[at + i] == q[i]) ++i;
        if (i + 1 >= n) return true;
      }
      // The shift depends on the window's last byte alone, whether or not the window was partly
      // equal, and is at least 1 for a non-empty query.
      at += shift[static_cast<unsigned char>(c)];
    }
    return false;
  }
};

// A ticket's matched fields, lower-cased once into one buffer (one allocation per ticket),
// and its two times parsed once.
class TicketText {
 public:
  TicketText(std::string_view key, std::string_view title, std::string_view status,
             std::optional<std::string_view> assignee, bool is_linear, std::optional<vs::time::Instant> completed,
             std::optional<vs::time::Instant> updated)
      : is_linear(is_linear), has_assignee(assignee.has_value()), completed(completed), updated(updated) {
    const std::string_view who = assignee.value_or(std::string_view());
    text_.resize(key.size() + title.size() + status.size() + who.size());
    char* out = text_.data();
    // The order of the parts here must agree with the offsets used in the accessors. Only A to Z
    // change, so each part keeps its byte length and other UTF-8 bytes pass through untouched.
    for (std::string_view part : {key, title, status, who}) {
      for (char c : part) *out++ = static_cast<char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
    }
    key_ = key.size();
    title_ = title.size();
    status_ = status.size();
  }

  // The views are rebuilt from stored lengths on each call rather than kept as members, so a
  // TicketText stays valid when a growing vector moves it. A returned view lasts only as long as
  // the object stays in place.
  std::string_view key() const { return std::string_view(text_).substr(0, key_); }
  std::string_view title() const { return std::string_view(text_).substr(key_, title_); }
  std::string_view status() const { return std::string_view(text_).substr(key_ + title_, status_); }
  std::string_view assignee() const { return std::string_view(text_).substr(key_ + title_ + status_); }

  bool is_linear = false;
  // Kept apart from the text because a missing assignee and an empty one both leave an empty view.
  bool has_assignee = false;
  std::optional<vs::time::Instant> completed;  // none also when the text does not parse
  std::optional<vs::time::Instant> updated;

 private:
  std::string text_;
  std::size_t key_ = 0, title_ = 0, status_ = 0;
};

// Missing and unparseable text both give no instant, so a bad date drops a ticket from date-based
// counts instead of failing the build.
std::optional<vs::time::Instant> instant_of(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  auto parsed = vs::time::parse_rfc3339(*text);
  if (!parsed) return std::nullopt;
  return parsed->utc;
}

CompiledSource compile(const ManagerKpiSourceRef& source) {
  CompiledSource out;
  out.kind = kind_of(source.source_type);
  out.query = source_query_text(source.config_json);
  out.prepare_search();
  if (out.kind == SourceKind::watchlist) {
    // Keys from the configuration array arrive in their original case, while ticket keys are
    // lower-cased, so they are folded here before sorting. The binary search in matches needs this
    // order.
    for (auto& key : parse_watchlist_keys(source.config_json, out.query)) out.keys.push_back(vs::text::ascii_lower(key));
    std::sort(out.keys.begin(), out.keys.end());
  }
  return out;
}

TicketText lowered(const ManagerKpiTicketRow& t) {
  return TicketText(t.external_key, t.title, t.status,
                    t.assignee_display_name ? std::optional<std::string_view>(*t.assignee_display_name) : std::nullopt,
                    t.provider_type == "linear", instant_of(t.completed_at), instant_of(t.updated_at));
}

// Expects both arguments in prepared form, from compile and lowered or the equivalent. Person
// looks for the query anywhere in the assignee, project needs it at the start of the key, and
// watchlist needs the whole key to be equal.
bool matches(const CompiledSource& s, const TicketText& t) {
  switch (s.kind) {
    case SourceKind::linear_query:
      if (!t.is_linear) return false;
      // A linear query is the jql test limited to linear tickets.
      [[fallthrough]];
    case SourceKind::jql:
      return s.query.empty() || s.found_in(t.key()) || s.found_in(t.title()) || s.found_in(t.status());
    case SourceKind::person:
      return !s.query.empty() && s.found_in(t.assignee());
    case SourceKind::project:
      return !s.query.empty() && t.key().starts_with(s.query);
    case SourceKind::watchlist:
      return std::binary_search(s.keys.begin(), s.keys.end(), t.key(), std::less<>());
    case SourceKind::never:
      return false;
  }
  return false;
}

// The flags are independent except that blocker, aging and follow_up are set only on tickets that
// are not closed. completion_day has meaning only when completed_in_window is true.
struct TicketClass {
  bool closed = false;
  bool blocker = false;
  bool aging = false;
  bool follow_up = false;
  bool completed_in_window = false;
  std::chrono::sys_days completion_day{};
};

// Age is measured from now, not from the end of the window, so asking for a past range still
// reports today's staleness.
TicketClass classify(const TicketText& t, Instant now, Instant start, Instant end) {
  TicketClass c;
  c.closed = t.status() == "done" || t.status() == "canceled";
  if (!c.closed) {
    c.blocker = contains(t.status(), "block") || contains(t.title(), "block");
    std::optional<std::int64_t> age_days;
    // Division drops the partial day: 13 days and 23 hours gives 13, which is a follow-up risk but
    // not yet aging; 14 full days is both. Without an update time there is no age, and only a
    // missing assignee can raise the follow-up flag.
    if (t.updated) age_days = std::chrono::duration_cast<std::chrono::seconds>(now - *t.updated).count() / 86'400;
    c.aging = age_days && *age_days > 13;
    c.follow_up = (age_days && *age_days > 6) || !t.has_assignee;
  }
  // Both ends are inclusive, and the status is not consulted, so an open ticket with a completion
  // time in the window still counts towards throughput.
  if (t.completed && *t.completed >= start && *t.completed <= end) {
    c.completed_in_window = true;
    c.completion_day = std::chrono::floor<std::chrono::days>(*t.completed);
  }
  return c;
}

// Each flag adds 0 or 1, so one ticket can raise several counters at once.
void add(ManagerKpiCounts& counts, const TicketClass& c) {
  counts.total_tickets += 1;
  counts.active_work += !c.closed;
  counts.blockers += c.blocker;
  counts.throughput += c.completed_in_window;
  counts.aging += c.aging;
  counts.follow_up_risk += c.follow_up;
}

// Takes an object that may already hold fields and adds the counters beside them, which lets the
// payload and each rollup share the same flat layout.
Value to_json(const ManagerKpiCounts& c, Value out) {
  out["totalTickets"] = c.total_tickets;
  out["activeWork"] = c.active_work;
  out["blockers"] = c.blockers;
  out["throughput"] = c.throughput;
  out["aging"] = c.aging;
  out["followUpRisk"] = c.follow_up_risk;
  return out;
}

// Column text without a copy into std::string; valid until the next step.
std::string_view column_view(const vs::sqlite::Statement& s, int col) {
  // The text call comes before the byte count because it may convert the value to UTF-8, and the
  // length must be that of the converted text.
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(s.handle(), col));
  if (p == nullptr) return {};
  return {p, static_cast<std::size_t>(sqlite3_column_bytes(s.handle(), col))};
}

// Keeps NULL distinct from empty text, which has_assignee relies on.
std::optional<std::string_view> opt_view(const vs::sqlite::Statement& s, int col) {
  if (s.is_null(col)) return std::nullopt;
  return column_view(s, col);
}

}  // namespace

Value to_json(const ManagerKpiMetricsPayload& p) {
  Value out = Value::object();
  out["managerViewId"] = p.manager_view_id;
  // The key is present even without a section, with an explicit null.
  out["sectionId"] = p.section_id ? Value(*p.section_id) : Value(nullptr);
  out["rangeStartUtc"] = p.range_start_utc;
  out["rangeEndUtc"] = p.range_end_utc;
  out = to_json(p.counts, std::move(out));
  Value mix = Value::array();
  for (const auto& e : p.status_mix) mix.push_back(Value{{"status", e.status}, {"count", e.count}});
  out["statusMix"] = std::move(mix);
  Value daily = Value::array();
  for (const auto& e : p.daily_throughput) daily.push_back(Value{{"dayUtc", e.day_utc}, {"completedCount", e.completed_count}});
  out["dailyThroughput"] = std::move(daily);
  Value rollups = Value::array();
  for (const auto& r : p.section_rollups) {
    Value entry = Value::object();
    entry["sectionId"] = r.section_id;
    entry["sectionName"] = r.section_name;
    rollups.push_back(to_json(r.counts, std::move(entry)));
  }
  out["sectionRollups"] = std::move(rollups);
  return out;
}

// Absent configuration, unparseable JSON, a non-object and a missing or non-string query all yield
// an empty string, whose effect then depends on the source kind.
std::string source_query_text(const std::optional<std::string>& config_json) {
  if (!config_json) return {};
  auto config = parse_source_config(*config_json);
  if (!config || !config->is_object()) return {};
  auto it = config->find("query");
  if (it == config->end() || !it->is_string()) return {};
  return vs::text::ascii_lower(vs::text::trim(it->get_ref<const std::string&>()));
}

// The "keys" array wins if it holds at least one usable string; otherwise the query text is split
// at commas. Blank pieces are dropped, so "ab-1, ,ab-2," gives ab-1 and ab-2. Case and duplicates
// are left as they are.
std::vector<std::string> parse_watchlist_keys(const std::optional<std::string>& config_json,
                                              std::string_view query_text) {
  std::vector<std::string> keys;
  if (config_json) {
    auto config = parse_source_config(*config_json);
    if (config && config->is_object()) {
      auto it = config->find("keys");
      if (it != config->end() && it->is_array()) {
        for (const auto& element : *it) {
          if (!element.is_string()) continue;
          auto key = vs::text::trim(element.get_ref<const std::string&>());
          if (!key.empty()) keys.emplace_back(key);
        }
      }
    }
  }
  if (!keys.empty()) return keys;
  std::size_t from = 0;
  for (;;) {
    auto comma = query_text.find(',', from);
    auto piece = vs::text::trim(query_text.substr(from, comma == std::string_view::npos ? std::string_view::npos : comma - from));
    if (!piece.empty()) keys.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    from = comma + 1;
  }
  return keys;
}

// Checks a single pair with the same rules as the full build, but prepares both sides on every
// call. It does not look at is_enabled, which the build tests separately.
bool source_matches_ticket(const ManagerKpiSourceRef& source, const ManagerKpiTicketRow& ticket) {
  return matches(compile(source), lowered(ticket));
}

// Same inclusive window as in classify, for callers holding the raw text.
bool ticket_completed_in_range(const std::optional<std::string>& completed_at, Instant start, Instant end) {
  if (!completed_at) return false;
  auto done = vs::time::parse_rfc3339(*completed_at);
  return done && done->utc >= start && done->utc <= end;
}

vs::Result<ManagerKpiMetricsPayload> build_manager_kpi_metrics_impl(vs::sqlite::Connection& conn,
                                                                    const GetManagerKpiMetricsArgs& args,
                                                                    const vs::time::Clock& clock) {
  const std::string view_id = vs::text::trimmed(args.manager_view_id);
  if (view_id.empty()) return vs::fail("managerViewId is required.");

  // Read once, so the default window and all ticket ages share the same moment.
  const Instant now = clock.now();
  auto bound = [](const std::optional<std::string>& text) -> std::optional<Instant> {
    if (!text) return std::nullopt;
    auto parsed = vs::time::parse_rfc3339(*text);
    if (!parsed) return std::nullopt;
    return parsed->utc;
  };
  const Instant end = bound(args.range_end_utc).value_or(now);
  // The default start counts back from the chosen end, not from now, so giving only an end yields
  // the default-length window before it. Bounds that do not parse are treated as absent.
  const Instant start = bound(args.range_start_utc).value_or(end - std::chrono::seconds(kDefaultKpiWindowSeconds));
  if (start > end) return vs::fail("rangeStartUtc must be before rangeEndUtc.");

  std::optional<std::string> scope = normalized_optional_json(args.section_id);

  // Sections of the view in list order.
  std::vector<ManagerKpiSectionRef> sections;
  SectionParentMap parents;
  std::unordered_map<std::string, std::size_t> section_index;
  {
    VS_TRY_DECL(auto stmt, conn.prepare("SELECT id, name, parent_section_id FROM manager_sections WHERE "
                                        "manager_view_id = ?1 AND deleted_at IS NULL "
                                        "ORDER BY sort_order ASC, created_at ASC"));
    VS_TRY(stmt.bind_all(view_id));
    VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) {
      sections.push_back(ManagerKpiSectionRef{s.text(0), s.text(1), s.opt_text(2)});
    }));
  }
  // The parent map must be complete before any scope test below, since a child may be listed ahead
  // of its parent.
  for (std::size_t i = 0; i < sections.size(); ++i) {
    parents[sections[i].id] = sections[i].parent_section_id;
    section_index.emplace(sections[i].id, i);
  }
  // Only live sections of this view are in the index, so a deleted section or one from another
  // view is refused here.
  if (scope && !section_index.contains(*scope)) return vs::fail("sectionId does not belong to manager view.");

  std::vector<char> section_in_scope(sections.size());
  for (std::size_t i = 0; i < sections.size(); ++i) {
    section_in_scope[i] = manager_section_in_scope(parents, sections[i].id, scope);
  }

  // Enabled sources of sections in scope, each configuration read once.
  std::vector<CompiledSource> sources;
  {
    VS_TRY_DECL(
        auto stmt,
        conn.prepare(
            "SELECT ms.manager_section_id, ms.source_type, ms.config_json, ms.is_enabled FROM manager_sources ms "
            "INNER JOIN manager_sections msec ON msec.id = ms.manager_section_id "
            "WHERE msec.manager_view_id = ?1 AND msec.deleted_at IS NULL AND ms.deleted_at IS NULL "
            "ORDER BY ms.sort_order ASC, ms.created_at ASC"));
    VS_TRY(stmt.bind_all(view_id));
    VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) {
      ManagerKpiSourceRef ref{s.text(0), s.text(1), s.opt_text(2), s.int64(3) != 0};
      auto at = section_index.find(ref.manager_section_id);
      // Returning skips just this row. Testing before compile avoids parsing the configuration of
      // sources that will not be used.
      if (at == section_index.end() || !section_in_scope[at->second] || !ref.is_enabled) return;
      CompiledSource compiled = compile(ref);
      compiled.section = at->second;
      sources.push_back(std::move(compiled));
    }));
  }

  // Every live ticket of every workspace, lower-cased once.
  std::vector<TicketText> tickets;
  {
    VS_TRY_DECL(
        auto stmt,
        conn.prepare(
            "SELECT id, external_key, title, provider_type, status, assignee_display_name, completed_at, updated_at "
            "FROM tickets WHERE deleted_at IS NULL"));
    VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) {
      // Column numbers follow the SELECT list, where provider_type comes before status, unlike the
      // constructor's order. The constructor copies the text, so no view outlives the row.
      tickets.emplace_back(column_view(s, 1), column_view(s, 2), column_view(s, 4), opt_view(s, 5),
                           column_view(s, 3) == "linear", instant_of(opt_view(s, 6)), instant_of(column_view(s, 7)));
    }));
  }

  // Matching: one flag per ticket for the view and for each section with sources.
  std::vector<char> in_view(tickets.size());
  std::vector<std::vector<char>> in_section(sections.size());
  // Sections without sources keep an empty vector. Several sources may reset the same section,
  // which is harmless only because it happens before matching begins.
  for (const auto& source : sources) in_section[source.section].assign(tickets.size(), 0);
  // Ticket by ticket, so that each ticket's text is read from memory once for all sources.
  for (std::size_t t = 0; t < tickets.size(); ++t) {
    for (const auto& source : sources) {
      // A ticket already counted for this source's section gains nothing from the test.
      if (in_section[source.section][t]) continue;
      if (matches(source, tickets[t])) {
        // The two flags are set together, so a section flag implies the view flag. The skip above
        // and the use of classes in the rollups both depend on that.
        in_view[t] = 1;
        in_section[source.section][t] = 1;
      }
    }
  }

  ManagerKpiMetricsPayload out;
  out.manager_view_id = view_id;
  out.section_id = scope;
  out.range_start_utc = vs::time::format_rfc3339_utc(start);
  out.range_end_utc = vs::time::format_rfc3339_utc(end);

  std::vector<TicketClass> classes(tickets.size());
  std::unordered_map<std::string, std::int64_t> status_counts;
  std::unordered_map<std::int64_t, std::int64_t> day_counts;  // days since the epoch
  for (std::size_t t = 0; t < tickets.size(); ++t) {
    if (!in_view[t]) continue;
    classes[t] = classify(tickets[t], now, start, end);
    add(out.counts, classes[t]);
    // Statuses are already lower-cased, so "Done" and "done" share one entry.
    status_counts[std::string(tickets[t].status())] += 1;
    if (classes[t].completed_in_window) day_counts[classes[t].completion_day.time_since_epoch().count()] += 1;
  }
  for (auto& [status, count] : status_counts) out.status_mix.push_back({status, count});
  // The hash map has no fixed order; sorting by count and then by name makes the output
  // repeatable.
  std::sort(out.status_mix.begin(), out.status_mix.end(), [](const auto& a, const auto& b) {
    return a.count != b.count ? a.count > b.count : a.status < b.status;
  });
  // Days without completions get no entry, so the series can have gaps.
  std::vector<std::pair<std::int64_t, std::int64_t>> days(day_counts.begin(), day_counts.end());
  std::sort(days.begin(), days.end());
  for (auto [day, count] : days) {
    std::chrono::sys_days d{std::chrono::days(day)};
    out.daily_throughput.push_back({vs::time::format_date(std::chrono::year_month_day(d)), count});
  }

  for (std::size_t i = 0; i < sections.size(); ++i) {
    if (!section_in_scope[i]) continue;
    ManagerKpiSectionRollup rollup{sections[i].id, sections[i].name, {}};
    // Holds matches from the section's own sources only; those of child sections appear in the
    // children's rollups. A ticket matched in two sections counts in both, so rollup totals may
    // add up to more than the view's total.
    const auto& own = in_section[i];
    for (std::size_t t = 0; t < own.size(); ++t) {
      if (own[t]) add(rollup.counts, classes[t]);
    }
    out.section_rollups.push_back(std::move(rollup));
  }
  // Sections without matches stay in the list with zeros and sort last. Those equal in both total
  // and name keep the view's list order.
  std::stable_sort(out.section_rollups.begin(), out.section_rollups.end(), [](const auto& a, const auto& b) {
    if (a.counts.total_tickets != b.counts.total_tickets) return a.counts.total_tickets > b.counts.total_tickets;
    return a.section_name < b.section_name;
  });
  return out;
}

}  // namespace manager
