#pragma once
// The front end's build output, compiled into the program (generated at build time).
#include "platform/app/assets.hpp"

namespace desktop_assets {

vs::app::AssetTable embedded_assets();

}  // namespace desktop_assets
