#pragma once
// window|start_dragging: the window manager moves the window with the pointer, as when
// its title bar is dragged (for a page that draws its own title bar).
#include "platform/app/app.hpp"

namespace vs::app {

void install_window_drag(App& app);

}  // namespace vs::app
