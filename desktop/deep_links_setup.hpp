#pragma once
// Start-up glue of deep links and the window facilities: which facilities go in which
// slot, the tray after building, and the deep-link steps of the setup step.
#include "platform/app/app.hpp"

namespace deep_links {

// Single instance (second launches routed here), dialogs, deep links, window state and
// global shortcuts.
void install_facilities(vs::app::AppBuilder& builder);
// The tray and window dragging have no builder slot: installed once the application is built.
void install_after_build(vs::app::App& app);
// Setup steps 8-10: register the scheme (logged on failure, never fatal), listen for
// open-URL notifications, route the launch URLs.
void start_routing(vs::app::App& app);

}  // namespace deep_links
