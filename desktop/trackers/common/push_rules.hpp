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

}  // namespace trackers
