#pragma once
// The Linear half of the sync that needs no network: the work-log comment settings a
// workspace's configuration holds. The pull and the push build on this file.
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace linear_sync {

inline constexpr std::string_view kDefaultWorklogTemplate =
    "Work log for {ticket_key} - {ticket_title}\nStarted: {started_at_local}\nDuration: {duration_human}\n"
    "Comment: {comment}";

// (switch, template) from `config_json`; never fails. The snake_case keys win over the
// camelCase ones; anything but a JSON boolean leaves the switch off.
std::pair<bool, std::string> linear_worklog_comment_settings(const std::optional<std::string>& config_json);

}  // namespace linear_sync
