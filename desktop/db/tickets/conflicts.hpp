#pragma once
// Review and resolution of tickets that a provider left in "conflict", with the remote
// side read from the JSON snapshot in conflict_state.
#include <optional>
#include <string>
#include <vector>

#include "desktop/db/core/connection.hpp"
#include "platform/error/error.hpp"
#include "platform/json/json.hpp"
#include "platform/time/time.hpp"

namespace tickets {

inline constexpr std::string_view kUnknownRemoteTitle = "Unknown";
inline constexpr std::string_view kFallbackRemoteStatus = "backlog";

struct ListConflictAlertsArgs {
  std::string workspace_id;
};
struct ResolveConflictArgs {
  std::string ticket_id;
  std::string resolved_title;
  std::string resolved_status;
};
struct ResolveConflictAlertArgs {
  std::string ticket_id;
  std::string decision;  // "keep_local" or "keep_remote"
};

struct ConflictAlertRow {
  std::string ticket_id;
  std::string external_key;
  std::string title_local;
  std::string status_local;
  std::string title_remote;
  std::string status_remote;
  std::string fallback_source = "local";
};
vs::json::Value to_json(const ConflictAlertRow& row);
vs::json::Value to_json(const std::vector<ConflictAlertRow>& rows);

// What a snapshot says about the remote side; none where it says nothing readable.
struct RemoteConflictValues {
  std::optional<std::string> title;
  std::optional<std::string> status;  // already mapped to a local status
  // The alert's display pair: "Unknown" and "backlog" stand in for what is missing.
  std::string display_title() const { return title.value_or(std::string(kUnknownRemoteTitle)); }
  std::string display_status() const { return status.value_or(std::string(kFallbackRemoteStatus)); }
};
// Reads Jira (fields.summary, fields.status.name), Linear (title, state.type/name) and
// GitHub (title, state) snapshots. Never fails.
RemoteConflictValues read_remote_conflict_values(const std::optional<std::string>& snapshot);
// The display pair (title, status); "Unknown" and "backlog" when the snapshot says nothing.
std::pair<std::string, std::string> parse_remote_conflict_values(const std::optional<std::string>& snapshot);
// A tracker's status word mapped to a local status ("backlog" for anything unknown).
std::string normalize_remote_status(std::string_view raw);

vs::Result<std::vector<ConflictAlertRow>> list_conflict_alerts(const DbState& db, const ListConflictAlertsArgs& args);
// Writes the chosen title and status, clears the snapshot and queues the ticket for push.
// The display fallbacks are never written: where the snapshot had no title (status) and
// the request carries the fallback, the ticket keeps its local value.
vs::Status resolve_conflict(const DbState& db, const ResolveConflictArgs& args,
                            const vs::time::Clock& clock = vs::time::system_clock());
vs::Status resolve_conflict_alert(const DbState& db, const ResolveConflictAlertArgs& args,
                                  const vs::time::Clock& clock = vs::time::system_clock());

}  // namespace tickets
