#pragma once
// Start-up of the desktop program: facilities in their order, the configuration built on
// its own thread, the setup step, the event loop and the final exit.
#include "platform/app/app.hpp"

namespace desktop {

// The whole program; returns the process exit code.
int run(int argc, char** argv);

// The setup step: runs once on the main thread after the windows exist. An error in the
// first four steps stops start-up with that step's text.
vs::Status setup(vs::app::App& app);

// Sees every event of the loop; acts on the final exit only.
void on_run_event(const vs::app::AppHandle& app, const vs::app::RunEvent& event);

}  // namespace desktop
