/*
 * Splits, lower-cases, classifies, folds and hashes text, with no state shared between calls.
 * Beyond ASCII the answers come from GLib's Unicode tables, while ASCII input is handled without
 * them. The word test and the fold take single code points, and has_word_char decodes a string to
 * apply the former.
 */
#include "brimel-core/text_util.hpp"

#include <glib.h>

#include <cstdint>
#include <cstdio>

#include "platform/text/text.hpp"

namespace brimel::detail {

// The pieces are views, so the buffer behind text must outlive them.
std::vector<std::string_view> split_ws(std::string_view text) { return vs::text::split_unicode_space(text); }

std::string unicode_lower(std::string_view text) {
  // g_utf8_strdown requires valid UTF-8, so the bytes are repaired first.
  std::string valid = vs::text::to_valid_utf8(text);
  bool ascii = true;
  for (unsigned char c : valid) {
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) return vs::text::ascii_lower(valid);
  gchar* lowered = g_utf8_strdown(valid.data(), static_cast<gssize>(valid.size()));
  std::string out = lowered != nullptr ? std::string(lowered) : valid;
  g_free(lowered);
  return out;
}

bool is_word_char(char32_t cp) {
  if (cp < 0x80) return (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
  switch (g_unichar_type(static_cast<gunichar>(cp))) {
    case G_UNICODE_LOWERCASE_LETTER:
    case G_UNICODE_MODIFIER_LETTER:
    case G_UNICODE_OTHER_LETTER:
    case G_UNICODE_TITLECASE_LETTER:
    case G_UNICODE_UPPERCASE_LETTER:
    case G_UNICODE_DECIMAL_NUMBER:
    case G_UNICODE_LETTER_NUMBER:
    case G_UNICODE_OTHER_NUMBER:
    case G_UNICODE_PRIVATE_USE: return true;
    default: return false;
  }
}

bool has_word_char(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    if (is_word_char(vs::text::next_code_point(text, i))) return true;
  }
  return false;
}

char32_t fold_word_char(char32_t cp) {
  if (cp < 0x80) return cp >= 'A' && cp <= 'Z' ? cp + ('a' - 'A') : cp;
  gunichar parts[G_UNICHAR_MAX_DECOMPOSITION_LENGTH];
  gsize n = g_unichar_fully_decompose(static_cast<gunichar>(cp), FALSE, parts, G_UNICHAR_MAX_DECOMPOSITION_LENGTH);
  // Keeps only the first part: U+00C9 decomposes into E and U+0301, so it folds to e.
  gunichar base = n > 0 ? parts[0] : static_cast<gunichar>(cp);
  return static_cast<char32_t>(g_unichar_tolower(base));
}

std::string fnv1a_hex(std::string_view bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  char buf[17];
  // Zero padding gives every hash 16 digits; the 17th byte of buf holds the terminator.
  std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
  return buf;
}

}  // namespace brimel::detail
