/*
 * Checks the text helpers mostly with tables of input and expected output, written as UTF-8 byte
 * escapes so that the exact bytes are visible. Many cases mix valid multi-byte characters with
 * broken bytes, because the helpers have to keep, cut or replace these differently. Encoders are
 * also checked by decoding their output again.
 */
#include "platform/text/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

using namespace vs::text;

TEST(Trim, RemovesUnicodeWhiteSpaceOnly) {
  struct Case { std::string in, want; };
  // Literals are split after an escape, as in "\xA0" "abc", because a hex escape takes in every
  // hex digit that follows and would swallow the letters a, b and c.
  const Case cases[] = {
      {"  abc  ", "abc"},
      {"\t\n\r\v\fabc\n", "abc"},
      {"\xC2\xA0" "abc" "\xE3\x80\x80", "abc"},           // no-break space, ideographic space
      {"\xE2\x80\x83x y\xE2\x80\xA8", "x y"},              // em space, line separator
      {"\xE2\x80\x8B" "abc", "\xE2\x80\x8B" "abc"},        // zero-width space is not White_Space
      {"", ""},
      {" \xC2\xA0 ", ""},
      {"\xFF abc \xFF", "\xFF abc \xFF"},                  // invalid bytes stop the trim
      {"a\xC3\xA9 ", "a\xC3\xA9"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.want) << c.in;
}

TEST(SplitUnicodeSpace, SplitsOnEveryWhiteSpaceRun) {
  // The expected pieces are views of string literals, which live as long as the program, so they
  // can be kept in the table.
  struct Case { std::string in; std::vector<std::string_view> want; };
  const Case cases[] = {
      {"a b", {"a", "b"}},
      {"  lead\t\ttrail  ", {"lead", "trail"}},
      {"x\xC2\xA0y\xE3\x80\x80z", {"x", "y", "z"}},          // no-break space, ideographic space
      {"\xE2\x80\x8B" "a", {"\xE2\x80\x8B" "a"}},            // zero-width space is not White_Space
      {"caf\xC3\xA9 \xFF", {"caf\xC3\xA9", "\xFF"}},         // invalid bytes are text
      {"", {}},
      {" \n\xE2\x80\xA8 ", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(split_unicode_space(c.in), c.want) << c.in;
}

TEST(AsciiCase, ChangesOnlyAsciiLetters) {
  // The bytes of the capital accented letter stay as they are while the T beside them changes.
  EXPECT_EQ(ascii_lower("JiRa \xC3\x89T\xC3\xA9"), "jira \xC3\x89t\xC3\xA9");
  EXPECT_EQ(ascii_upper("abc-\xC3\xA9"), "ABC-\xC3\xA9");
  EXPECT_TRUE(contains_ascii_ci("Error: DATABASE IS LOCKED now", "database is locked"));
  EXPECT_FALSE(contains_ascii_ci("database is lock", "database is locked"));
  EXPECT_TRUE(equals_ascii_ci("GitHub", "github"));
}

TEST(Truncate, NeverSplitsACharacter) {
  // Nine bytes and five characters: a, b and c take one byte each, the accented letter two and the
  // emoji four.
  const std::string s = "ab\xC3\xA9" "c\xF0\x9F\x98\x80";  // a b é c 😀
  struct Case { size_t max; std::string want; };
  // A limit of 3 falls inside the accented letter and gives 2 bytes. A limit of 8 falls inside the
  // emoji, which starts at byte 5, and gives 5 bytes.
  const Case by_bytes[] = {{0, ""}, {2, "ab"}, {3, "ab"}, {4, "ab\xC3\xA9"}, {8, "ab\xC3\xA9" "c"},
                           {9, s}, {100, s}};
  for (const auto& c : by_bytes) EXPECT_EQ(truncate_utf8(s, c.max), c.want) << c.max;
  EXPECT_EQ(truncate_chars(s, 3), "ab\xC3\xA9");
  EXPECT_EQ(truncate_chars(s, 5), s);
  EXPECT_EQ(count_chars(s), 5u);
}

TEST(Utf8, ValidatesAndRepairs) {
  EXPECT_TRUE(is_valid_utf8("plain \xC3\xA9 \xF0\x9F\x98\x80"));
  // In order: a lead byte without its continuation, a slash (0x2F) spelled in two bytes, the
  // surrogate U+D800, 0x110000 just past the last code point, and a byte that cannot occur in
  // UTF-8.
  for (std::string bad : {std::string("\xC3"), std::string("\xC0\xAF"), std::string("\xED\xA0\x80"),
                          std::string("\xF4\x90\x80\x80"), std::string("a\xFF")}) {
    EXPECT_FALSE(is_valid_utf8(bad));
    EXPECT_TRUE(is_valid_utf8(to_valid_utf8(bad)));
  }
  // One bad byte becomes the three bytes of U+FFFD, so a repaired string can be longer than its
  // input.
  EXPECT_EQ(to_valid_utf8("a\xFF" "b"), "a\xEF\xBF\xBD" "b");
}

TEST(Percent, EncodesAndDecodes) {
  EXPECT_EQ(percent_encode("a b/c?d=\xC3\xA9~"), "a%20b%2Fc%3Fd%3D%C3%A9~");
  // Lower-case hex digits are accepted, although the encoder writes capitals.
  EXPECT_EQ(percent_decode("a%20b%2fc"), "a b/c");
  EXPECT_EQ(percent_decode("a+b", true), "a b");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  EXPECT_EQ(percent_decode("100%"), "100%");   // malformed escapes stay
  // The first escape has no hex digits and the second ends too early, so both stay as text.
  EXPECT_EQ(percent_decode("%zz%4"), "%zz%4");
  EXPECT_EQ(percent_decode(percent_encode("x/\xF0\x9F\x98\x80 y")), "x/\xF0\x9F\x98\x80 y");
}

TEST(FormUrlencode, KeepsTheFormSetAndWritesSpaceAsPlus) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"read:jira-work offline_access", "read%3Ajira-work+offline_access"},
      {"a*b.c-d_e", "a*b.c-d_e"},
      {"~", "%7E"},  // unreserved in a path, not in a form
      {"a+b&c=d", "a%2Bb%26c%3Dd"},
      {"vornsorvel://oauth-callback?x#y", "vornsorvel%3A%2F%2Foauth-callback%3Fx%23y"},
      {"\xC3\xA9\n", "%C3%A9%0A"},
      {std::string("\0", 1), "%00"},
      {"", ""},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(form_urlencode(text), encoded) << text;
  // Every byte value goes through once, which covers NUL and bytes that are not valid UTF-8.
  std::string every;
  for (int c = 0; c < 256; ++c) every.push_back(static_cast<char>(c));
  const std::string encoded = form_urlencode(every);
  // Only the kept characters, the plus for a space and the percent sign of escapes may appear in
  // the output.
  EXPECT_EQ(encoded.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789*-._+%"),
            std::string::npos);
  // A plus in the input was written as %2B, so reading each bare plus as a space restores the
  // exact bytes.
  EXPECT_EQ(percent_decode(encoded, true), every);
}

TEST(QuoteDebug, EscapesWhatWouldBreakALogLine) {
  struct Case { std::string in, want; };
  // Codes below 0x10 get one hex digit and the others two. The C1 control is two bytes in UTF-8
  // but is shown as the one code point 85.
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"l1\nl2\r\t", "\"l1\\nl2\\r\\t\""},
      {std::string("nul\0x", 5), "\"nul\\0x\""},
      {"\x01\x1f\x7f", "\"\\u{1}\\u{1f}\\u{7f}\""},
      {"\xC2\x85 caf\xC3\xA9", "\"\\u{85} caf\xC3\xA9\""},  // C1 control escaped, letters kept
      {"../x", "\"../x\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_debug(c.in), c.want) << c.in;
}
