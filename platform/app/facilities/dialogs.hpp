#pragma once
// Native dialogs for the page: message, ask (Yes/No), confirm (Ok/Cancel), open a file or
// folder, save a file. Each is modal to the calling page's window and answers its call
// when the user closes it; the main loop keeps running meanwhile.
#include <memory>

#include "platform/app/app.hpp"

namespace vs::app {

std::unique_ptr<Facility> make_dialogs_facility();

}  // namespace vs::app
