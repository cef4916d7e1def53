/*
 * Loads and saves the working rules of one workspace as a single WorkspaceFlowSettingsRow, and
 * turns such a row into JSON. A read checks that the workspace is live, fetches its row on the
 * same connection and substitutes the defaults when there is no usable row, writing nothing back.
 * A save tests the time zone first, then opens the database and upserts all values in one
 * statement. Columns are matched by position, so the SELECT list, the column numbers, the INSERT
 * list and the bound arguments have to change together.
 */
#include "desktop/db/workspaces/flow_settings.hpp"

#include <cctype>

#include "desktop/db/workspaces/workspaces.hpp"
#include "platform/time/time.hpp"

namespace db {

namespace json = vs::json;

namespace {

// Takes exactly two ASCII digits with a value from 0 to max. With max 59, "59" gives 5 * 10 + 9 =
// 59 and passes, "60" fails, and "5" fails on its length.
bool two_digits_at_most(std::string_view s, int max) {
  // The length test comes first so that s[0] and s[1] exist. The casts matter because isdigit is
  // undefined for a negative char, which a byte of non-ASCII text can be.
  if (s.size() != 2 || !std::isdigit(static_cast<unsigned char>(s[0])) ||
      !std::isdigit(static_cast<unsigned char>(s[1])))
    return false;
  return (s[0] - '0') * 10 + (s[1] - '0') <= max;
}

// The forms close day reads: a tz-database name, "utc" in any case, or an offset written
// +HH:MM or +HHMM (either sign).
bool is_usable_zone(std::string_view id) {
  // Matched by hand, so "Utc" or "UTC" passes without a zone lookup.
  if (id.size() == 3 && std::tolower(static_cast<unsigned char>(id[0])) == 'u' &&
      std::tolower(static_cast<unsigned char>(id[1])) == 't' && std::tolower(static_cast<unsigned char>(id[2])) == 'c')
    return true;
  // A leading sign settles the form: such an id is judged as an offset only and never reaches the
  // zone lookup below.
  if (!id.empty() && (id[0] == '+' || id[0] == '-')) {
    std::string_view rest = id.substr(1);
    // For "+05:30" rest is "05:30": the hours "05" are within 23 and the minutes "30" within 59,
    // so it passes. "+24:00" fails on the hours.
    if (rest.size() == 5 && rest[2] == ':') return two_digits_at_most(rest.substr(0, 2), 23) && two_digits_at_most(rest.substr(3), 59);
    // Without the colon the minutes start at position 2: "-0330" splits into "03" and "30".
    if (rest.size() == 4) return two_digits_at_most(rest.substr(0, 2), 23) && two_digits_at_most(rest.substr(2), 59);
    return false;
  }
  // The lookup wants an instant because a zone's offset can vary over the year. Only the presence
  // of a result counts here, not the offset. An empty id is refused.
  return !id.empty() && vs::time::zone_offset_seconds(id, vs::time::system_clock().now()).has_value();
}

}  // namespace

WorkspaceFlowSettingsRow WorkspaceFlowSettingsRow::defaults_for(std::string workspace_id) {
  // The member initializers of the struct supply every default, and timezone_id stays unset.
  WorkspaceFlowSettingsRow row;
  row.workspace_id = std::move(workspace_id);
  return row;
}

// Repeats the initializer of standup_window_default in the row struct. The two are separate
// literals, so a new default has to be set in both.
std::string default_standup_window_default() { return "rolling_24h"; }

json::Value flow_settings_to_json(const WorkspaceFlowSettingsRow& r) {
  json::Value v = json::Value::object();
  v["workspaceId"] = r.workspace_id;
  v["doneConflictMode"] = r.done_conflict_mode;
  v["doneHistoryIncludeLocalDone"] = r.done_history_include_local_done;
  v["doneHistoryIncludeProviderDone"] = r.done_history_include_provider_done;
  v["timezoneMode"] = r.timezone_mode;
  // Written as an explicit null so that the key is present whether or not a zone is set.
  v["timezoneId"] = r.timezone_id ? json::Value(*r.timezone_id) : json::Value(nullptr);
  v["standupWindowDefault"] = r.standup_window_default;
  v["allowManualRangeOverride"] = r.allow_manual_range_override;
  v["cutoffTimeLocal"] = r.cutoff_time_local;
  v["clearPersistenceMode"] = r.clear_persistence_mode;
  v["todayTrackStatusParity"] = r.today_track_status_parity;
  v["includeCanceledInDoneCurrently"] = r.include_canceled_in_done_currently;
  v["warnOnUnknownTemplateVars"] = r.warn_on_unknown_template_vars;
  v["warnOnSessionClearExit"] = r.warn_on_session_clear_exit;
  return v;
}

vs::Result<std::optional<WorkspaceFlowSettingsRow>> read_flow_settings_row(vs::sqlite::Connection& conn,
                                                                           const std::string& workspace_id) {
  VS_TRY_DECL(auto stmt, conn.prepare(
      "SELECT workspace_id, done_conflict_mode, done_history_include_local_done, done_history_include_provider_done, "
      "timezone_mode, timezone_id, standup_window_default, allow_manual_range_override, cutoff_time_local, "
      "clear_persistence_mode, today_track_status_parity, include_canceled_in_done_currently, "
      "warn_on_unknown_template_vars, warn_on_session_clear_exit FROM workspace_flow_settings WHERE workspace_id = ?1"));
  VS_TRY(stmt.bind(1, workspace_id));
  VS_TRY_DECL(bool has, stmt.step());
  // A missing row is a successful result holding an empty optional, which keeps it apart from a
  // failed query.
  if (!has) return std::optional<WorkspaceFlowSettingsRow>{};

  const vs::sqlite::Statement& s = stmt;
  // These are the text columns that fill plain strings. A NULL in one of them drops the whole row,
  // so the caller gets defaults for everything and not a mixture. Column 5, timezone_id, is left
  // out because NULL is a valid value there.
  for (int col : {0, 1, 4, 6, 8, 9}) {
    if (s.is_null(col)) return std::optional<WorkspaceFlowSettingsRow>{};
  }
  WorkspaceFlowSettingsRow r;
  r.workspace_id = s.text(0);
  r.done_conflict_mode = s.text(1);
  // Flags are stored as integers, and a nonzero value reads as true.
  r.done_history_include_local_done = s.int64(2) != 0;
  r.done_history_include_provider_done = s.int64(3) != 0;
  r.timezone_mode = s.text(4);
  r.timezone_id = s.opt_text(5);
  r.standup_window_default = s.text(6);
  r.allow_manual_range_override = s.int64(7) != 0;
  r.cutoff_time_local = s.text(8);
  r.clear_persistence_mode = s.text(9);
  r.today_track_status_parity = s.int64(10) != 0;
  r.include_canceled_in_done_currently = s.int64(11) != 0;
  r.warn_on_unknown_template_vars = s.int64(12) != 0;
  r.warn_on_session_clear_exit = s.int64(13) != 0;
  return std::optional<WorkspaceFlowSettingsRow>{std::move(r)};
}

vs::Result<WorkspaceFlowSettingsRow> get_workspace_flow_settings(const DbState& db,
                                                                 const GetWorkspaceFlowSettingsArgs& args) {
  VS_TRY_DECL(auto conn, open(db.path));
  // A workspace with deleted_at set counts as missing, even if its settings row is still in the
  // table. Without this check an unknown id would come back with defaults as if it existed.
  VS_TRY_DECL(auto count,
              conn.query_int64("SELECT COUNT(*) FROM workspaces WHERE id = ?1 AND deleted_at IS NULL", args.workspace_id));
  if (count.value_or(0) == 0) return vs::fail(std::string(kWorkspaceNotFound));

  VS_TRY_DECL(auto row, read_flow_settings_row(conn, args.workspace_id));
  return row ? std::move(*row) : WorkspaceFlowSettingsRow::defaults_for(args.workspace_id);
}

vs::Status update_workspace_flow_settings(const DbState& db, const UpdateWorkspaceFlowSettingsArgs& args) {
  // Close day and the standup view would otherwise fall back to another zone without a word.
  if (const auto& tz = args.values.timezone_id; tz && !is_usable_zone(*tz)) {
    // Refused before the database is opened, so nothing is written. An unset zone passes and is
    // stored as NULL, but an empty string is refused. The test applies whatever timezone_mode
    // says.
    return vs::fail("Unknown time zone \"" + *tz +
                    "\". Use an IANA name such as America/New_York or an offset such as +05:30.");
  }
  VS_TRY_DECL(auto conn, open(db.path));
  const WorkspaceFlowSettingsRow& r = args.values;
  // The first save inserts and later ones update the same row. created_at is missing from the
  // update list, so it keeps the time of the first save while updated_at moves. SQLite holds 'now'
  // steady within one statement, so both times are equal on a fresh row. The arguments fill ?1 to
  // ?14 in order.
  auto done = conn.execute(
      "INSERT INTO workspace_flow_settings (workspace_id, done_conflict_mode, done_history_include_local_done, "
      "done_history_include_provider_done, timezone_mode, timezone_id, standup_window_default, "
      "allow_manual_range_override, cutoff_time_local, clear_persistence_mode, today_track_status_parity, "
      "include_canceled_in_done_currently, warn_on_unknown_template_vars, warn_on_session_clear_exit, created_at, "
      "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, "
      "strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), strftime('%Y-%m-%dT%H:%M:%fZ', 'now')) "
      "ON CONFLICT(workspace_id) DO UPDATE SET done_conflict_mode = excluded.done_conflict_mode, "
      "done_history_include_local_done = excluded.done_history_include_local_done, "
      "done_history_include_provider_done = excluded.done_history_include_provider_done, "
      "timezone_mode = excluded.timezone_mode, timezone_id = excluded.timezone_id, "
      "standup_window_default = excluded.standup_window_default, "
      "allow_manual_range_override = excluded.allow_manual_range_override, "
      "cutoff_time_local = excluded.cutoff_time_local, clear_persistence_mode = excluded.clear_persistence_mode, "
      "today_track_status_parity = excluded.today_track_status_parity, "
      "include_canceled_in_done_currently = excluded.include_canceled_in_done_currently, "
      "warn_on_unknown_template_vars = excluded.warn_on_unknown_template_vars, "
      "warn_on_session_clear_exit = excluded.warn_on_session_clear_exit, "
      "updated_at = strftime('%Y-%m-%dT%H:%M:%fZ', 'now')",
      r.workspace_id, r.done_conflict_mode, r.done_history_include_local_done, r.done_history_include_provider_done,
      r.timezone_mode, r.timezone_id, r.standup_window_default, r.allow_manual_range_override, r.cutoff_time_local,
      r.clear_persistence_mode, r.today_track_status_parity, r.include_canceled_in_done_currently,
      r.warn_on_unknown_template_vars, r.warn_on_session_clear_exit);
  if (!done) return vs::fail(map_write_error(done.error()));
  return {};
}

}  // namespace db
