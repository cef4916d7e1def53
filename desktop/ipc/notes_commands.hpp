#pragma once
// The notes rows of the IPC table: seventeen commands over the embedded store or the vault.
#include "desktop/ipc/command_table.hpp"
#include "desktop/terminal_handoff.hpp"

namespace notes {

struct NotesCommandDeps {
  terminal_handoff::UriOpener opener;  // hand-off links to the standalone notes program
};

void register_notes_commands_with(vs::ipc::CommandTable& table, NotesCommandDeps deps);
// With the desktop's default link handler (notes_commands_system.cpp).
void register_notes_commands(vs::ipc::CommandTable& table);

}  // namespace notes
