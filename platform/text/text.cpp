/*
 * Handles UTF-8 text on top of one strict sequence check, which the decoder uses to step through a
 * string and to treat each invalid byte as a character of its own. Trimming, splitting, counting,
 * repairing and quoting walk the text with that decoder, while case mapping and percent-encoding
 * work on single bytes. Functions that return a string_view give a part of the caller's string and
 * copy nothing, so that string must outlive the result. No state is kept between calls.
 */
#include "platform/text/text.hpp"

#include <cstdint>
#include <cstring>

namespace vs::text {

// U+200B lies just past the 0x2000 to 0x200A range and is not a space here. U+FFFD is not one
// either, so invalid bytes, which decode to it, count as text.
bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

namespace {

// Length of a valid UTF-8 sequence at s[i], or 0 when it is not valid.
size_t valid_sequence_length(std::string_view s, size_t i) {
  // char may be signed, so bytes from 0x80 up would otherwise turn negative in the comparisons and
  // shifts.
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  // The smallest code point that needs n bytes. Anything below it is an overlong spelling and is
  // refused at the end.
  char32_t min;
  if ((c & 0xE0) == 0xC0) { n = 2; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { n = 3; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { n = 4; min = 0x10000; }
  else return 0;
  // Must come before the loop, which reads up to s[i + n - 1].
  if (i + n > s.size()) return 0;
  // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four. C3 A9 gives 3, then 3 << 6 | 0x29 = 0xE9.
  char32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // C0 AF decodes to 0x2F, which is below 0x80 and so refused. Surrogates and values past 0x10FFFF
  // are refused too.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

// Code point ending just before s[end] (a valid sequence), with its start in start.
bool prev_code_point(std::string_view s, size_t end, char32_t& cp, size_t& start) {
  // Tries starts one to four bytes back and accepts one only if its sequence is exactly n long, so
  // that it ends at end. For C3 A9 the lone A9 fails and the start at C3 matches.
  for (size_t n = 1; n <= 4 && n <= end; ++n) {
    size_t i = end - n;
    if (valid_sequence_length(s, i) == n) {
      size_t j = i;
      cp = next_code_point(s, j);
      start = i;
      return true;
    }
  }
  return false;
}

}  // namespace

// i must be below s.size(), since s[i] is read at once.
char32_t next_code_point(std::string_view s, size_t& i) {
  size_t n = valid_sequence_length(s, i);
  // Moving on by one byte guarantees that the callers' loops end. A U+FFFD really present in the
  // text returns the same value but advances three bytes.
  if (n == 0) {
    ++i;
    return 0xFFFD;
  }
  auto c = static_cast<unsigned char>(s[i]);
  // ASCII is taken whole, because the shifted mask for n = 1 would be 0x3F and turn 'A' (0x41)
  // into 1.
  char32_t cp = n == 1 ? c : (c & (0x7F >> n));
  for (size_t k = 1; k < n; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  i += n;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  // Surrogates and values out of range have no UTF-8 form, so the replacement character is written
  // and the added bytes are valid.
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string_view trim_start(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    size_t n = valid_sequence_length(s, i);
    if (n == 0) break;
    // Decodes on a copy, so that i moves past a character only once it is known to be white space.
    size_t j = i;
    if (!is_unicode_space(next_code_point(s, j))) break;
    i = j;
  }
  return s.substr(i);
}

std::string_view trim_end(std::string_view s) {
  size_t end = s.size();
  while (end > 0) {
    char32_t cp;
    size_t start;
    // The order matters: cp and start are set only when a valid sequence was found.
    if (!prev_code_point(s, end, cp, start) || !is_unicode_space(cp)) break;
    end = start;
  }
  return s.substr(0, end);
}

std::string_view trim(std::string_view s) { return trim_end(trim_start(s)); }

std::vector<std::string_view> split_unicode_space(std::string_view s) {
  std::vector<std::string_view> pieces;
  // npos means that no piece is open. Otherwise start is the offset of the open piece's first
  // byte.
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    // next_code_point moves i past the character, so its own offset has to be saved first to end a
    // piece before it.
    size_t at = i;
    char32_t cp = next_code_point(s, i);
    if (is_unicode_space(cp)) {
      if (start != std::string_view::npos) pieces.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = at;
    }
  }
  // Text that does not end in white space still has its last piece open here.
  if (start != std::string_view::npos) pieces.push_back(s.substr(start));
  return pieces;
}

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    // Plain range checks do not depend on the locale, and they leave the bytes of multi-byte
    // characters alone.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string ascii_upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

bool equals_ascii_ci(std::string_view a, std::string_view b) {
  // Case mapping keeps the length, so different sizes settle the answer before any copy is made.
  return a.size() == b.size() && ascii_lower(a) == ascii_lower(b);
}

bool contains_ascii_ci(std::string_view haystack, std::string_view needle) {
  // An empty needle is found at position 0, so the answer is then true.
  return ascii_lower(haystack).find(ascii_lower(needle)) != std::string::npos;
}

bool is_valid_utf8(std::string_view s) {
  for (size_t i = 0; i < s.size();) {
    // Runs of ASCII eight bytes at a time: request lines of megabytes are mostly ASCII.
    while (i + 8 <= s.size()) {
      uint64_t word;
      // Copying avoids a misaligned read, since i can be at any offset.
      std::memcpy(&word, s.data() + i, 8);
      // ASCII bytes have a clear top bit. The mask is the same for every byte, so byte order does
      // not matter.
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    // The block loop can stop exactly at the end, as with 16 ASCII bytes, and the check below must
    // not read s[i] there.
    if (i >= s.size()) break;
    size_t n = valid_sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  // The decoder advances i. Valid text comes out unchanged, as each character is written back in
  // the same bytes.
  for (size_t i = 0; i < s.size();) append_utf8(out, next_code_point(s, i));
  return out;
}

size_t count_chars(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) next_code_point(s, i);
  return n;
}

std::string_view truncate_utf8(std::string_view s, size_t max_bytes) {
  // Also makes sure that s[end] exists in the loop below.
  if (s.size() <= max_bytes) return s;
  size_t end = max_bytes;
  // Step back over continuation bytes so the cut lands on a character boundary.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

std::string_view truncate_chars(std::string_view s, size_t max_chars) {
  size_t i = 0;
  // Stops at whichever comes first, the count or the end. An invalid byte uses up one character of
  // the count.
  for (size_t n = 0; n < max_chars && i < s.size(); ++n) next_code_point(s, i);
  return s.substr(0, i);
}

std::string quote_debug(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    size_t start = i;
    char32_t cp = next_code_point(text, i);
    // The continue statements go on with the next character, past the control check and the plain
    // copy below the switch.
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    if (cp < 0x20 || cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) {
      out += "\\u{";
      if (cp >= 0x10) out.push_back(kHex[(cp >> 4) & 15]);
      out.push_back(kHex[cp & 15]);
      out.push_back('}');
      continue;
    }
    out.append(text, start, i - start);  // invalid bytes pass through as they stand
  }
  out.push_back('"');
  return out;
}

std::string percent_encode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // unsigned char keeps c >> 4 within 0 to 15, the range of kHex. A two-byte character becomes two
  // escapes.
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string form_urlencode(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

std::string percent_decode(std::string_view s, bool plus_as_space) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks a character that is not a hex digit, since 0 is a valid digit value.
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    // The size check comes first, so both digits exist when they are read. For "%4", 0 + 2 < 2 is
    // false and the percent sign is kept.
    if (c == '%' && i + 2 < s.size() && hex(s[i + 1]) >= 0 && hex(s[i + 2]) >= 0) {
      // "2f" gives 2 * 16 + 15 = 47, the slash. Output is not scanned again, so "%2541" becomes
      // "%41" and not "A".
      out.push_back(static_cast<char>(hex(s[i + 1]) * 16 + hex(s[i + 2])));
      i += 2;
    } else if (c == '+' && plus_as_space) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace vs::text
