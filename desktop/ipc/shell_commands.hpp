#pragma once
#include "desktop/ipc/command_table.hpp"

namespace vs::ipc {

// exit_application, set_network_online, request_sync_now.
void register_shell_commands(CommandTable& table);

}  // namespace vs::ipc
