/*
 * Turns white-space separated tokens and tag lists into clean labels, passing each one through a
 * local LabelSet that decides whether it is new and keeps the output order. Splitting a query
 * sends a token either to the labels or to the remaining text, never to both.
 */
#include "brimel-core/tags.hpp"

#include <unordered_set>

#include "brimel-core/text_util.hpp"
#include "platform/text/text.hpp"

namespace brimel::tags {

std::optional<std::string> label_from_hash_token(std::string_view token) {
  if (!token.starts_with('#')) return std::nullopt;
  size_t first = token.find_first_not_of('#');
  if (first == std::string_view::npos) return std::nullopt;
  std::string_view rest = token.substr(first);
  // Without a second "#", find gives npos and substr keeps the whole rest.
  rest = rest.substr(0, rest.find('#'));
  rest = vs::text::trim(rest);
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

namespace {

struct LabelSet {
  std::unordered_set<std::string> seen;
  std::vector<std::string> labels;
  void add(std::string label) {
    // The lower-case form is only the key: "Work" followed by "WORK" leaves just "Work".
    if (seen.insert(detail::unicode_lower(label)).second) labels.push_back(std::move(label));
  }
};

}  // namespace

std::vector<std::string> extract_hashtag_labels(std::string_view text) {
  LabelSet set;
  for (std::string_view token : detail::split_ws(text)) {
    if (auto label = label_from_hash_token(token)) set.add(std::move(*label));
  }
  return std::move(set.labels);
}

SplitQuery split_search_query(std::string_view query) {
  LabelSet set;
  std::string text;
  for (std::string_view token : detail::split_ws(query)) {
    // A token of nothing but "#" has no label and so stays in the text.
    if (auto label = label_from_hash_token(token)) {
      set.add(std::move(*label));
      continue;
    }
    if (!text.empty()) text += ' ';
    text += token;
  }
  return SplitQuery{vs::text::trimmed(text), std::move(set.labels)};
}

std::vector<std::string> normalize_tags(const std::vector<std::string>& tags) {
  LabelSet set;
  for (const std::string& tag : tags) {
    std::string_view t = vs::text::trim(tag);
    while (t.starts_with('#')) t = vs::text::trim_start(t.substr(1));
    if (t.empty()) continue;
    // An inner "#" survives here, unlike in label_from_hash_token: "# #a#b" becomes "a#b".
    set.add(std::string(t));
  }
  return std::move(set.labels);
}

}  // namespace brimel::tags
