#pragma once
// The built-in operations the framework answers itself (app, event, window), and the shell
// and URL opener facilities. Listed with their arguments in IPC.md.
#include <memory>

#include "platform/app/app.hpp"

namespace vs::app {

// app|*, event|* and window|* operations; installed by every build.
void install_core_builtins(App& app);

// shell|open: http, https, mailto and tel addresses to the system's handler.
std::unique_ptr<Facility> make_shell_facility();
// opener|open_url within the permission set's URL scope (and the same four schemes).
std::unique_ptr<Facility> make_url_opener_facility();

}  // namespace vs::app
