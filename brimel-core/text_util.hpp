#pragma once
// Text helpers shared by the rule modules; not part of the library's interface.
#include <string>
#include <string_view>
#include <vector>

namespace brimel::detail {

// Maximal runs of characters that are not Unicode white space.
std::vector<std::string_view> split_ws(std::string_view text);

// Full Unicode lower-case mapping of the whole string (invalid UTF-8 first becomes U+FFFD).
std::string unicode_lower(std::string_view text);

// True when the text holds a character that the full-text tokenizer keeps as part of
// a word: a letter, a number or a private-use character.
bool has_word_char(std::string_view text);
bool is_word_char(char32_t cp);

// The character as the full-text tokenizer compares it: lower case, without the
// diacritics that a canonical decomposition splits off.
char32_t fold_word_char(char32_t cp);

// Lower-case hexadecimal digits of a 64-bit FNV-1a hash.
std::string fnv1a_hex(std::string_view bytes);

}  // namespace brimel::detail
