#pragma once
// KPI metrics of a manager view, or of one section with everything below it, over a time
// window: the live tickets of every workspace that the enabled sources in scope match,
// counted once each however many sources match them. Only reads the database.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/json/json.hpp"
#include "platform/sqlite/sqlite.hpp"
#include "platform/time/time.hpp"

namespace manager {

struct GetManagerKpiMetricsArgs {
  std::string manager_view_id;
  std::optional<std::string> section_id;
  std::optional<std::string> range_start_utc;
  std::optional<std::string> range_end_utc;
};

struct ManagerKpiCounts {
  std::int64_t total_tickets = 0;
  std::int64_t active_work = 0;
  std::int64_t blockers = 0;
  std::int64_t throughput = 0;
  std::int64_t aging = 0;
  std::int64_t follow_up_risk = 0;
};
struct ManagerKpiStatusMixEntry {
  std::string status;
  std::int64_t count = 0;
};
struct ManagerKpiDailyThroughputEntry {
  std::string day_utc;
  std::int64_t completed_count = 0;
};
struct ManagerKpiSectionRollup {
  std::string section_id;
  std::string section_name;
  ManagerKpiCounts counts;
};
struct ManagerKpiMetricsPayload {
  std::string manager_view_id;
  std::optional<std::string> section_id;
  std::string range_start_utc;
  std::string range_end_utc;
  ManagerKpiCounts counts;
  std::vector<ManagerKpiStatusMixEntry> status_mix;
  std::vector<ManagerKpiDailyThroughputEntry> daily_throughput;
  std::vector<ManagerKpiSectionRollup> section_rollups;
};
vs::json::Value to_json(const ManagerKpiMetricsPayload& payload);

// Rows the computation reads.
struct ManagerKpiSectionRef {
  std::string id;
  std::string name;
  std::optional<std::string> parent_section_id;
};
struct ManagerKpiSourceRef {
  std::string manager_section_id;
  std::string source_type;
  std::optional<std::string> config_json;
  bool is_enabled = true;
};
struct ManagerKpiTicketRow {
  std::string id;
  std::string external_key;
  std::string title;
  std::string provider_type;
  std::string status;
  std::optional<std::string> assignee_display_name;
  std::optional<std::string> completed_at;
  std::string updated_at;
};

inline constexpr std::int64_t kDefaultKpiWindowSeconds = 14 * 86'400;

// The trimmed, ASCII lower-cased string under "query" of the configuration; empty when
// the configuration is missing, unparsable, not an object or has no string "query".
std::string source_query_text(const std::optional<std::string>& config_json);
// The keys of a "watchlist" source: the trimmed non-empty strings of the configuration's
// "keys" array, else the trimmed non-empty comma-separated pieces of the query text.
std::vector<std::string> parse_watchlist_keys(const std::optional<std::string>& config_json,
                                              std::string_view query_text);
// One source against one ticket. The computation itself reads each configuration once and
// lower-cases each ticket once; this is the same rule for a single pair.
bool source_matches_ticket(const ManagerKpiSourceRef& source, const ManagerKpiTicketRow& ticket);
// A completion time that parses as RFC 3339 and lies in [start, end], both ends included.
bool ticket_completed_in_range(const std::optional<std::string>& completed_at, vs::time::Instant start,
                               vs::time::Instant end);

// The whole computation on the caller's connection. `clock` gives "now": the default
// window end and the age of tickets.
vs::Result<ManagerKpiMetricsPayload> build_manager_kpi_metrics_impl(vs::sqlite::Connection& conn,
                                                                    const GetManagerKpiMetricsArgs& args,
                                                                    const vs::time::Clock& clock = vs::time::system_clock());

}  // namespace manager
