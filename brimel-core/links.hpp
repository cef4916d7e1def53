#pragma once
// How a note body names other notes: wiki links "[[Title]]" and note ids after
// "vorn-brimel://" or "brimel://".
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimel::links {

struct WikiSpan {
  std::string target;  // trimmed inner text, never empty
  size_t start = 0;    // offset of the first "["
  size_t end = 0;      // offset just past the closing "]]"
  friend bool operator==(const WikiSpan&, const WikiSpan&) = default;
};

struct ParsedLink {
  std::string link_type = "markdown";
  std::optional<std::string> target_id;
  std::optional<std::string> target_title;
  bool unresolved = false;
  friend bool operator==(const ParsedLink&, const ParsedLink&) = default;
};

inline constexpr size_t kMinIdLength = 8;
inline constexpr size_t kMaxIdLength = 128;

std::vector<WikiSpan> find_wiki_spans(std::string_view body);
std::vector<std::string> extract_wiki_bracket_targets(std::string_view body);

struct SchemeTail {
  std::string_view rest;
  size_t scheme_length = 0;
};
// The text after a leading "vorn-brimel://" or "brimel://" (ASCII case ignored).
std::optional<SchemeTail> scheme_tail_if_any(std::string_view text);
// A run of 8 to 128 ASCII letters, digits, "-" or "_" at the start of the text.
std::optional<std::string> take_alnum_id_prefix(std::string_view text);
std::vector<std::string> extract_scheme_ids(std::string_view body);

// Wiki links first (unresolved until the index resolves them), then id links other
// than the note's own.
std::vector<ParsedLink> parse_links_from_body(std::string_view body, std::string_view own_id);

struct Rewrite {
  std::string body;
  size_t count = 0;
};
// Rewrites every wiki link naming the old title (ASCII case ignored) to the new one.
Rewrite rewrite_wiki_titles(std::string_view body, std::string_view old_title, std::string_view new_title);

}  // namespace brimel::links
