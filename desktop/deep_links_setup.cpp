/*
 * Wires the desktop facilities into the application in three stages. Slots are filled on the
 * builder first, the parts without a slot are added to the built application, and link routing
 * starts last. Routing looks up the deep-link facility in the slot filled during the first stage,
 * so without that stage it logs a line and does nothing more.
 */
#include "desktop/deep_links_setup.hpp"

#include "desktop/deep_links.hpp"
#include "platform/app/facilities/deep_link_scheme.hpp"
#include "platform/app/facilities/dialogs.hpp"
#include "platform/app/facilities/global_shortcut.hpp"
#include "platform/app/facilities/single_instance.hpp"
#include "platform/app/facilities/tray.hpp"
#include "platform/app/facilities/window_drag.hpp"
#include "platform/app/facilities/window_state.hpp"
#include "platform/log/log.hpp"

namespace deep_links {

void install_facilities(vs::app::AppBuilder& builder) {
  builder.facility(vs::app::Slot::single_instance, vs::app::make_single_instance_facility(&handle_second_launch));
  builder.facility(vs::app::Slot::dialogs, vs::app::make_dialogs_facility());
  builder.facility(vs::app::Slot::deep_links, vs::app::make_deep_link_facility());
  builder.facility(vs::app::Slot::window_state, vs::app::make_window_state_facility());
  builder.facility(vs::app::Slot::global_shortcuts, vs::app::make_global_shortcut_facility());
}

void install_after_build(vs::app::App& app) {
  vs::app::install_tray(app);
  vs::app::install_window_drag(app);
}

void start_routing(vs::app::App& app) {
  // The cast gives null both for an empty slot and for a facility of another type, so one check
  // covers the two cases.
  auto* facility = dynamic_cast<vs::app::DeepLinkFacility*>(app.facility(vs::app::Slot::deep_links));
  if (facility == nullptr) {
    vs::log::line("failed to register deep-link scheme: the deep-link facility is not installed");
    return;
  }
  // 8. Register the scheme with the desktop. Copies started for WebDriver tests leave the
  // user's desktop associations alone.
  if (app.automation()) {
    vs::log::line("[vorn-sorvel] automation mode: the deep-link scheme is not registered");
  } else if (auto registered = facility->register_scheme(); !registered) {
    // A failed registration does not return: links that still reach this process are routed below.
    vs::log::line("failed to register deep-link scheme: " + registered.error().message);
  }
  // 9. URLs delivered while the program runs.
  vs::app::AppHandle handle = app.handle();
  // The handle is captured by value because the callback outlives this function's locals.
  facility->on_open_url([handle](const vs::json::Value& urls) { route_open_url_notification(handle, urls); });
  // 10. URLs this process was started with.
  for (const auto& url : facility->launch_urls()) handle_vornsorvel_url(handle, url);
}

}  // namespace deep_links
