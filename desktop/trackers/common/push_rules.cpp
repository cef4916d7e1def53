/*
 * Answers the questions the trackers' pushes have in common: which token to send, whether the
 * remote side moved on, and what completed_at becomes. The first two are decided here at run time.
 * The completed_at functions only build SQL text, which still holds {now} and the caller's
 * expressions when it is returned.
 */
#include "desktop/trackers/common/push_rules.hpp"

#include "desktop/secure_tokens.hpp"
#include "platform/text/text.hpp"

namespace trackers {

vs::Result<std::string> workspace_access_token(const sync_engine::SyncServices& services, std::string_view workspace_id,
                                               std::string_view not_connected) {
  std::shared_ptr<secure_tokens::TokenStore> store = services.tokens ? services.tokens() : nullptr;
  if (!store) return vs::fail("The token store is not available in this process.");
  VS_TRY_DECL(auto entry, secure_tokens::get_workspace_oauth_tokens(*store, workspace_id));
  if (!entry || vs::text::is_blank(entry->access_token)) return vs::fail(std::string(not_connected));
  return entry->access_token;
}

bool push_conflicts(const std::optional<std::string>& remote_updated_at, const std::optional<std::string>& seen_remote,
                    const std::optional<std::string>& last_synced_at) {
  auto remote_at = sync_engine::remote_instant(remote_updated_at);
  // Once the seen time is readable, the last sync is not consulted. Seen 10:00 and remote 10:00 is
  // no conflict here, while a last sync of 10:00 and remote 10:00 is one below.
  if (auto seen = sync_engine::remote_instant(seen_remote)) return remote_at && *remote_at > *seen;
  auto synced = sync_engine::remote_instant(last_synced_at);
  if (!synced) return true;
  return remote_at && *remote_at >= *synced;
}

std::string completed_at_for_new(std::string_view status, std::string_view done_time,
                                 std::optional<std::string_view> canceled_time) {
  const std::string st(status);
  std::string out = "CASE WHEN " + st + " = 'done' THEN COALESCE(" + std::string(done_time) + ", {now}) ";
  // There is no {now} fallback here: a cancel time that is NULL leaves completed_at NULL.
  if (canceled_time) out += "WHEN " + st + " = 'canceled' THEN " + std::string(*canceled_time) + " ";
  return out + "ELSE NULL END";
}

std::string completed_at_for_update(std::string_view status, std::string_view done_time, bool keeps_cancel_time) {
  const std::string st(status);
  // The bare `status` is the row's value before the write, `st` the incoming one. Done over done
  // matches no branch, so the first completion time survives.
  std::string out = "CASE WHEN " + st + " = 'done' AND status <> 'done' THEN COALESCE(" + std::string(done_time) +
                    ", {now}) WHEN " + st + " <> 'done' AND status = 'done' THEN NULL ";
  if (keeps_cancel_time) out += "WHEN " + st + " IN ('backlog', 'todo', 'in_progress') AND status = 'canceled' THEN NULL ";
  return out + "ELSE completed_at END";
}

}  // namespace trackers
