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

// Whether an instance holds the identifier on the session bus now. No bus, or a bus that
// does not answer, counts as none (then nothing could be single anyway).
bool instance_running(const std::string& identifier);

}  // namespace vs::app
