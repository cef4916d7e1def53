#pragma once
// What the trackers' note-link posts share: the calls' access, the result, and what a
// comment whose answer was lost comes to.
#include <string>
#include <string_view>

#include "desktop/db/notes/commands.hpp"
#include "desktop/tracker_access.hpp"
#include "platform/error/error.hpp"

namespace note_links {

using NoteLinkPost = vs::Result<db::commands::PostBrimelNoteProviderLinkResult> (*)(
    const tracker_calls::TrackerAccess& with, const db::commands::BrimelNoteLinkTarget& target);

// Each tracker's post (in its folder).
vs::Result<db::commands::PostBrimelNoteProviderLinkResult> post_jira_note_link(
    const tracker_calls::TrackerAccess& with, const db::commands::BrimelNoteLinkTarget& target);
vs::Result<db::commands::PostBrimelNoteProviderLinkResult> post_github_note_link(
    const tracker_calls::TrackerAccess& with, const db::commands::BrimelNoteLinkTarget& target);
vs::Result<db::commands::PostBrimelNoteProviderLinkResult> post_linear_note_link(
    const tracker_calls::TrackerAccess& with, const db::commands::BrimelNoteLinkTarget& target);

// The moment a post leaves, RFC 3339 UTC.
std::string now_utc();

// What a post whose answer was lost comes to: taken when the comment is on the issue now
// (`arrived`), else the post's own error; when the issue cannot be asked, the user is told
// to look.
vs::Status after_lost_answer(const vs::Error& posted, const vs::Result<bool>& arrived, std::string_view tracker);

}  // namespace note_links
