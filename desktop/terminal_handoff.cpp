#include "desktop/terminal_handoff.hpp"

namespace terminal_handoff {

std::string form_urlencode(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(value.size() * 3);
  for (unsigned char c : value) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
                 c == '.' || c == '_';
    if (plain) {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string build_vornterm_url(std::string_view kind, std::string_view text, std::string_view label) {
  return "vornterm://" + std::string(kind) + "?text=" + form_urlencode(text) + "&label=" + form_urlencode(label);
}

vs::Status open_terminal_ai_note(const UriOpener& opener, std::string_view text, std::string_view label) {
  return opener(build_vornterm_url("ai-note", text, label));
}

vs::Status open_terminal_composer(const UriOpener& opener, std::string_view text, std::string_view label) {
  return opener(build_vornterm_url("composer", text, label));
}

}  // namespace terminal_handoff
