#pragma once
// The live previews of one remote issue for the standup screen, one per tracker:
// description and newest comments, read from the tracker with a client of the call's own.
// Nothing is written; every failure is the call's error text.
#include <cstdint>
#include <string>
#include <string_view>

#include "desktop/db/standups/issue_previews.hpp"
#include "desktop/tracker_access.hpp"
#include "platform/error/error.hpp"

namespace standups {

using PreviewServices = tracker_calls::TrackerAccess;

// `limit`: already clamped (db::standups::standup_comment_limit).

// The workspace id is used as given; the key is trimmed and sent as one path segment. A
// token store that cannot be read is logged, and the configuration's own credentials go.
vs::Result<db::standups::JiraStandupIssueDetail> jira_standup_issue_detail(const PreviewServices& with,
                                                                           std::string_view workspace_id,
                                                                           std::string_view issue_key, int64_t limit);
vs::Result<db::standups::JiraStandupIssueDetail> linear_standup_issue_detail(const PreviewServices& with,
                                                                             std::string_view workspace_id,
                                                                             std::string_view issue_key,
                                                                             int64_t limit);
vs::Result<db::standups::JiraStandupIssueDetail> github_standup_issue_detail(const PreviewServices& with,
                                                                             std::string_view workspace_id,
                                                                             std::string_view issue_key,
                                                                             int64_t limit);

}  // namespace standups
