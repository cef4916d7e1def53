#pragma once
// What a workspace got done within a standup range, and the two done segments of a standup.
// Times are compared as instants, so the "Z" form of the database clock and the +00:00 form
// of completion times order correctly against ranges written with any offset.
#include <optional>
#include <string>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/json/json.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace db::standups {

struct CompletedTicketStandupRow {
  std::string external_key;
  std::string title;
  std::string provider_type;
  std::string completed_at;  // the stored text of the moment the ticket is listed at

  bool operator==(const CompletedTicketStandupRow&) const = default;
};
vs::json::Value to_json(const CompletedTicketStandupRow& r);
vs::json::Value to_json(const std::vector<CompletedTicketStandupRow>& rows);

struct StandupDoneSegmentsRow {
  std::vector<CompletedTicketStandupRow> done_history;
  std::vector<CompletedTicketStandupRow> done_currently;
};
vs::json::Value to_json(const StandupDoneSegmentsRow& r);

struct FetchCompletedTasksArgs {
  std::string workspace_id;
  std::string range_start_utc;
  std::string range_end_utc;
};
using FetchStandupDoneSegmentsArgs = FetchCompletedTasksArgs;

struct FetchCompletedTasksForMetaArgs {
  std::optional<std::vector<std::string>> workspace_ids;
  std::string range_start_utc;
  std::string range_end_utc;
};

// Completion, done-without-completion-time and Today-board clears within the range (both
// ends inclusive); per ticket the latest of them, earliest first. A range text that is not
// an RFC 3339 time is refused.
vs::Result<std::vector<CompletedTicketStandupRow>> fetch_completed_tasks_for_date_impl(
    vs::sqlite::Connection& conn, const FetchCompletedTasksArgs& args);

// The same over several workspaces (every workspace with a live ticket when none are given),
// merged by time, stable.
vs::Result<std::vector<CompletedTicketStandupRow>> fetch_completed_tasks_for_meta_impl(
    vs::sqlite::Connection& conn, const FetchCompletedTasksForMetaArgs& args);

// Done history filtered by the workspace's flow settings, and every ticket that is done now.
vs::Result<StandupDoneSegmentsRow> fetch_standup_done_segments_impl(vs::sqlite::Connection& conn,
                                                                    const FetchStandupDoneSegmentsArgs& args);

}  // namespace db::standups
