#include "desktop/note_links.hpp"

#include <cstdio>

#include "desktop/db/tickets/activity.hpp"
#include "desktop/db/workspaces/jira_config.hpp"
#include "desktop/trackers/github/github_api.hpp"
#include "desktop/trackers/jira/jira_api.hpp"
#include "desktop/trackers/linear/linear_api.hpp"
#include "desktop/secure_tokens.hpp"
#include "platform/text/text.hpp"

namespace note_links {
namespace {

using db::commands::BrimelNoteLinkTarget;
using db::commands::PostBrimelNoteProviderLinkResult;
using vs::json::Value;

constexpr std::string_view kAttachmentLinkUrl =
    "\nmutation AttachmentLinkURL($issueId: String!, $url: String!, $title: String) {\n"
    "  attachmentLinkURL(issueId: $issueId, url: $url, title: $title) {\n    success\n    attachment {\n      id\n"
    "    }\n  }\n}\n";

// A reply that came back but says the mutation did not succeed is a failure too.
vs::Status succeeded(const vs::Result<Value>& data, std::string_view mutation) {
  if (!data) return std::unexpected(data.error());
  const Value* m = vs::json::find(*data, mutation);
  const Value* s = m != nullptr ? vs::json::find(*m, "success") : nullptr;
  if (s != nullptr && *s == Value(false)) return vs::fail(std::string(mutation) + " returned success: false");
  return {};
}

// The note id inside the links is already encoded; the globalId keeps it as passed, so a
// repeat post finds the same link.
vs::Result<PostBrimelNoteProviderLinkResult> post_jira(const tracker_calls::TrackerAccess& with,
                                                       const BrimelNoteLinkTarget& t) {
  VS_TRY_DECL(auto config, db::parse_jira_config(t.config_json));
  auto store = with.services.tokens ? with.services.tokens() : nullptr;
  vs::Status injected = store ? secure_tokens::inject_access_token_into_config(*store, t.workspace_id, config)
                              : vs::Status(vs::fail("the token store is not available"));
  if (!injected) {
    std::fprintf(stderr, "[brimel-provider-link] oauth inject failed for workspace %s: %s\n", t.workspace_id.c_str(),
                 injected.error().message.c_str());
  }
  std::string base =
      with.jira_gateway_origin.empty()
          ? jira_api::jira_rest_api_base_url(config.domain, config.jira_cloud_id, config.access_token)
          : jira_api::jira_rest_api_base_url(config.domain, config.jira_cloud_id, config.access_token,
                                             with.jira_gateway_origin);
  while (base.ends_with('/')) base.pop_back();
  // Encoded: a key holding "/" or "?" must not reach another address.
  const std::string url =
      base + "/rest/api/3/issue/" + jira_api::key_segment(vs::text::trim(t.external_key)) + "/remotelink";
  // Keys in ascending order at every level.
  const Value body{{"application", Value{{"name", "Vorn Brimel"}, {"type", "com.vorn.brimel"}}},
                   {"globalId", "vorn-brimel:note:" + t.note_id},
                   {"object", Value{{"summary", "Open linked Vorn Brimel note in Sorvel"},
                                    {"title", t.title},
                                    {"url", t.app_link}}}};
  vs::http::Client client(with.http);
  VS_TRY(jira_api::create_or_update_remote_link(
      client, url, body, [&config](vs::http::Request& request) { jira_api::apply_jira_auth(request, config); }));
  return PostBrimelNoteProviderLinkResult{t.provider_type, "jira_remotelink", "Remote link on " + t.external_key};
}

vs::Result<PostBrimelNoteProviderLinkResult> post_github(const tracker_calls::TrackerAccess& with,
                                                         const BrimelNoteLinkTarget& t) {
  VS_TRY_DECL(auto token, github_api::resolve_github_bearer(with.services, t.workspace_id));
  VS_TRY_DECL(auto coords, github_api::parse_github_owner_repo(t.config_json));
  VS_TRY_DECL(auto number, tickets::github_issue_number_from_key(t.external_key));
  vs::http::Client client(with.http);
  VS_TRY(github_api::create_issue_comment({client, with.github_api_origin}, token, coords.first, coords.second, number,
                                          db::commands::brimel_note_comment_body(t.title, t.app_link,
                                                                                 t.standalone_link)));
  return PostBrimelNoteProviderLinkResult{t.provider_type, "github_comment", "Comment on " + t.external_key};
}

vs::Result<PostBrimelNoteProviderLinkResult> post_linear(const tracker_calls::TrackerAccess& with,
                                                         const BrimelNoteLinkTarget& t) {
  VS_TRY_DECL(auto token, linear_api::resolve_linear_bearer(with.services, t.workspace_id));
  const std::string issue_id = vs::text::trimmed(t.external_id);
  if (issue_id.empty() || issue_id.starts_with("seed:")) return vs::fail("Linear ticket is missing a remote issue id.");
  vs::http::Client client(with.http);
  const linear_api::Api api{client, with.linear_graphql_url};
  Value variables{{"issueId", issue_id}, {"url", vs::text::trimmed(t.app_link)}, {"title", vs::text::trimmed(t.title)}};
  auto attached = succeeded(linear_api::post_graphql(api, token, kAttachmentLinkUrl, variables), "attachmentLinkURL");
  if (attached) return PostBrimelNoteProviderLinkResult{t.provider_type, "linear_attachment", "Attachment on " + t.external_key};
  auto commented = succeeded(linear_api::operations::create_comment(
                                 api, token, issue_id,
                                 db::commands::brimel_note_comment_body(t.title, t.app_link, t.standalone_link)),
                             "commentCreate");
  if (!commented) {
    return vs::fail("Linear attachment failed (" + attached.error().message + "); comment fallback failed: " +
                    commented.error().message);
  }
  return PostBrimelNoteProviderLinkResult{t.provider_type, "linear_comment",
                                          "Comment on " + t.external_key + " (attachment unavailable)"};
}

}  // namespace

vs::Result<PostBrimelNoteProviderLinkResult> post_tracker_note_link(const tracker_calls::TrackerAccess& with,
                                                                    const BrimelNoteLinkTarget& target) {
  if (target.provider_type == "jira") return post_jira(with, target);
  if (target.provider_type == "github") return post_github(with, target);
  if (target.provider_type == "linear") return post_linear(with, target);
  return vs::fail("Unsupported provider: " + target.provider_type);
}

}  // namespace note_links
