/*
 * Posts a note's link as a comment on a GitHub issue without posting it twice when the answer gets
 * lost. After an uncertain failure it searches the issue's comments for the one it tried to send
 * and lets after_lost_answer settle the outcome.
 */
#include "desktop/db/tickets/activity.hpp"
#include "desktop/trackers/common/note_link_posts.hpp"
#include "desktop/trackers/common/post_once.hpp"
#include "desktop/trackers/github/github_api.hpp"

namespace note_links {
namespace {

// Whether the issue holds a comment of this user with this body made since `since`.
vs::Result<bool> github_comment_arrived(const github_api::Api& api, const std::string& token, const std::string& owner,
                                        const std::string& repo, int64_t number, const std::string& body,
                                        const std::string& since) {
  VS_TRY_DECL(auto me, github_api::get_authenticated_user(api, token));
  auto earliest = trackers::Unconfirmed{since, body}.earliest();
  if (!earliest) return false;
  // Reads at most 10 pages of 100, so up to 1000 comments, and stops early at a page that isn't
  // full.
  for (uint32_t page = 1; page <= 10; ++page) {
    VS_TRY_DECL(auto listed, github_api::list_issue_comments(api, token, owner, repo, number, page, 100,
                                                             vs::time::format_rfc3339_utc(*earliest)));
    for (const auto& c : listed) {
      auto created = sync_engine::remote_instant(c.created_at);
      // Author, exact body and creation time must all match. The time is checked again because the
      // listing filters by update time, so an older comment edited recently can appear in it.
      if (c.user && c.user->login == me.login && c.body == body && created && *created >= *earliest) return true;
    }
    if (listed.size() < 100) break;
  }
  return false;
}

}  // namespace

vs::Result<db::commands::PostBrimelNoteProviderLinkResult> post_github_note_link(
    const tracker_calls::TrackerAccess& with, const db::commands::BrimelNoteLinkTarget& t) {
  VS_TRY_DECL(auto token, github_api::resolve_github_bearer(with.services, t.workspace_id));
  VS_TRY_DECL(auto coords, github_api::parse_github_owner_repo(t.config_json));
  VS_TRY_DECL(auto number, tickets::github_issue_number_from_key(t.external_key));
  vs::http::Client client(with.http);
  const github_api::Api api{client, with.github_api_origin};
  const std::string body = db::commands::brimel_note_comment_body(t.title, t.app_link, t.standalone_link);
  // Taken before the post, so that the comment can't be older than the moment the search starts
  // from.
  const std::string moment = now_utc();
  bool lost = false;
  auto sent = github_api::create_issue_comment(api, token, coords.first, coords.second, number, body, &lost);
  // A definite failure is returned as it is; only an uncertain one is worth the extra requests of
  // a search.
  if (!sent && !lost) return std::unexpected(sent.error());
  if (!sent) {
    VS_TRY(after_lost_answer(sent.error(),
                             github_comment_arrived(api, token, coords.first, coords.second, number, body, moment),
                             "GitHub"));
  }
  return db::commands::PostBrimelNoteProviderLinkResult{t.provider_type, "github_comment", "Comment on " + t.external_key};
}

}  // namespace note_links
