/*
 * Builds a standup preview of one issue live from Linear: it checks the two ids, loads the
 * workspace, resolves its token, fetches the issue node and converts it with the given limit. The
 * first step that fails returns its error, so the issue is not requested for a blank id or another
 * tracker's workspace.
 */
#include "desktop/db/tickets/activity.hpp"
#include "desktop/standup_previews.hpp"
#include "desktop/trackers/common/preview_workspace.hpp"
#include "desktop/trackers/linear/linear_api.hpp"
#include "platform/text/text.hpp"

namespace standups {

vs::Result<db::standups::JiraStandupIssueDetail> linear_standup_issue_detail(const PreviewServices& with,
                                                                             std::string_view workspace_id,
                                                                             std::string_view issue_key,
                                                                             int64_t limit) {
  const std::string ws = vs::text::trimmed(workspace_id);
  const std::string key = vs::text::trimmed(issue_key);
  // Checked after trimming, so an id of spaces alone counts as missing.
  if (ws.empty() || key.empty()) return vs::fail("workspace id and issue key are required.");
  VS_TRY_DECL(auto workspace, read_preview_workspace(with.services.db.path, ws));
  // Checked before the Linear token is resolved for this workspace.
  if (!workspace.is(db::ProviderType::Linear)) return vs::fail("Standup Linear preview requires a Linear workspace.");
  VS_TRY_DECL(auto token, linear_api::resolve_linear_bearer(with.services, ws));
  vs::http::Client client(with.http);
  VS_TRY_DECL(auto node, linear_api::operations::fetch_linear_issue_node_for_import(
                             {client, with.linear_graphql_url}, token, key));
  return db::commands::linear_issue_node_to_standup_preview(node, limit);
}

}  // namespace standups
