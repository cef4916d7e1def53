#pragma once
// Rules the three trackers' pushes share: the token a workspace's calls carry, and
// whether the remote issue changed since this device last took it in.
#include <optional>
#include <string>
#include <string_view>

#include "desktop/sync_context.hpp"
#include "platform/error/error.hpp"

namespace trackers {

// The workspace's access token from the token store; `not_connected` is the error when
// there is none (or it is blank).
vs::Result<std::string> workspace_access_token(const sync_engine::SyncServices& services, std::string_view workspace_id,
                                               std::string_view not_connected);

// Remote against remote when a remote time is stored (equal is the version already
// seen); else the remote time at or after the last sync. No last sync: a conflict. No
// readable remote time: none.
bool push_conflicts(const std::optional<std::string>& remote_updated_at, const std::optional<std::string>& seen_remote,
                    const std::optional<std::string>& last_synced_at);

// The completed_at rule of the pulls, as SQL over the expressions given (parameters or
// columns). A new ticket: done → the tracker's done time, else now; canceled → the
// tracker's cancel time where it keeps one (`canceled_time`), else none. A stored ticket
// written over: it becomes done → the tracker's done time, else now; it leaves done →
// none; with `canceled_time`, it leaves canceled for an open status → none; else kept.
std::string completed_at_for_new(std::string_view status, std::string_view done_time,
                                 std::optional<std::string_view> canceled_time = std::nullopt);
std::string completed_at_for_update(std::string_view status, std::string_view done_time, bool keeps_cancel_time = false);

}  // namespace trackers
