#include "desktop/note_links.hpp"

#include "desktop/db/tickets/activity.hpp"
#include "desktop/github_api.hpp"
#include "desktop/linear_api.hpp"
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
  if (target.provider_type == "github") return post_github(with, target);
  if (target.provider_type == "linear") return post_linear(with, target);
  return vs::fail("Unsupported provider: " + target.provider_type);
}

}  // namespace note_links
