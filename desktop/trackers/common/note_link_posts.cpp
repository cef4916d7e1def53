/*
 * Formats the current time for a post, and turns a lost answer plus a later check of the issue
 * into one status.
 */
#include "desktop/trackers/common/note_link_posts.hpp"

#include <chrono>

#include "platform/time/time.hpp"

namespace note_links {

std::string now_utc() {
  return vs::time::format_rfc3339_utc(std::chrono::time_point_cast<vs::time::Duration>(std::chrono::system_clock::now()));
}

vs::Status after_lost_answer(const vs::Error& posted, const vs::Result<bool>& arrived, std::string_view tracker) {
  // Tested first because a failed check is neither yes nor no, and `*arrived` may be read only
  // when it holds a value.
  if (!arrived) {
    return vs::fail("The comment may have reached " + std::string(tracker) +
                    " but its answer was lost, and the issue could not be checked (" + arrived.error().message +
                    "); look at the issue before posting again.");
  }
  if (*arrived) return {};
  return std::unexpected(posted);
}

}  // namespace note_links
