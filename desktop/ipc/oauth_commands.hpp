#pragma once
#include "desktop/ipc/command_table.hpp"

namespace auth {

// The three login starts (main thread: they touch OAuthState and open the browser) and
// the seven OAuth workspace commands (async runtime).
void register_oauth_commands(vs::ipc::CommandTable& table);

}  // namespace auth
