#pragma once
#include <string>
#include <string_view>

namespace vs::app {

// The client object window.__VORN_SORVEL__ injected at document start (see IPC.md).
std::string bridge_script(std::string_view version, std::string_view window_label);

}  // namespace vs::app
