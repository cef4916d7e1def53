#pragma once
#include "desktop/ipc/command_table.hpp"

namespace workspaces {

// Rows of the workspace, onboarding, settings, flow-settings, tour, MCP-switch, demo and
// developer commands. The commands that can receive a secret, and every row that sends a
// WorkspaceRow (its token-store marks), take the shared secure_tokens::TokenStore.
void register_workspace_commands(vs::ipc::CommandTable& table);

}  // namespace workspaces
