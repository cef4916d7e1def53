#pragma once
// The tracker half of posting a note link: a remote link on the Jira issue (one per note,
// updated on a repeat post), a comment on the GitHub issue, an attachment (else a comment)
// on the Linear issue. The ticket, note and links are read before.
#include "desktop/db/notes/commands.hpp"
#include "desktop/tracker_access.hpp"

namespace note_links {

// For a target whose provider is "jira", "github" or "linear"; any other is refused.
vs::Result<db::commands::PostBrimelNoteProviderLinkResult> post_tracker_note_link(
    const tracker_calls::TrackerAccess& with, const db::commands::BrimelNoteLinkTarget& target);

}  // namespace note_links
