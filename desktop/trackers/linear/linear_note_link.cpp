/*
 * Posts a note's link to a Linear issue, first as an attachment and, if that fails, as a comment.
 * Both replies pass through succeeded, which turns a reported success of false into an error. When
 * the comment's answer is lost, linear_comment_arrived searches the issue for it before the post
 * is given up as failed. The result names which of the two forms was used.
 */
#include "desktop/db/tickets/activity.hpp"
#include "desktop/trackers/common/note_link_posts.hpp"
#include "desktop/trackers/common/post_once.hpp"
#include "desktop/trackers/linear/linear_api.hpp"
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

// The same for a Linear issue.
vs::Result<bool> linear_comment_arrived(const linear_api::Api& api, const std::string& token,
                                        const std::string& issue_id, const std::string& body,
                                        const std::string& since) {
  VS_TRY_DECL(auto me, linear_api::operations::viewer_id(api, token));
  VS_TRY_DECL(auto data, linear_api::operations::issue_comments(api, token, issue_id));
  auto earliest = trackers::Unconfirmed{since, body}.earliest();
  const Value* issue = vs::json::find(data, "issue");
  const Value* comments = issue ? vs::json::find(*issue, "comments") : nullptr;
  const Value* nodes = comments ? vs::json::find(*comments, "nodes") : nullptr;
  // Without a usable time bound or a list of comments nothing can be matched, so the answer is
  // false.
  if (!earliest || nodes == nullptr || !nodes->is_array()) return false;
  for (const auto& c : *nodes) {
    const Value* user = vs::json::find(c, "user");
    const Value* uid = user ? vs::json::find(*user, "id") : nullptr;
    const Value* b = vs::json::find(c, "body");
    const Value* at = vs::json::find(c, "createdAt");
    // The author check keeps another person's identical text from counting as this post.
    if (!uid || *uid != Value(me) || !b || *b != Value(body) || !at || !at->is_string()) continue;
    auto created = sync_engine::remote_instant(at->get<std::string>());
    // The time bound rules out an older comment with the same link, left by an earlier post of the
    // same note.
    if (created && *created >= *earliest) return true;
  }
  return false;
}

}  // namespace

vs::Result<PostBrimelNoteProviderLinkResult> post_linear_note_link(const tracker_calls::TrackerAccess& with,
                                                                   const BrimelNoteLinkTarget& t) {
  VS_TRY_DECL(auto token, linear_api::resolve_linear_bearer(with.services, t.workspace_id));
  const std::string issue_id = vs::text::trimmed(t.external_id);
  // Refused before any request is made, as neither form has an issue to go to.
  if (issue_id.empty() || issue_id.starts_with("seed:")) return vs::fail("Linear ticket is missing a remote issue id.");
  vs::http::Client client(with.http);
  const linear_api::Api api{client, with.linear_graphql_url};
  Value variables{{"issueId", issue_id}, {"url", vs::text::trimmed(t.app_link)}, {"title", vs::text::trimmed(t.title)}};
  // A failure here is not returned yet: it is kept for the final error text, in case the comment
  // fails too.
  auto attached = succeeded(linear_api::post_graphql(api, token, kAttachmentLinkUrl, variables), "attachmentLinkURL");
  if (attached) return PostBrimelNoteProviderLinkResult{t.provider_type, "linear_attachment", "Attachment on " + t.external_key};
  const std::string body = db::commands::brimel_note_comment_body(t.title, t.app_link, t.standalone_link);
  // Taken before the comment is sent, so a comment created by this call is not dated before the
  // starting point of the search.
  const std::string moment = now_utc();
  bool lost = false;
  auto commented = succeeded(linear_api::operations::create_comment(api, token, issue_id, body, &lost), "commentCreate");
  // The search runs only when the answer was lost. A plain refusal, such as a GraphQL error,
  // leaves lost false and goes straight to the failure below.
  if (!commented && lost) {
    // The original error and the outcome of the search together decide whether the comment now
    // counts as posted.
    commented = after_lost_answer(commented.error(), linear_comment_arrived(api, token, issue_id, body, moment), "Linear");
  }
  if (!commented) {
    // Both causes are reported, since the comment was tried only because the attachment failed.
    return vs::fail("Linear attachment failed (" + attached.error().message + "); comment fallback failed: " +
                    commented.error().message);
  }
  return PostBrimelNoteProviderLinkResult{t.provider_type, "linear_comment",
                                          "Comment on " + t.external_key + " (attachment unavailable)"};
}

}  // namespace note_links
