/*
 * Supplies the default link handler as opener and delegates the registration itself.
 */
#include "desktop/ipc/notes_commands.hpp"

namespace notes {

void register_notes_commands(vs::ipc::CommandTable& table) {
  register_notes_commands_with(table, NotesCommandDeps{.opener = &terminal_handoff::open_with_default_handler});
}

}  // namespace notes
