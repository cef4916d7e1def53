#pragma once
// drain_pending_deep_links, open_terminal_ai_note, open_terminal_composer,
// dev_write_marketing_capture_complete, dev_capture_window_png.
#include "desktop/ipc/command_table.hpp"
#include "desktop/screenshots.hpp"
#include "desktop/terminal_handoff.hpp"

namespace deep_links {

// What the rows reach outside the process; the program uses the system's (GIO opener,
// xcb capture), tests their own.
struct CommandDeps {
  terminal_handoff::UriOpener opener;
  std::function<vs::Result<std::string>(const std::string& filename)> capture;
};

void register_deeplinks_commands_with(vs::ipc::CommandTable& table, CommandDeps deps);
// With the system's opener and capture (deeplinks_commands_system.cpp).
void register_deeplinks_commands(vs::ipc::CommandTable& table);

}  // namespace deep_links
