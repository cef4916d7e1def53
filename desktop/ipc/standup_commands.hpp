#pragma once
// The standup rows of the IPC command table: close day, the last period end, completed
// work, done segments and the three remote issue previews.
#include "desktop/ipc/command_table.hpp"

namespace standups {

void register_standup_commands(vs::ipc::CommandTable& table);

}  // namespace standups
