#pragma once
// The IPC rows of the ticket store: lists and lookups, edits, the Today board, conflicts,
// comments and work logs. All run on the main thread and take DbState.
#include "desktop/ipc/command_table.hpp"

namespace tickets {

void register_ticket_commands(vs::ipc::CommandTable& table);

}  // namespace tickets
