#pragma once
// The two halves of a GitHub workspace's sync: the pull of the issues assigned to the
// token's user into tickets, and the push of pending tickets, comments and work logs.
// Neither returns an error to the pass: failures are "sync-status" error events.
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "desktop/db/workspaces/workspaces.hpp"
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
// write fails is left out alone (logged).
void upsert_github_issue_page(vs::sqlite::Connection& conn, const std::string& workspace_id, std::string_view owner,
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

// A database write that records a remote success. When it cannot be stored the push
// keeps it here, so the request is not sent a second time.
struct HeldResult {
  std::string row_id;  // the ticket, comment or work log the result belongs to
  std::string key;     // the ticket key named in the event
  std::string sql;
  std::vector<std::optional<std::string>> params;
};

// Held results by workspace, kept by the provider between passes.
class HeldResults {
 public:
  std::vector<HeldResult> take(const std::string& workspace_id);
  void put(const std::string& workspace_id, std::vector<HeldResult> results);

 private:
  std::mutex mu_;
  std::vector<std::pair<std::string, std::vector<HeldResult>>> by_workspace_;
};

struct PushOptions {
  // Attempts of a result write that meets a busy database, and the pause between them;
  // each attempt also waits the connection's busy timeout.
  int result_write_attempts = 3;
  std::chrono::milliseconds result_retry_pause{250};
  // none: db::open's busy timeout.
  std::optional<int> busy_timeout_ms;
};

// Runs a held result's write, again while the database is busy.
vs::Status store_held_result(vs::sqlite::Connection& conn, const HeldResult& result, const PushOptions& options);

// One push's record of what the remote took (the GitHub, Linear and Jira pushes): each result
// is stored at once, or held for the next pass and the push stopped, so a request the remote
// took is never sent twice.
class ResultRecorder {
 public:
  ResultRecorder(vs::sqlite::Connection& conn, const sync_engine::SyncServices& services, HeldResults& held,
                 std::string workspace_id, std::string provider, PushOptions options)
      : conn_(conn), services_(services), held_(held), workspace_id_(std::move(workspace_id)),
        provider_(std::move(provider)), options_(options) {}

  // The results held from an earlier pass, stored before anything is sent; false when one
  // still cannot be stored (it and the rest stay held).
  bool store_earlier();
  // False when the result could not be stored: it is held and the push must end.
  bool record(HeldResult result);

 private:
  void stopped(const HeldResult& result, const vs::Error& error);

  vs::sqlite::Connection& conn_;
  const sync_engine::SyncServices& services_;
  HeldResults& held_;
  std::string workspace_id_;
  std::string provider_;
  PushOptions options_;
};

void github_push_updates_for_workspace(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                       const github_api::Api& api, HeldResults& held,
                                       const PushOptions& options = {});

}  // namespace github_sync
