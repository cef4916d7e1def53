#pragma once
// The two halves of a Jira workspace's sync: the pull of the JQL search (and a refresh of
// tickets it no longer finds) into tickets and comments, and the push of pending
// tickets, work logs and comments. Neither fails towards the pass: failures are
// "sync-status" error events, and a 401 or 429 sets the halt flag.
#include <chrono>
#include <optional>
#include <string>

#include "desktop/auth/oauth.hpp"
#include "desktop/db/workspaces/workspaces.hpp"
#include "desktop/trackers/github/github_sync.hpp"
#include "desktop/trackers/jira/jira_api.hpp"
#include "desktop/sync_context.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace jira_sync {

struct JiraOptions {
  // Empty: the build's Atlassian API gateway origin.
  std::string gateway_origin;
  // None: the build's token-exchange service.
  std::optional<auth::OAuthEndpoints> oauth;
  // Attempts of a write that records a remote success and meets a busy database.
  int result_write_attempts = 3;
  std::chrono::milliseconds result_retry_pause{250};
  // Attempts of the write of a renewed token.
  int token_save_attempts = 3;
  std::chrono::milliseconds token_save_pause{100};
  // None: db::open's busy timeout.
  std::optional<int> busy_timeout_ms;
  // Search pages per pull, and the refresh of tickets the search did not return.
  int max_pages = 50;
  int max_results = 200;
  int bulkfetch_batch = 100;
  int bulkfetch_calls = 5;
};

// One issue as the search returns it into the workspace's tickets and comments, on a
// connection inside the caller's transaction (never commits). The error is the failing
// write's message.
vs::Status upsert_jira_issue_from_search_doc(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                             const vs::json::Value& doc, const jira_api::JiraConfig& config);
// One page of search results (an array of documents), inside the caller's transaction:
// every issue as upsert_jira_issue_from_search_doc takes it, an issue whose write fails
// left out alone (logged). `touch_unchanged`: a synced ticket the document would not
// change still gets its last sync (a re-read by id).
// Returns what it left out (a document without id, key, fields or summary is unreadable).
using sync_engine::PageSkips;
PageSkips upsert_issue_page(vs::sqlite::Connection& conn, const std::string& workspace_id,
                            const vs::json::Value& issues, const jira_api::JiraConfig& config,
                            bool touch_unchanged = false);

void jira_pull_updates_for_workspace(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                     sync_engine::SyncContext& context, const JiraOptions& options = {});

// What Jira took but could not be stored waits in `held` for the next pass (the provider's).
void jira_push_updates_for_workspace(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                     sync_engine::SyncContext& context, trackers::HeldResults& held,
                                     const JiraOptions& options = {});

}  // namespace jira_sync
