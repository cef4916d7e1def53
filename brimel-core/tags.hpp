#pragma once
// Hashtag labels in titles and queries, and the tag cleaning of the note upsert.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace brimel::tags {

// "#work" -> "work"; "##a#b" -> "a"; a token without a leading "#" has no label.
std::optional<std::string> label_from_hash_token(std::string_view token);

// Labels of the white-space separated tokens, first form kept, de-duplicated by
// Unicode lower case, in order of first appearance.
std::vector<std::string> extract_hashtag_labels(std::string_view text);

struct SplitQuery {
  std::string text;               // the non-tag words joined by single spaces, trimmed
  std::vector<std::string> tags;  // as extract_hashtag_labels gives them
};
SplitQuery split_search_query(std::string_view query);

// Trims, strips leading "#" (and white space after each), drops empties and later
// duplicates by Unicode lower case; the first form of each tag is kept.
std::vector<std::string> normalize_tags(const std::vector<std::string>& tags);

}  // namespace brimel::tags
