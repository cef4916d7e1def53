#pragma once
// Readers of the workspace commands' argument records: field names and kinds as the front
// end sends them, and the errors it is shown when one is wrong.
#include <string_view>

#include "desktop/db/workspaces/dev_commands.hpp"
#include "desktop/db/workspaces/flow_settings.hpp"
#include "desktop/db/workspaces/tour.hpp"
#include "desktop/db/workspaces/workspace_settings.hpp"
#include "desktop/db/workspaces/workspaces.hpp"
#include "platform/json/json.hpp"

namespace workspaces {

vs::Result<db::SetActiveWorkspaceArgs> read_set_active_workspace_args(const vs::json::Value& v);
vs::Result<db::CreateWorkspaceInput> read_create_workspace_input(const vs::json::Value& v);
vs::Result<db::UpdateSettingsArgs> read_update_settings_args(const vs::json::Value& v);
// `record` names the argument record in errors ("SaveJiraConfigArgs", "DevInjectJiraConfigArgs").
vs::Result<db::SaveJiraConfigArgs> read_save_jira_config_args(const vs::json::Value& v, std::string_view record);
vs::Result<db::GetWorkspaceFlowSettingsArgs> read_get_workspace_flow_settings_args(const vs::json::Value& v);
vs::Result<db::UpdateWorkspaceFlowSettingsArgs> read_update_workspace_flow_settings_args(const vs::json::Value& v);
vs::Result<db::SetTutorialStateArgs> read_set_tutorial_state_args(const vs::json::Value& v);
vs::Result<db::DevUpdateTicketTargetArgs> read_dev_update_ticket_target_args(const vs::json::Value& v);

}  // namespace workspaces
