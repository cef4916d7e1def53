#pragma once
// Single instance over the D-Bus session bus: GtkApplication uniqueness under the
// application identifier. A second launch hands its arguments to the running instance
// and ends; in the automation mode the program runs non-unique (several copies at once).
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/app/app.hpp"

namespace vs::app {

// Runs in the first instance, on the main thread, for every later launch.
using SecondLaunchCallback = std::function<void(const AppHandle& app, const std::vector<std::string>& argv)>;

std::unique_ptr<Facility> make_single_instance_facility(SecondLaunchCallback callback);

}  // namespace vs::app
