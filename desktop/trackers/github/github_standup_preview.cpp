/*
 * Fetches one GitHub issue live for a standup preview and returns its description with a choice of
 * its comments. The workspace row supplies the provider type and the repository, the key supplies
 * the issue number, and the token is resolved per call. Nothing is written to the database here.
 * Failures up to and including the issue request end the preview with an error.
 */
#include "desktop/db/tickets/activity.hpp"
#include "desktop/standup_previews.hpp"
#include "desktop/trackers/common/preview_workspace.hpp"
#include "desktop/trackers/github/github_api.hpp"
#include "platform/text/text.hpp"

namespace standups {

vs::Result<db::standups::JiraStandupIssueDetail> github_standup_issue_detail(const PreviewServices& with,
                                                                             std::string_view workspace_id,
                                                                             std::string_view issue_key,
                                                                             int64_t limit) {
  const std::string ws = vs::text::trimmed(workspace_id);
  const std::string key = vs::text::trimmed(issue_key);
  if (ws.empty() || key.empty()) return vs::fail("workspace id and issue key are required.");
  VS_TRY_DECL(auto workspace, read_preview_workspace(with.services.db.path, ws));
  if (!workspace.is(db::ProviderType::Github)) return vs::fail("Standup GitHub preview requires a GitHub workspace.");
  VS_TRY_DECL(auto token, github_api::resolve_github_bearer(with.services, ws));
  VS_TRY_DECL(auto coords, github_api::parse_github_owner_repo(workspace.config_json));
  // The three look-ups above and this parse come before any request, so a malformed key costs no
  // network call.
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
      // GitHub can return a comment without a user, and then the author reads "unknown".
      entries.push_back({c.user ? c.user->login : "unknown", c.body.value_or(""), c.created_at});
    }
    // One page of at most 100 comments is fetched, and limit applies to the choice among those.
    out.comments = db::standups::choose_standup_comments(std::move(entries), limit);
  }
  return out;
}

}  // namespace standups
