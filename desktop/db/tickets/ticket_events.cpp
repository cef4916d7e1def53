#include "desktop/db/tickets/ticket_events.hpp"

#include <array>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "desktop/db/core/connection.hpp"
#include "platform/ids/cuid2.hpp"

namespace tickets {
namespace {

struct EventRule {
  std::string_view type;
  std::array<std::string_view, 2> keys;  // empty entries unused
  std::string_view message;
};

constexpr std::array<EventRule, 7> kRules{{
    {kEventTicketUpdated, {"previous_status", "next_status"},
     "ticket.updated payload requires previous_status and next_status."},
    {kEventTrackUpdated, {"previous_track", "next_track"},
     "ticket.track_updated payload requires previous_track and next_track."},
    {kEventCommentAdded, {"comment_id", ""}, "ticket.comment_added payload requires comment_id."},
    {kEventWorklogAdded, {"work_log_id", "time_spent_seconds"},
     "ticket.worklog_added payload requires work_log_id and time_spent_seconds."},
    {kEventWorklogDeleted, {"work_log_id", ""}, "ticket.worklog_deleted payload requires work_log_id."},
    {kEventStandupSnapshotFinalized, {"standup_period_id", ""},
     "standup_snapshot_finalized payload requires standup_period_id."},
    {kEventDayClosed, {"period_start_utc", "period_end_utc"},
     "day_closed payload requires period_start_utc and period_end_utc."},
}};

// nlohmann::json keeps object keys in a std::map, so converting sorts them at every level.
nlohmann::json to_sorted(const vs::json::Value& v) {
  if (v.is_object()) {
    nlohmann::json out = nlohmann::json::object();
    for (auto it = v.begin(); it != v.end(); ++it) out[it.key()] = to_sorted(it.value());
    return out;
  }
  if (v.is_array()) {
    nlohmann::json out = nlohmann::json::array();
    for (const auto& item : v) out.push_back(to_sorted(item));
    return out;
  }
  return nlohmann::json::parse(v.dump());
}

}  // namespace

std::string sorted_compact_json(const vs::json::Value& value) {
  return to_sorted(value).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

vs::Status append_ticket_event(vs::sqlite::Connection& conn, std::string_view ticket_id, std::string_view event_type,
                               const vs::json::Value& payload) {
  const EventRule* rule = nullptr;
  for (const auto& r : kRules) {
    if (r.type == event_type) rule = &r;
  }
  if (rule == nullptr) return vs::fail("Unsupported ticket event type: " + std::string(event_type));
  if (!payload.is_object()) return vs::fail("Ticket event payload must be a JSON object.");
  for (std::string_view key : rule->keys) {
    if (!key.empty() && !payload.contains(std::string(key))) return vs::fail(std::string(rule->message));
  }

  auto workspace = conn.query_text("SELECT workspace_id FROM tickets WHERE id = ?1 AND deleted_at IS NULL", ticket_id);
  if (!workspace || !*workspace) return vs::fail("Ticket not found.");

  const std::string id = vs::ids::cuid2();
  const std::string payload_text = sorted_compact_json(payload);
  auto inserted = conn.execute(
      "INSERT INTO ticket_events (id, workspace_id, ticket_id, event_type, occurred_at, payload_json, created_at) "
      "VALUES (?1, ?2, ?3, ?4, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'), ?5, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))",
      id, **workspace, ticket_id, event_type, payload_text);
  if (!inserted) return vs::fail(db::map_write_error(inserted.error()));
  return {};
}

}  // namespace tickets
