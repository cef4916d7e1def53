#pragma once
// The two halves of a GitHub workspace's sync: the pull of the issues assigned to the
// token's user into tickets, and the push of pending tickets, comments and work logs.
// Neither returns an error to the pass: failures are "sync-status" error events.
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/db/workspaces/workspaces.hpp"
#include "desktop/trackers/common/held_results.hpp"
#include "desktop/trackers/github/github_api.hpp"
#include "desktop/sync.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace github_sync {

inline constexpr std::string_view kDefaultWorklogTemplate = db::kDefaultGithubWorklogCommentTemplate;

// Writes one issue into the workspace's tickets on a connection inside the caller's
// transaction; never commits. Writes a row only when a stored value would change.
vs::Status upsert_github_issue_in_tx(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                     std::string_view owner, std::string_view repo,
                                     const github_api::GitHubIssue& issue);
// One page of issues the same way, inside the caller's transaction; an issue whose
// write fails is left out alone (logged) and counted in the result.
sync_engine::PageSkips upsert_github_issue_page(vs::sqlite::Connection& conn, const std::string& workspace_id, std::string_view owner,
                              std::string_view repo, const std::vector<github_api::GitHubIssue>& issues);

void github_pull_updates_for_workspace(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                       const github_api::Api& api);

struct PendingGithubWorkLog {
  std::string id;
  std::string external_key;
  std::string title;
  std::string started_at;
  int64_t time_spent_seconds = 0;
  std::optional<std::string> comment;
};

std::pair<bool, std::string> github_worklog_settings(const std::optional<std::string>& config_json);
std::string render_github_worklog_comment(std::string_view template_text, const PendingGithubWorkLog& log);

// Work-log comment pieces the Linear push uses too: "2h 5m", "45m", "30s"; and a template
// filled in one pass, where an inserted value that holds a placeholder stays as written.
std::string worklog_duration_human(int64_t seconds);
std::string fill_placeholders_once(std::string_view template_text,
                                   std::span<const std::pair<std::string_view, std::string>> values);
std::optional<int64_t> issue_number_from_external_key(std::string_view key);

void github_push_updates_for_workspace(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                       const github_api::Api& api, trackers::HeldResults& held,
                                       const trackers::PushOptions& options = {});

}  // namespace github_sync
