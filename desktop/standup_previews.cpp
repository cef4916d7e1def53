/*
 * Fetches one issue live from Jira, Linear or GitHub and shapes each answer into the same
 * JiraStandupIssueDetail. Each entry point follows one path: check the key, read the workspace
 * row, check its provider type, obtain a credential, call the tracker, convert the answer. An
 * empty key or a workspace of the wrong type is therefore reported before a credential is looked
 * up. The calls share no state, and each builds its own HTTP client. The first failure ends the
 * call, except a failed token injection for Jira and failed comments for GitHub.
 */
#include "desktop/standup_previews.hpp"

#include <cstdio>

#include "desktop/auth/jira_site.hpp"
#include "desktop/db/core/connection.hpp"
#include "desktop/db/workspaces/jira_config.hpp"
#include "desktop/db/tickets/activity.hpp"
#include "desktop/trackers/github/github_api.hpp"
#include "desktop/trackers/jira/jira_api.hpp"
#include "desktop/trackers/linear/linear_api.hpp"
#include "desktop/secure_tokens.hpp"
#include "platform/text/text.hpp"

namespace standups {
namespace {

// config_json is optional because the column may be NULL. The Jira path refuses that, the GitHub
// path hands it to its parser, and the Linear path does not look at it.
struct PreviewWorkspace {
  std::string provider_type;
  std::optional<std::string> config_json;
};

// Any failure, a missing or deleted row included, reads as "Workspace not found.".
vs::Result<PreviewWorkspace> read_workspace(const std::string& path, const std::string& workspace_id) {
  // The connection is local to this function, so it is closed again before the caller sends its
  // request to the tracker.
  auto conn = db::open(path);
  if (!conn) return vs::fail(conn.error().message);
  auto row = conn->query_row(
      "SELECT provider_type, config_json FROM workspaces WHERE id = ?1 AND deleted_at IS NULL LIMIT 1", workspace_id);
  // The outer test catches a failed query, the inner one a query that found no row; callers get
  // the same text for both.
  if (!row || !*row) return vs::fail("Workspace not found.");
  return PreviewWorkspace{(*row)->text(0), (*row)->opt_text(1)};
}

}  // namespace

vs::Result<db::standups::JiraStandupIssueDetail> jira_standup_issue_detail(const PreviewServices& with,
                                                                           std::string_view workspace_id,
                                                                           std::string_view issue_key, int64_t limit) {
  const std::string key = vs::text::trimmed(issue_key);
  if (key.empty()) return vs::fail("issueKey is required.");
  const std::string ws(workspace_id);
  VS_TRY_DECL(auto workspace, read_workspace(with.services.db.path, ws));
  // Tested before the provider type, so a Linear workspace with a NULL configuration gets this
  // text and not the one about Jira.
  if (!workspace.config_json) return vs::fail("Workspace not found.");
  if (workspace.provider_type != "jira") return vs::fail("Standup issue detail requires a Jira workspace.");
  VS_TRY_DECL(auto config, db::parse_jira_config(*workspace.config_json));
  // An unset lookup function and a lookup that returns null both end as a null store, which
  // becomes an ordinary failed injection below. Calling an unset std::function would throw.
  auto store = with.services.tokens ? with.services.tokens() : nullptr;
  vs::Status injected = store ? secure_tokens::inject_access_token_into_config(*store, ws, config)
                              : vs::Status(vs::fail("the token store is not available"));
  if (!injected) {
    std::fprintf(stderr, "[remote-read] oauth access_token injection failed for workspace %s: %s\n", ws.c_str(),
                 injected.error().message.c_str());
  }
  // Has to come after the injection: the address is derived from the access token as well as from
  // the domain and cloud id, so a token filled in later would not be taken into account.
  const std::string base =
      with.jira_gateway_origin.empty()
          ? jira_api::jira_rest_api_base_url(config.domain, config.jira_cloud_id, config.access_token)
          : jira_api::jira_rest_api_base_url(config.domain, config.jira_cloud_id, config.access_token,
                                             with.jira_gateway_origin);
  auto request = vs::http::Request::get(db::standups::jira_standup_issue_url(base, key));
  jira_api::apply_jira_auth(request, config);
  vs::http::Client client(with.http);
  VS_TRY_DECL(auto response, client.send(request));
  if (!response.ok()) {
    return vs::fail("Jira issue fetch failed with status " + std::to_string(response.status) + ": " + response.body);
  }
  VS_TRY_DECL(auto answer, response.json());
  return db::standups::jira_issue_to_standup_preview(answer, limit, jira_site::jira_adf_to_plain_text);
}

vs::Result<db::standups::JiraStandupIssueDetail> linear_standup_issue_detail(const PreviewServices& with,
                                                                             std::string_view workspace_id,
                                                                             std::string_view issue_key,
                                                                             int64_t limit) {
  const std::string ws = vs::text::trimmed(workspace_id);
  const std::string key = vs::text::trimmed(issue_key);
  if (ws.empty() || key.empty()) return vs::fail("workspace id and issue key are required.");
  VS_TRY_DECL(auto workspace, read_workspace(with.services.db.path, ws));
  if (workspace.provider_type != "linear") return vs::fail("Standup Linear preview requires a Linear workspace.");
  VS_TRY_DECL(auto token, linear_api::resolve_linear_bearer(with.services, ws));
  vs::http::Client client(with.http);
  VS_TRY_DECL(auto node, linear_api::operations::fetch_linear_issue_node_for_import(
                             {client, with.linear_graphql_url}, token, key));
  return db::commands::linear_issue_node_to_standup_preview(node, limit);
}

vs::Result<db::standups::JiraStandupIssueDetail> github_standup_issue_detail(const PreviewServices& with,
                                                                             std::string_view workspace_id,
                                                                             std::string_view issue_key,
                                                                             int64_t limit) {
  const std::string ws = vs::text::trimmed(workspace_id);
  const std::string key = vs::text::trimmed(issue_key);
  if (ws.empty() || key.empty()) return vs::fail("workspace id and issue key are required.");
  VS_TRY_DECL(auto workspace, read_workspace(with.services.db.path, ws));
  if (workspace.provider_type != "github") return vs::fail("Standup GitHub preview requires a GitHub workspace.");
  VS_TRY_DECL(auto token, github_api::resolve_github_bearer(with.services, ws));
  // The repository comes from the workspace configuration, the issue number from the key. Both are
  // parsed before get_issue, so a malformed one ends the call without asking for the issue.
  VS_TRY_DECL(auto coords, github_api::parse_github_owner_repo(workspace.config_json));
  VS_TRY_DECL(auto number, tickets::github_issue_number_from_key(key));
  vs::http::Client client(with.http);
  const github_api::Api api{client, with.github_api_origin};
  VS_TRY_DECL(auto issue, github_api::get_issue(api, token, coords.first, coords.second, number));
  db::standups::JiraStandupIssueDetail out;
  out.description = issue.body.value_or("");
  // Comments are extra: without them the preview still shows the issue.
  auto comments = github_api::list_issue_comments(api, token, coords.first, coords.second, number, 1, 100);
  if (comments) {
    std::vector<db::standups::JiraStandupIssueDetailComment> entries;
    entries.reserve(comments->size());
    for (auto& c : *comments) {
      // A comment that arrives without a user is still shown, under "unknown"; a missing body
      // becomes empty text.
      entries.push_back({c.user ? c.user->login : "unknown", c.body.value_or(""), c.created_at});
    }
    // The limit is applied here, to the fetched list; it is not part of the request to GitHub.
    out.comments = db::standups::choose_standup_comments(std::move(entries), limit);
  }
  return out;
}

}  // namespace standups
