#pragma once
// Closing a workspace's standup day: the period row (or the stored one with its range),
// the close's snapshot row, the emptied Today lanes and the two ledger rows per tracked
// ticket, all in one transaction. A range may not end after now.
#include <optional>
#include <string>

#include "desktop/db/workspaces/flow_settings.hpp"
#include "platform/error/error.hpp"
#include "platform/json/json.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "platform/time/time.hpp"

namespace db::standups {

struct CloseDayArgs {
  std::string workspace_id;
  std::string snapshot_markdown;
  std::string snapshot_json;
  std::optional<std::string> range_start_utc;
  std::optional<std::string> range_end_utc;
};

struct CloseDayResult {
  std::string standup_period_id;
  std::string period_start_utc;
  std::string period_end_utc;
  int64_t closed_ticket_count = 0;
  // The rows this close wrote: always a snapshot; the period only when no stored one
  // already had its range.
  std::string standup_snapshot_id;
  bool period_created = false;
};
vs::json::Value to_json(const CloseDayResult& r);

struct LastStandupPeriodEndRow {
  std::optional<std::string> period_end_utc;
};
vs::json::Value to_json(const LastStandupPeriodEndRow& r);

struct CloseDayBounds {
  std::string start_utc;
  std::string end_utc;
  std::optional<std::string> timezone_id;  // as stored
  std::string cutoff_time_local;           // as stored
};

// The workspace's flow-settings row on this connection; the defaults when it is missing or
// cannot be read.
WorkspaceFlowSettingsRow read_flow_settings_or_defaults(vs::sqlite::Connection& conn, const std::string& workspace_id);

// The zone rule close day uses for a settings row: a fixed offset in seconds, or a zone name
// (empty name: the device zone). "Invalid timezone offset." for a fixed offset a day or more.
struct CloseDayZone {
  std::optional<int> fixed_offset_seconds;
  std::string zone_name;
};
vs::Result<CloseDayZone> close_day_zone(const std::string& timezone_mode, const std::optional<std::string>& timezone_id);

// "H:MM" / "HH:MM" after trimming, hours 0-23 and minutes 0-59; anything else is 00:00.
int parse_cutoff_minutes(std::string_view text);

// The latest local cutoff at or before `now` under the zone rule, as a UTC instant.
vs::Result<vs::time::Instant> latest_cutoff_at_or_before(const CloseDayZone& zone, int cutoff_minutes,
                                                         vs::time::Instant now);

// The computed bounds: end from the cutoff, start from the newest stored period whose end
// is not after now (24 hours before the end for a workspace's first close).
vs::Result<CloseDayBounds> compute_close_day_bounds(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                                    vs::time::Instant now);

struct StoredPeriod {
  std::string id;
  std::string start_utc;
  std::string end_utc;
};

// The period whose end is the latest instant not after `now`; ends that do not parse are
// skipped (and logged). None when the workspace has no such period or the query fails.
std::optional<StoredPeriod> newest_standup_period(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                                  vs::time::Instant now);

vs::Result<CloseDayResult> close_day_impl(vs::sqlite::Connection& conn, const CloseDayArgs& args,
                                          const vs::time::Clock& clock = vs::time::system_clock());

// Opens its own connection; fails only when that open fails. Ends after the clock's now
// are passed over, as close day passes them over.
vs::Result<LastStandupPeriodEndRow> get_last_standup_period_end(
    const std::string& db_path, const std::string& workspace_id,
    const vs::time::Clock& clock = vs::time::system_clock());

}  // namespace db::standups
