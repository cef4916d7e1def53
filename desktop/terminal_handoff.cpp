/*
 * Builds vornterm links that carry a text and its label and passes them to the caller's opener,
 * whose status comes back unchanged.
 */
#include "desktop/terminal_handoff.hpp"

#include "platform/text/text.hpp"

namespace terminal_handoff {

std::string build_vornterm_url(std::string_view kind, std::string_view text, std::string_view label) {
  // Text and label are form-encoded; kind goes in as it stands.
  return "vornterm://" + std::string(kind) + "?text=" + vs::text::form_urlencode(text) + "&label=" + vs::text::form_urlencode(label);
}

vs::Status open_terminal_ai_note(const UriOpener& opener, std::string_view text, std::string_view label) {
  return opener(build_vornterm_url("ai-note", text, label));
}

vs::Status open_terminal_composer(const UriOpener& opener, std::string_view text, std::string_view label) {
  return opener(build_vornterm_url("composer", text, label));
}

}  // namespace terminal_handoff
