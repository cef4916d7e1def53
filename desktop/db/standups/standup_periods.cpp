/*
 * Closes a workspace's standup day: it works out the time range, records it as a period with a
 * snapshot, clears the tickets' local tracking and logs events. The range runs from the end of the
 * newest usable stored period to the latest local cutoff that has passed, unless the caller gives
 * bounds. Periods are stored as text but compared as instants, and an end after the present is
 * ignored so that one bad row cannot block later closes. A close does its reads and writes in one
 * immediate transaction, with the tracked tickets collected before their tracking is cleared. The
 * last period end can also be asked for on its own, through a connection opened for that call.
 */
#include "desktop/db/standups/standup_periods.hpp"

#include <charconv>
#include <cstdlib>
#include <vector>

#include "desktop/db/core/connection.hpp"
#include "desktop/db/tickets/ticket_events.hpp"
#include "desktop/db/workspaces/flow_settings.hpp"
#include "platform/ids/cuid2.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace db::standups {

namespace chr = std::chrono;
using vs::time::Instant;

namespace {

constexpr std::string_view kWorkspaceNotFound = "Workspace not found.";
constexpr std::string_view kInvalidOffset = "Invalid timezone offset.";
constexpr std::string_view kUnresolvableCutoff = "Could not resolve close-day local cutoff timestamp.";
constexpr std::string_view kEndInFuture = "The standup range cannot end in the future.";
constexpr int kDaySeconds = 86400;

// Holds the stored texts beside their parsed instants: the instants serve comparisons, the texts
// are handed back exactly as stored. An instant is empty when its text could not be read.
struct ParsedPeriod {
  std::string id;
  std::string start_text;
  std::string end_text;
  std::optional<Instant> start;
  std::optional<Instant> end;
};

std::optional<Instant> instant_of(std::string_view text) {
  auto parsed = vs::time::parse_timestamp(text);
  if (!parsed) return std::nullopt;
  return parsed->utc;
}

// Every period of the workspace, newest end text first. A failing query reads as none: the
// close then covers the 24 hours before its end, as for a first close.
std::vector<ParsedPeriod> stored_periods(vs::sqlite::Connection& conn, const std::string& workspace_id) {
  std::vector<ParsedPeriod> out;
  auto stmt = conn.prepare(
      "SELECT id, period_start_utc, period_end_utc FROM standup_periods WHERE workspace_id = ?1 "
      "ORDER BY period_end_utc DESC");
  if (!stmt) return out;
  if (!stmt->bind(1, workspace_id)) return out;
  auto walked = stmt->each([&](const vs::sqlite::Statement& s) {
    ParsedPeriod p{s.text(0), s.text(1), s.text(2), std::nullopt, std::nullopt};
    p.start = instant_of(p.start_text);
    p.end = instant_of(p.end_text);
    out.push_back(std::move(p));
  });
  // A walk that fails midway drops the rows gathered so far, so a partial list is not mistaken for
  // the full one.
  if (!walked) out.clear();
  return out;
}

// The period with the latest end not after `now`. An end after now (a range given before
// that was refused, 2099 say) would make every later close start in the future.
const ParsedPeriod* newest_of(const std::vector<ParsedPeriod>& periods, Instant now) {
  // Compares instants itself and does not trust the SQL order, which sorts text and can misplace
  // ends written with different offsets. The result points into the given vector and is valid only
  // while that vector lives unchanged.
  const ParsedPeriod* best = nullptr;
  for (const auto& p : periods) {
    if (!p.end) {
      vs::log::linef("[standups] skipping standup period {} with an unreadable end {}", p.id,
                     vs::text::quote_debug(p.end_text));
      continue;
    }
    // An end exactly at now still counts.
    if (*p.end > now) continue;
    // With equal ends the first one met stays.
    if (best == nullptr || *p.end > *best->end) best = &p;
  }
  return best;
}

// Two ASCII bytes as a signed decimal number; anything else counts as 0.
int two_byte_number(std::string_view bytes) {
  int value = 0;
  auto [ptr, ec] = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
  // from_chars reports success for "1x" after reading just the 1, so the check on the end pointer
  // is what turns such input into 0.
  if (ec != std::errc() || ptr != bytes.data() + bytes.size()) return 0;
  return value;
}

// The offset at the epoch is asked for only to see whether the name resolves; its value is not
// used. An empty name is ruled out first, because an empty zone_name stands for the device zone.
bool is_known_zone(std::string_view name) {
  return !name.empty() && vs::time::zone_offset_seconds(name, Instant{}).has_value();
}

// Local time to instant, so the offset is subtracted: 18:00 at +02:00 (7200 seconds) is 16:00 UTC.
// A fixed offset wins over a zone name, and with neither set the device zone applies. to_wall must
// test them in the same order.
std::optional<Instant> to_instant(const CloseDayZone& zone, vs::time::LocalTime wall) {
  if (zone.fixed_offset_seconds) return Instant(wall.time_since_epoch() - chr::seconds(*zone.fixed_offset_seconds));
  if (!zone.zone_name.empty()) return vs::time::from_local_in_zone(zone.zone_name, wall);
  return vs::time::from_local(wall);
}

vs::time::LocalTime to_wall(const CloseDayZone& zone, Instant t) {
  if (zone.fixed_offset_seconds) return vs::time::LocalTime(t.time_since_epoch() + chr::seconds(*zone.fixed_offset_seconds));
  if (!zone.zone_name.empty()) {
    // A lookup without a result counts as offset 0, so the wall time is then UTC.
    int offset = vs::time::zone_offset_seconds(zone.zone_name, t).value_or(0);
    return vs::time::LocalTime(t.time_since_epoch() + chr::seconds(offset));
  }
  return vs::time::to_local(t);
}

}  // namespace

vs::json::Value to_json(const CloseDayResult& r) {
  vs::json::Value v = vs::json::Value::object();
  v["standupPeriodId"] = r.standup_period_id;
  v["periodStartUtc"] = r.period_start_utc;
  v["periodEndUtc"] = r.period_end_utc;
  v["closedTicketCount"] = r.closed_ticket_count;
  v["standupSnapshotId"] = r.standup_snapshot_id;
  v["periodCreated"] = r.period_created;
  return v;
}

vs::json::Value to_json(const LastStandupPeriodEndRow& r) {
  vs::json::Value v = vs::json::Value::object();
  // The key is present even without a period, with an explicit null.
  v["periodEndUtc"] = r.period_end_utc ? vs::json::Value(*r.period_end_utc) : vs::json::Value(nullptr);
  return v;
}

// A failed read and a missing row both give the defaults, so a caller cannot tell the two apart.
WorkspaceFlowSettingsRow read_flow_settings_or_defaults(vs::sqlite::Connection& conn, const std::string& workspace_id) {
  auto row = read_flow_settings_row(conn, workspace_id);
  if (row && *row) return std::move(**row);
  return WorkspaceFlowSettingsRow::defaults_for(workspace_id);
}

// The cases run from narrow to wide: any mode but "fixed" means the device zone, a missing id
// means UTC, then come numeric offsets, then zone names. The one error is an offset of a full day
// or more.
vs::Result<CloseDayZone> close_day_zone(const std::string& timezone_mode, const std::optional<std::string>& timezone_id) {
  if (timezone_mode != "fixed") return CloseDayZone{};
  const std::string id = timezone_id.value_or("UTC");
  if (vs::text::equals_ascii_ci(id, "utc")) return CloseDayZone{0, {}};

  // Colons are dropped so that "+05:30" and "+0530" both become the five characters tested below.
  std::string compact;
  for (char c : id) {
    if (c != ':') compact.push_back(c);
  }
  if (compact.size() == 5 && (compact[0] == '+' || compact[0] == '-')) {
    int hours = two_byte_number(std::string_view(compact).substr(1, 2));
    int minutes = two_byte_number(std::string_view(compact).substr(3, 2));
    // For "+05:30" this is 5 * 3600 + 30 * 60 = 19800 seconds; "-03:30" gives 12600, negated on
    // the next line.
    int offset = hours * 3600 + minutes * 60;
    if (compact[0] == '-') offset = -offset;
    // "+23:59" is 86340 seconds and passes, "+24:00" is 86400 and is refused.
    if (offset <= -kDaySeconds || offset >= kDaySeconds) return vs::fail(std::string(kInvalidOffset));
    return CloseDayZone{offset, {}};
  }
  // What the settings offer as a fixed IANA zone; any other text keeps the device zone.
  if (is_known_zone(id)) return CloseDayZone{std::nullopt, id};
  return CloseDayZone{};
}

// Returns minutes after local midnight: "18:30" gives 18 * 60 + 30 = 1110, and "7:5" gives 425.
// Malformed or out-of-range text such as "24:00" or "18:30:00" gives 0, which means a cutoff at
// midnight and not an error.
int parse_cutoff_minutes(std::string_view text) {
  std::string_view t = vs::text::trim(text);
  auto colon = t.find(':');
  if (colon == std::string_view::npos) return 0;
  auto digits = [](std::string_view part) -> std::optional<int> {
    // The two-character cap keeps the number at 99 or less, so it cannot overflow.
    if (part.empty() || part.size() > 2) return std::nullopt;
    int v = 0;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    return v;
  };
  auto h = digits(t.substr(0, colon));
  auto m = digits(t.substr(colon + 1));
  if (!h || !m || *h > 23 || *m > 59) return 0;
  return *h * 60 + *m;
}

// With a cutoff of 18:00, a call at 09:00 local time gives yesterday's 18:00 and a call at 19:00
// gives today's. At exactly 18:00 the result is now itself, since only a later cutoff is moved
// back.
vs::Result<Instant> latest_cutoff_at_or_before(const CloseDayZone& zone, int cutoff_minutes, Instant now) {
  vs::time::LocalTime wall = to_wall(zone, now);
  // The date is taken from the wall time and not from UTC, because near midnight the two can be on
  // different days.
  auto day = chr::floor<chr::days>(wall);
  // Converts the wall time of one date separately. Taking 24 hours off an instant instead would
  // miss the cutoff by an hour across a clock change.
  auto cutoff_on = [&](chr::local_days d) {
    return to_instant(zone, vs::time::LocalTime(d.time_since_epoch() + chr::minutes(cutoff_minutes)));
  };
  // Each date's cutoff with that date's own offset; a cutoff that a clock change moves past
  // now falls back to the day before.
  auto end = cutoff_on(chr::local_days(day.time_since_epoch()));
  // Only a cutoff that resolved and lies after now moves back a day. One that did not resolve is
  // refused below.
  if (end && *end > now) end = cutoff_on(chr::local_days(day.time_since_epoch()) - chr::days(1));
  if (!end) return vs::fail(std::string(kUnresolvableCutoff));
  return *end;
}

// The start can equal or pass the end: after a period given with an end of 19:00, a close at 20:00
// with an 18:00 cutoff yields 19:00 to 18:00. Callers must expect this, and close_day_impl treats
// such a range as empty.
vs::Result<CloseDayBounds> compute_close_day_bounds(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                                    Instant now) {
  WorkspaceFlowSettingsRow settings = read_flow_settings_or_defaults(conn, workspace_id);
  VS_TRY_DECL(auto zone, close_day_zone(settings.timezone_mode, settings.timezone_id));
  VS_TRY_DECL(auto end, latest_cutoff_at_or_before(zone, parse_cutoff_minutes(settings.cutoff_time_local), now));

  auto periods = stored_periods(conn, workspace_id);
  const ParsedPeriod* newest = newest_of(periods, now);
  // Starting at the previous end leaves no gap when days are skipped: with a last end on Monday
  // 18:00, a close on Wednesday morning covers Monday 18:00 to Tuesday 18:00.
  Instant start = newest != nullptr ? *newest->end : end - chr::hours(24);

  return CloseDayBounds{vs::time::format_rfc3339_utc(start), vs::time::format_rfc3339_utc(end), settings.timezone_id,
                        settings.cutoff_time_local};
}

std::optional<StoredPeriod> newest_standup_period(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                                  Instant now) {
  auto periods = stored_periods(conn, workspace_id);
  const ParsedPeriod* newest = newest_of(periods, now);
  if (newest == nullptr) return std::nullopt;
  // The texts are copied, since the vector that newest points into ends with this function.
  return StoredPeriod{newest->id, newest->start_text, newest->end_text};
}

vs::Result<CloseDayResult> close_day_impl(vs::sqlite::Connection& conn, const CloseDayArgs& args,
                                          const vs::time::Clock& clock) {
  // A given bound is checked and normalised before anything is written.
  auto given = [](const std::optional<std::string>& text, std::string_view key) -> vs::Result<std::optional<Instant>> {
    // An absent bound gives an empty optional and is later filled from the computed range, while
    // an unreadable one is an error.
    if (!text) return std::optional<Instant>{};
    auto parsed = vs::time::parse_rfc3339(*text);
    if (!parsed) return vs::fail(std::string(key) + " must be an RFC 3339 time.");
    return std::optional<Instant>(parsed->utc);
  };
  VS_TRY_DECL(auto given_start, given(args.range_start_utc, "rangeStartUtc"));
  VS_TRY_DECL(auto given_end, given(args.range_end_utc, "rangeEndUtc"));
  // Read once, so the check on the future, the cutoff and the choice of the newest period all
  // agree on the present.
  const Instant now = clock.now();
  // A stored end after now would become the start of every later close.
  if (given_end && *given_end > now) return vs::fail(std::string(kEndInFuture));

  // An immediate transaction takes SQLite's write lock up front, so no other connection can add a
  // period between the lookup below and the insert.
  auto tx = vs::sqlite::Transaction::immediate(conn);
  if (!tx) return vs::fail(map_write_error(tx.error()));

  VS_TRY_DECL(auto live,
              conn.query_int64("SELECT COUNT(*) FROM workspaces WHERE id = ?1 AND deleted_at IS NULL", args.workspace_id));
  if (live.value_or(0) == 0) return vs::fail(std::string(kWorkspaceNotFound));

  // Needed even when both bounds are given, because a new period row also stores the zone id and
  // cutoff text found here.
  VS_TRY_DECL(auto bounds, compute_close_day_bounds(conn, args.workspace_id, now));

  Instant start = given_start.value_or(Instant{});
  Instant end = given_end.value_or(Instant{});
  std::string start_text = given_start ? vs::time::format_rfc3339_utc(start) : bounds.start_utc;
  std::string end_text = given_end ? vs::time::format_rfc3339_utc(end) : bounds.end_utc;
  // Relies on format_rfc3339_utc writing text that instant_of can read, as the result is
  // dereferenced unchecked. The same goes for the end.
  if (!given_start) start = *instant_of(start_text);
  if (!given_end) end = *instant_of(end_text);
  // Only a range with a bound from the caller is refused for being reversed. A computed one can be
  // reversed in normal use and is handled as empty below. Equal bounds pass here.
  if ((given_start || given_end) && start > end) return vs::fail("rangeStartUtc must be before rangeEndUtc.");

  // The period the close is recorded under: an equal stored range is reused, and an empty
  // one (a repeated close within one cutoff day) adds no row of its own, so no stored text
  // can make a later close fail on the uniqueness constraint.
  auto periods = stored_periods(conn, args.workspace_id);
  StoredPeriod period;
  bool reuse = false;
  for (const auto& p : periods) {
    // Compared as instants, so a stored range matches even if it was written in another form.
    if (p.start && p.end && *p.start == start && *p.end == end) {
      period = StoredPeriod{p.id, p.start_text, p.end_text};
      reuse = true;
      break;
    }
  }
  // With an 18:00 cutoff, a close at 19:00 records an end of 18:00. Another at 20:00 then computes
  // 18:00 to 18:00 and is filed under that same period. If no usable period exists, the empty
  // range gets its own row.
  if (!reuse && start >= end) {
    if (const ParsedPeriod* newest = newest_of(periods, now)) {
      period = StoredPeriod{newest->id, newest->start_text, newest->end_text};
      reuse = true;
    }
  }
  if (!reuse) {
    // From here on period holds what is recorded, whether new or reused, and the later steps must
    // use it and not start_text and end_text.
    period = StoredPeriod{vs::ids::cuid2(), start_text, end_text};
    auto inserted = conn.execute(
        "INSERT INTO standup_periods (id, workspace_id, period_start_utc, period_end_utc, timezone_id, "
        "cutoff_time_local, snapshot_markdown, snapshot_json, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
        period.id, args.workspace_id, period.start_utc, period.end_utc, bounds.timezone_id,
        bounds.cutoff_time_local, args.snapshot_markdown, args.snapshot_json);
    if (!inserted) return vs::fail(map_write_error(inserted.error()));
  }
  // Every close keeps its own snapshot, also one recorded under an existing period.
  const std::string snapshot_id = vs::ids::cuid2();
  // Refers to period.id, so it has to follow the choice or insert of the period.
  auto snapshot = conn.execute(
      "INSERT INTO standup_snapshots (id, standup_period_id, snapshot_markdown, snapshot_json, created_at) "
      "VALUES (?1, ?2, ?3, ?4, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
      snapshot_id, period.id, args.snapshot_markdown, args.snapshot_json);
  if (!snapshot) return vs::fail(map_write_error(snapshot.error()));

  // The ids must be read before the UPDATE below, which sets local_track to NULL and would leave
  // this query nothing to find.
  std::vector<std::string> tracked;
  {
    VS_TRY_DECL(auto stmt, conn.prepare(
        "SELECT id FROM tickets WHERE workspace_id = ?1 AND deleted_at IS NULL AND local_track IS NOT NULL"));
    VS_TRY(stmt.bind(1, args.workspace_id));
    VS_TRY(stmt.each([&](const vs::sqlite::Statement& s) { tracked.push_back(s.text(0)); }));
  }

  // The WHERE clause matches that of the query above, so the tickets cleared are the ones that get
  // events. A change to one must be made in both.
  auto cleared = conn.execute(
      "UPDATE tickets SET local_track = NULL, local_track_note = NULL, local_track_date = NULL "
      "WHERE workspace_id = ?1 AND deleted_at IS NULL AND local_track IS NOT NULL",
      args.workspace_id);
  if (!cleared) return vs::fail(map_write_error(cleared.error()));

  // With nothing tracked, the most recently updated live ticket carries the events, and the
  // returned count is then 1. A workspace without live tickets, or a failure of this query, leaves
  // the list empty and no event is written.
  if (tracked.empty()) {
    auto fallback = conn.query_text(
        "SELECT id FROM tickets WHERE workspace_id = ?1 AND deleted_at IS NULL ORDER BY updated_at DESC LIMIT 1",
        args.workspace_id);
    if (fallback && *fallback) tracked.push_back(**fallback);
  }

  vs::json::Value day_closed = vs::json::Value::object();
  // These are the recorded period's texts, which for a reused period can differ from the range
  // asked for.
  day_closed["period_start_utc"] = period.start_utc;
  day_closed["period_end_utc"] = period.end_utc;
  vs::json::Value finalized = vs::json::Value::object();
  finalized["standup_period_id"] = period.id;
  // Each ticket gets both events, the day's closing first. A failed append returns before the
  // commit.
  for (const auto& ticket_id : tracked) {
    VS_TRY(tickets::append_ticket_event(conn, ticket_id, tickets::kEventDayClosed, day_closed));
    VS_TRY(tickets::append_ticket_event(conn, ticket_id, tickets::kEventStandupSnapshotFinalized, finalized));
  }

  auto committed = tx->commit();
  if (!committed) return vs::fail(map_write_error(committed.error()));
  // The last value is true only when this close inserted a period row, so a repeated close reports
  // the older period's id with false.
  return CloseDayResult{period.id, period.start_utc, period.end_utc, static_cast<int64_t>(tracked.size()),
                        snapshot_id, !reuse};
}

// Failing to open the database is an error, but a failed period query reads as no period, because
// stored_periods hides it. Ends after the clock's present are passed over, as in a close.
vs::Result<LastStandupPeriodEndRow> get_last_standup_period_end(const std::string& db_path,
                                                                const std::string& workspace_id,
                                                                const vs::time::Clock& clock) {
  VS_TRY_DECL(auto conn, open(db_path));
  auto newest = newest_standup_period(conn, workspace_id, clock.now());
  if (!newest) return LastStandupPeriodEndRow{};
  return LastStandupPeriodEndRow{newest->end_utc};
}

}  // namespace db::standups
