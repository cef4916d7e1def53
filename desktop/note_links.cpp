#include "desktop/note_links.hpp"

#include <array>

#include "desktop/db/workspaces/provider_type.hpp"
#include "desktop/trackers/common/note_link_posts.hpp"

namespace note_links {

vs::Result<db::commands::PostBrimelNoteProviderLinkResult> post_tracker_note_link(
    const tracker_calls::TrackerAccess& with, const db::commands::BrimelNoteLinkTarget& target) {
  // By provider kind (Jira, Local, Linear, GitHub); a local workspace has no tracker.
  static constexpr std::array<NoteLinkPost, 4> kPosts = {&post_jira_note_link, nullptr, &post_linear_note_link,
                                                         &post_github_note_link};
  // Only the stored form names a kind.
  auto kind = db::ProviderType::from_str(target.provider_type);
  if (!kind || kind->as_str() != target.provider_type || kPosts[kind->index()] == nullptr) {
    return vs::fail("Unsupported provider: " + target.provider_type);
  }
  return kPosts[kind->index()](with, target);
}

}  // namespace note_links
