#pragma once
// Hand-off of text to the maker's terminal program through its "vornterm" links.
#include <functional>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace terminal_handoff {

// Starts the desktop's default handler for a link, without waiting for it.
using UriOpener = std::function<vs::Status(const std::string& uri)>;

// The desktop's default handler through GIO (terminal_handoff_gio.cpp).
vs::Status open_with_default_handler(const std::string& uri);

// "vornterm://<kind>?text=<E(text)>&label=<E(label)>", E being the form-urlencoded byte
// serializer (vs::text::form_urlencode).
std::string build_vornterm_url(std::string_view kind, std::string_view text, std::string_view label);

vs::Status open_terminal_ai_note(const UriOpener& opener, std::string_view text, std::string_view label);
vs::Status open_terminal_composer(const UriOpener& opener, std::string_view text, std::string_view label);

}  // namespace terminal_handoff
