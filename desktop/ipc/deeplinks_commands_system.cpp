/*
 * Binds the rows to the system's default URI handler and the synchronous window capture, by
 * filling CommandDeps and delegating to register_deeplinks_commands_with.
 */
#include "desktop/ipc/deeplinks_commands.hpp"

namespace deep_links {

void register_deeplinks_commands(vs::ipc::CommandTable& table) {
  register_deeplinks_commands_with(
      table, CommandDeps{
                 .opener = &terminal_handoff::open_with_default_handler,
                 .capture = [](const std::string& name) { return marketing_capture::capture_window_png_sync(name); },
             });
}

}  // namespace deep_links
