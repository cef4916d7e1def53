#pragma once
// The short remote-issue preview of the standup screen: description and newest comments.
// What the three trackers share: the reply record, the comment limit and the choice of
// comments; plus the Linear issue node's mapping.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/json/json.hpp"

namespace db::standups {

struct JiraStandupIssueDetailComment {
  std::string author;
  std::string body;
  std::string created;  // as the tracker wrote it

  bool operator==(const JiraStandupIssueDetailComment&) const = default;
};

struct JiraStandupIssueDetail {
  std::string description;
  std::vector<JiraStandupIssueDetailComment> comments;  // oldest first
};
// {"description", "comments": [{"author", "body", "created"}]}; never a null.
vs::json::Value to_json(const JiraStandupIssueDetail& d);

inline constexpr int64_t kDefaultStandupCommentLimit = 8;
inline constexpr int64_t kMaxStandupCommentLimit = 50;

// 8 when absent, else clamped to 1..50.
int64_t standup_comment_limit(std::optional<int64_t> requested);

// Stable sort by `created` (byte order, so an empty text first), then the last `limit`.
std::vector<JiraStandupIssueDetailComment> choose_standup_comments(std::vector<JiraStandupIssueDetailComment> comments,
                                                                   int64_t limit);

// The Jira issue address: the REST base without trailing "/", "/rest/api/3/issue/", the
// trimmed key percent-encoded as one path segment, "?fields=description,comment".
std::string jira_standup_issue_url(std::string_view rest_base, std::string_view issue_key);

// Turns a Jira rich-text (ADF) value into plain text.
using AdfToPlainText = std::function<std::string(const vs::json::Value&)>;

// Jira's issue answer: "Jira issue response missing fields." without a `fields` object;
// "Unknown" for a comment author without a displayName; then the choice of comments.
vs::Result<JiraStandupIssueDetail> jira_issue_to_standup_preview(const vs::json::Value& answer, int64_t limit,
                                                                 const AdfToPlainText& plain_text);

}  // namespace db::standups

namespace db::commands {

// The Linear issue node of the single-issue lookup: description and comments → nodes,
// trimmed, "Unknown" for a comment without a user name, then the choice of comments.
db::standups::JiraStandupIssueDetail linear_issue_node_to_standup_preview(const vs::json::Value& node, int64_t limit);

}  // namespace db::commands
