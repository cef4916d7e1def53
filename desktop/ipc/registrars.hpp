#pragma once
#include "desktop/ipc/command_table.hpp"

namespace desktop {

// Fills the table with every subsystem's rows: the shell's own, then each registration
// function named in the VS_IPC_REGISTRARS property (generated at configure time).
void register_all_commands(vs::ipc::CommandTable& table);

}  // namespace desktop
