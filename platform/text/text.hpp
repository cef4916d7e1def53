#pragma once
// Text helpers for UTF-8 strings: Unicode white-space trimming, ASCII case mapping,
// cuts that never split a character, and percent-encoding.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vs::text {

// True for the code points with the Unicode White_Space property.
bool is_unicode_space(char32_t cp);

// Removes leading and trailing Unicode white space. Invalid UTF-8 is left in place.
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);
// The runs of text between Unicode white space, in order; none for blank text. Invalid
// UTF-8 bytes count as text.
std::vector<std::string_view> split_unicode_space(std::string_view s);
inline std::string trimmed(std::string_view s) { return std::string(trim(s)); }
inline bool is_blank(std::string_view s) { return trim(s).empty(); }

// Only A-Z / a-z change; every other byte is kept.
std::string ascii_lower(std::string_view s);
std::string ascii_upper(std::string_view s);
bool equals_ascii_ci(std::string_view a, std::string_view b);
bool contains_ascii_ci(std::string_view haystack, std::string_view needle);

bool is_valid_utf8(std::string_view s);
// Replaces invalid sequences with U+FFFD.
std::string to_valid_utf8(std::string_view s);

// Decodes the code point at s[i]; advances i. Invalid bytes decode as U+FFFD, one byte each.
char32_t next_code_point(std::string_view s, size_t& i);
void append_utf8(std::string& out, char32_t cp);
size_t count_chars(std::string_view s);

// The longest prefix of at most max_bytes bytes that ends on a character boundary.
std::string_view truncate_utf8(std::string_view s, size_t max_bytes);
// The first max_chars characters (code points).
std::string_view truncate_chars(std::string_view s, size_t max_chars);

// Quotes text for error and log lines: double quotes, backslash escapes for quotes,
// backslashes and \n \r \t \0, and \u{hex} for other control characters.
std::string quote_debug(std::string_view s);

// Percent-encodes every byte outside the unreserved set (A-Z a-z 0-9 - . _ ~).
std::string percent_encode(std::string_view s);
// application/x-www-form-urlencoded (the form byte serializer): a space as "+", every byte
// but A-Z a-z 0-9 * - . _ percent-encoded. Form bodies such as the OAuth code exchange's and
// query values read back with percent_decode(s, true).
std::string form_urlencode(std::string_view s);
// Decodes %XX escapes; with plus_as_space, '+' becomes ' ' (form encoding). A malformed
// escape is kept as it stands. The result may not be valid UTF-8.
std::string percent_decode(std::string_view s, bool plus_as_space = false);

}  // namespace vs::text
