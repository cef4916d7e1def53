/*
 * Turns the JSON records of the workspace commands into the argument structs that the db functions
 * take. Each reader first requires the right kind of value, then reads its fields in a fixed order
 * and returns the first error it meets, so nothing half filled gets out. The command table's side
 * puts the command name in front of these errors. The order of the reads therefore decides which
 * message a caller sees when several fields are wrong.
 */
#include "desktop/ipc/workspace_args.hpp"

#include "desktop/ipc/arg_record.hpp"

namespace workspaces {

namespace json = vs::json;

vs::Result<db::SetActiveWorkspaceArgs> read_set_active_workspace_args(const json::Value& v) {
  // Checked before any field, so "x" in place of a record is reported as "expected struct ...,
  // found a string" and not as a missing field.
  VS_TRY(vs::ipc::require_record(v, "SetActiveWorkspaceArgs"));
  VS_TRY_DECL(auto id, json::text(v, "workspaceId"));
  return db::SetActiveWorkspaceArgs{std::move(id)};
}

vs::Result<db::CreateWorkspaceInput> read_create_workspace_input(const json::Value& v) {
  VS_TRY(vs::ipc::require_record(v, "CreateWorkspaceInput"));
  db::CreateWorkspaceInput in;
  VS_TRY_DECL(auto name, json::text(v, "name"));
  in.name = std::move(name);
  // Null is accepted and leaves the provider type empty.
  VS_TRY_DECL(auto kind, json::opt_text(v, "providerType"));
  in.provider_type = std::move(kind);
  const json::Value* config = json::find(v, "config");
  // find gives a null pointer for an absent key, and the parse below dereferences it, so this test
  // has to come first.
  if (config == nullptr) return std::unexpected(json::detail::missing("config"));
  VS_TRY_DECL(auto parsed, db::read_jira_config(*config));
  in.config = std::move(parsed);
  return in;
}

vs::Result<db::UpdateSettingsArgs> read_update_settings_args(const json::Value& v) {
  VS_TRY(vs::ipc::require_record(v, "UpdateSettingsArgs"));
  db::UpdateSettingsArgs a;
  VS_TRY_DECL(auto id, json::text(v, "workspaceId"));
  VS_TRY_DECL(auto name, json::text(v, "name"));
  // Looked up after id and name: a record holding just those two fails with "missing field
  // `config`".
  const json::Value* config = json::find(v, "config");
  if (config == nullptr) return std::unexpected(json::detail::missing("config"));
  VS_TRY_DECL(auto parsed, db::read_jira_config(*config));
  a.workspace_id = std::move(id);
  a.name = std::move(name);
  a.config = std::move(parsed);
  return a;
}

// Two commands share this reader. `record` only changes the type name shown in the error, never
// the fields that are read.
vs::Result<db::SaveJiraConfigArgs> read_save_jira_config_args(const json::Value& v, std::string_view record) {
  VS_TRY(vs::ipc::require_record(v, record));
  db::SaveJiraConfigArgs a;
  // Slots and keys are matched by index, so both arrays must keep the same order, and the bound of
  // 4 must grow with them. At i = 3, "apiToken" fills api_token.
  std::string* const slots[] = {&a.workspace_id, &a.domain, &a.email, &a.api_token};
  const std::string_view keys[] = {"workspaceId", "domain", "email", "apiToken"};
  for (size_t i = 0; i < 4; ++i) {
    VS_TRY_DECL(auto t, json::text(v, keys[i]));
    *slots[i] = std::move(t);
  }
  return a;
}

vs::Result<db::GetWorkspaceFlowSettingsArgs> read_get_workspace_flow_settings_args(const json::Value& v) {
  VS_TRY(vs::ipc::require_record(v, "GetWorkspaceFlowSettingsArgs"));
  VS_TRY_DECL(auto id, json::text(v, "workspaceId"));
  return db::GetWorkspaceFlowSettingsArgs{std::move(id)};
}

vs::Result<db::UpdateWorkspaceFlowSettingsArgs> read_update_workspace_flow_settings_args(const json::Value& v) {
  VS_TRY(vs::ipc::require_record(v, "UpdateWorkspaceFlowSettingsArgs"));
  db::WorkspaceFlowSettingsRow r;
  // The two helpers read one required field straight into the row and leave the target untouched
  // when the read fails.
  auto text = [&](std::string_view key, std::string& out) -> vs::Status {
    VS_TRY_DECL(auto t, json::text(v, key));
    out = std::move(t);
    return {};
  };
  auto flag = [&](std::string_view key, bool& out) -> vs::Status {
    VS_TRY_DECL(auto b, json::boolean(v, key));
    out = b;
    return {};
  };
  // Given only workspaceId, this line passes and the next one fails with "missing field
  // `doneConflictMode`".
  VS_TRY(text("workspaceId", r.workspace_id));
  VS_TRY(text("doneConflictMode", r.done_conflict_mode));
  VS_TRY(flag("doneHistoryIncludeLocalDone", r.done_history_include_local_done));
  VS_TRY(flag("doneHistoryIncludeProviderDone", r.done_history_include_provider_done));
  VS_TRY(text("timezoneMode", r.timezone_mode));
  // Stays empty when absent; no default zone is filled in here.
  VS_TRY_DECL(auto tz, json::opt_text(v, "timezoneId"));
  r.timezone_id = std::move(tz);
  VS_TRY_DECL(auto window, json::opt_text(v, "standupWindowDefault"));
  // A caller that leaves this out gets the shared default, so it is not an error as it would be
  // for the required fields.
  r.standup_window_default = window.value_or(db::default_standup_window_default());
  VS_TRY_DECL(auto override_range, json::opt_boolean(v, "allowManualRangeOverride"));
  // Only an absent value becomes true; an explicit false is kept.
  r.allow_manual_range_override = override_range.value_or(true);
  VS_TRY(text("cutoffTimeLocal", r.cutoff_time_local));
  VS_TRY(text("clearPersistenceMode", r.clear_persistence_mode));
  VS_TRY(flag("todayTrackStatusParity", r.today_track_status_parity));
  VS_TRY(flag("includeCanceledInDoneCurrently", r.include_canceled_in_done_currently));
  VS_TRY(flag("warnOnUnknownTemplateVars", r.warn_on_unknown_template_vars));
  VS_TRY(flag("warnOnSessionClearExit", r.warn_on_session_clear_exit));
  return db::UpdateWorkspaceFlowSettingsArgs{std::move(r)};
}

vs::Result<db::SetTutorialStateArgs> read_set_tutorial_state_args(const json::Value& v) {
  VS_TRY(vs::ipc::require_record(v, "SetTutorialStateArgs"));
  const json::Value* state = json::find(v, "state");
  if (state == nullptr) return std::unexpected(json::detail::missing("state"));
  // The nested reader applies its own checks: a version of -1 is refused as out of range for an
  // unsigned integer.
  VS_TRY_DECL(auto parsed, db::TutorialStateDto::from_json(*state));
  return db::SetTutorialStateArgs{std::move(parsed)};
}

vs::Result<db::DevUpdateTicketTargetArgs> read_dev_update_ticket_target_args(const json::Value& v) {
  VS_TRY(vs::ipc::require_record(v, "DevUpdateTicketTargetArgs"));
  db::DevUpdateTicketTargetArgs a;
  VS_TRY_DECL(auto ws, json::text(v, "workspaceId"));
  VS_TRY_DECL(auto old_key, json::text(v, "oldJiraKey"));
  // All three are required text, read before any is moved into the struct.
  VS_TRY_DECL(auto new_key, json::text(v, "newJiraKey"));
  a.workspace_id = std::move(ws);
  a.old_jira_key = std::move(old_key);
  a.new_jira_key = std::move(new_key);
  return a;
}

}  // namespace workspaces
