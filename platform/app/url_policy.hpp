#pragma once
// Which addresses are the program's own pages, and which may be handed to the system's
// handler. Pages of the own scheme alone may call IPC; the view never navigates elsewhere.
#include <string>
#include <string_view>

namespace vs::app {

inline constexpr std::string_view kAppHost = "localhost";

// Lower-cased scheme of an absolute URI, or empty when it has none.
std::string uri_scheme(std::string_view uri);

// A page served by the program itself: "<scheme>://localhost/..." (the scheme in lower case).
bool is_own_page(std::string_view uri, std::string_view scheme);

// http, https, mailto and tel addresses only; no control characters or spaces.
bool is_external_openable(std::string_view uri);

// Everything up to the first '?' or '#': what may be logged of a link.
std::string_view loggable_uri(std::string_view uri);

// The policy sent with every served page: scripts, frames and objects locked down; styles
// may be inline because toast and dialog libraries inject style elements at run time.
std::string content_security_policy(std::string_view scheme);

}  // namespace vs::app
