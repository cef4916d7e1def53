#pragma once
// Comments and work logs of tickets, marked for the provider push as each provider asks.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "desktop/db/core/connection.hpp"
#include "platform/error/error.hpp"
#include "platform/json/json.hpp"

namespace tickets {

inline constexpr std::string_view kCommentAuthor = "Me";
inline constexpr int64_t kMaxWorkLogSeconds = 86400;

struct AddCommentArgs {
  std::string ticket_id;
  std::string body;
  std::optional<bool> sync_to_provider;  // none counts as true
};
struct AddWorkLogArgs {
  std::string ticket_id;
  std::string started_at;
  int64_t time_spent_seconds = 0;
  std::optional<std::string> comment;
  std::optional<bool> mirror_to_linear_comment;
  std::optional<bool> sync_worklog_to_provider;
};
struct DeleteWorkLogArgs {
  std::string log_id;
};
struct GetTicketWorkLogsArgs {
  std::string ticket_id;
};
struct GetRecentWorkLogsArgs {
  std::string workspace_id;
  int64_t hours_back = 0;
};

struct CommentRow {
  std::string id;
  std::string ticket_id;
  std::optional<std::string> external_comment_id;
  std::optional<std::string> author_name;
  std::optional<std::string> body;
  std::string created_at;
  std::string sync_status;
};
struct WorkLogRow {
  std::string id;
  std::string started_at;
  int64_t time_spent_seconds = 0;
  std::optional<std::string> comment;
};
struct StandupLogItem {
  std::optional<std::string> comment;
  int64_t time_spent_seconds = 0;
  std::string started_at;
  std::string external_key;
  std::string title;
};
vs::json::Value to_json(const CommentRow& row);
vs::json::Value to_json(const WorkLogRow& row);
vs::json::Value to_json(const StandupLogItem& row);
vs::json::Value to_json(const std::vector<CommentRow>& rows);
vs::json::Value to_json(const std::vector<WorkLogRow>& rows);
vs::json::Value to_json(const std::vector<StandupLogItem>& rows);

// The sync state a new work log gets on a ticket of this provider (exact text).
std::string_view work_log_sync_status(std::string_view provider_type, std::optional<bool> mirror_to_linear_comment,
                                      std::optional<bool> sync_worklog_to_provider);

// A comment by "Me", "pending_push" unless the request says not to sync, with its
// "ticket.comment_added" row. A body that is blank after trimming is refused.
vs::Status add_comment(const DbState& db, const AddCommentArgs& args);
vs::Result<std::vector<CommentRow>> get_ticket_comments(const DbState& db, std::string_view ticket_id);
// A work log with started_at stored as UTC RFC 3339, with its "ticket.worklog_added" row.
vs::Status add_work_log(const DbState& db, const AddWorkLogArgs& args);
// Removes the live work log (a hard delete; nothing is sent to the tracker).
vs::Status delete_work_log(const DbState& db, const DeleteWorkLogArgs& args);
vs::Result<std::vector<WorkLogRow>> get_ticket_work_logs(const DbState& db, const GetTicketWorkLogsArgs& args);
// Live work logs of the workspace's live tickets started within the last hours, oldest first.
vs::Result<std::vector<StandupLogItem>> get_recent_work_logs(const DbState& db, const GetRecentWorkLogsArgs& args);

// The issue number at the end of a GitHub key ("owner/repo#42" or "42").
vs::Result<int64_t> github_issue_number_from_key(std::string_view key);

}  // namespace tickets
