/*
 * Reads one Jira issue live for a standup and turns the answer into a preview, writing nothing to
 * the database itself. The workspace row supplies the configuration, the token store completes it,
 * and one GET fetches the issue.
 */
#include "desktop/auth/jira_site.hpp"
#include "desktop/standup_previews.hpp"
#include "desktop/trackers/common/preview_workspace.hpp"
#include "desktop/trackers/jira/jira_api.hpp"
#include "platform/text/text.hpp"

namespace standups {

vs::Result<db::standups::JiraStandupIssueDetail> jira_standup_issue_detail(const PreviewServices& with,
                                                                           std::string_view workspace_id,
                                                                           std::string_view issue_key, int64_t limit) {
  const std::string key = vs::text::trimmed(issue_key);
  if (key.empty()) return vs::fail("issueKey is required.");
  const std::string ws(workspace_id);
  VS_TRY_DECL(auto workspace, read_preview_workspace(with.services.db.path, ws));
  // A workspace without a configuration text is reported as not found, before its provider type is
  // looked at.
  if (!workspace.config_json) return vs::fail("Workspace not found.");
  if (!workspace.is(db::ProviderType::Jira)) return vs::fail("Standup issue detail requires a Jira workspace.");
  auto store = with.services.tokens ? with.services.tokens() : nullptr;
  VS_TRY_DECL(auto site, jira_api::configured_site(store.get(), ws, *workspace.config_json, with.jira_gateway_origin,
                                                  "[remote-read] oauth access_token injection failed for workspace"));
  const auto& config = site.config;
  const std::string& base = site.base;
  auto request = vs::http::Request::get(db::standups::jira_standup_issue_url(base, key));
  jira_api::apply_jira_auth(request, config);
  vs::http::Client client(with.http);
  VS_TRY_DECL(auto response, client.send(request));
  // A 401 or 429 is an ordinary failure here: no token is renewed and no pause begins, and the
  // caller gets the status together with Jira's answer text.
  if (!response.ok()) {
    return vs::fail("Jira issue fetch failed with status " + std::to_string(response.status) + ": " + response.body);
  }
  VS_TRY_DECL(auto answer, response.json());
  return db::standups::jira_issue_to_standup_preview(answer, limit, jira_site::jira_adf_to_plain_text);
}

}  // namespace standups
