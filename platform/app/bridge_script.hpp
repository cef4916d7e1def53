#pragma once
#include <string>
#include <string_view>

#include "platform/app/handle.hpp"

namespace vs::app {

// The client object window.<names.page_global> injected at document start (see IPC.md).
std::string bridge_script(const ProductNames& names, std::string_view version, std::string_view window_label);

}  // namespace vs::app
