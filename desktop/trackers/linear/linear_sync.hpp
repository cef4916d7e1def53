#pragma once
// The two halves of a Linear workspace's sync: the pull of the issues assigned to the
// token's user, page by page, into tickets and comments, and the push of pending tickets,
// comments and work logs. Neither returns an error to the pass: failures are
// "sync-status" error events (and standard-error lines for single rows).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/db/core/statement_cache.hpp"
#include "desktop/db/workspaces/workspaces.hpp"
#include "desktop/trackers/common/post_once.hpp"
#include "desktop/trackers/github/github_sync.hpp"
#include "desktop/trackers/linear/linear_api.hpp"
#include "desktop/sync.hpp"
#include "platform/json/json.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace linear_sync {

inline constexpr std::string_view kDefaultWorklogTemplate = db::kDefaultLinearWorklogCommentTemplate;

// (switch, template) from `config_json`; never fails. The snake_case keys win over the
// camelCase ones; anything but a JSON boolean leaves the switch off.
std::pair<bool, std::string> linear_worklog_comment_settings(const std::optional<std::string>& config_json);

// ---- pull ----

struct PullOptions {
  // Pages asked for before the pull gives up on a workspace (50 issues a page).
  int max_pages = 400;
};

// `custom_fields_data` with "linear_team_id" set: compact, members sorted; a previous
// value that is not a JSON object is replaced.
std::string merge_linear_team_custom_fields(const std::optional<std::string>& previous, std::string_view team_id);

// Writes one issue node and its comments inside the caller's transaction; never begins,
// commits or rolls back. Writes a row only when a stored value would change. An error
// means a write failed part-way: the caller rolls back what this node wrote.
vs::Status upsert_linear_issue_node_in_tx(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                          const vs::json::Value& node);
// The same, with the statements kept in `cache` for the next nodes on its connection.
vs::Status upsert_linear_issue_node_in_tx(db::StatementCache& cache, const std::string& workspace_id,
                                          const vs::json::Value& node);
// One page of nodes (an array) inside the caller's transaction: every node as above, a
// node whose write fails left out alone (logged). Returns what it left out (a node without
// id, identifier or title is unreadable).
sync_engine::PageSkips upsert_linear_issue_page(vs::sqlite::Connection& conn, const std::string& workspace_id,
                                                const vs::json::Value& nodes);

void linear_pull_updates_for_workspace(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                       const linear_api::Api& api, const PullOptions& options = {});

// Stores the one issue a lookup (id or identifier) names; its Linear id, or an error text.
vs::Result<std::string> linear_import_issue_on_demand(const sync_engine::SyncServices& services,
                                                      const linear_api::Api& api, const db::WorkspaceRow& workspace,
                                                      std::string_view lookup);

// ---- push ----

struct PendingLinearWorkLog {
  std::string id;
  std::string external_id;
  std::string external_key;
  std::string title;
  std::string started_at;
  int64_t time_spent_seconds = 0;
  std::optional<std::string> comment;
  std::optional<trackers::Unconfirmed> unconfirmed;
};

// The workflow state for a ticket status from a TeamWorkflowStates `data` object: the
// first node, in the answer's order, of an accepted type with a non-empty id.
std::optional<std::string> pick_linear_state_id(const vs::json::Value& data, std::string_view status);

// One pass over the template: a value holding a placeholder goes in as written.
std::string render_linear_worklog_comment(std::string_view template_text, const PendingLinearWorkLog& log);

void linear_push_updates_for_workspace(const sync_engine::SyncServices& services, const db::WorkspaceRow& workspace,
                                       const linear_api::Api& api, trackers::HeldResults& held,
                                       const trackers::PushOptions& options = {});

}  // namespace linear_sync
