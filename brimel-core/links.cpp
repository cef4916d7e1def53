/*
 * Scans a note body for wiki links and scheme ids and turns both into link records, and renames
 * wiki links in place. Wiki parsing and renaming share one scanner, find_wiki_spans, so what
 * counts as a link when indexing also counts when a title changes. Ids take a separate path:
 * locate a scheme, then measure the id run behind it. Offsets are byte positions into the body
 * passed in, and nothing is kept between calls.
 */
#include "brimel-core/links.hpp"

#include <algorithm>

#include "platform/text/text.hpp"

namespace brimel::links {

std::vector<WikiSpan> find_wiki_spans(std::string_view body) {
  std::vector<WikiSpan> spans;
  size_t i = 0;
  // The shortest closed pair, "[[]]", takes four bytes, so the last three positions cannot start a
  // link.
  while (i + 4 <= body.size()) {
    if (body[i] != '[' || body[i + 1] != '[') {
      ++i;
      continue;
    }
    bool embed = i > 0 && body[i - 1] == '!';
    size_t close = body.find("]]", i + 2);
    if (close == std::string_view::npos) {
      ++i;
      continue;
    }
    size_t end = close + 2;
    // An embed such as "![[pic]]" gives no span, yet the scan still jumps past its end, so nothing
    // inside it is read as a link.
    if (!embed) {
      // The first "]]" closes the link, whatever lies between: "[[a [[b]]" is one span from 0 to 9
      // with the target "a [[b".
      std::string_view inner = vs::text::trim(body.substr(i + 2, close - (i + 2)));
      if (!inner.empty()) spans.push_back(WikiSpan{std::string(inner), i, end});
    }
    i = end;
  }
  return spans;
}

std::vector<std::string> extract_wiki_bracket_targets(std::string_view body) {
  std::vector<std::string> out;
  for (WikiSpan& span : find_wiki_spans(body)) {
    // Titles are compared byte for byte, so "[[Plan]]" and "[[plan]]" stay two targets, in order
    // of first appearance.
    if (std::find(out.begin(), out.end(), span.target) == out.end()) out.push_back(std::move(span.target));
  }
  return out;
}

namespace {

bool starts_with_ascii_ci(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && vs::text::equals_ascii_ci(text.substr(0, prefix.size()), prefix);
}

bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

}  // namespace

std::optional<SchemeTail> scheme_tail_if_any(std::string_view text) {
  static constexpr std::string_view kLong = "vorn-brimel://";
  static constexpr std::string_view kShort = "brimel://";
  // rest is a view into text and must not outlive it.
  if (starts_with_ascii_ci(text, kLong)) return SchemeTail{text.substr(kLong.size()), kLong.size()};
  if (starts_with_ascii_ci(text, kShort)) return SchemeTail{text.substr(kShort.size()), kShort.size()};
  return std::nullopt;
}

std::optional<std::string> take_alnum_id_prefix(std::string_view text) {
  size_t n = 0;
  while (n < text.size() && id_char(text[n])) ++n;
  // A run that is too long is refused, not cut: 129 id characters give no id.
  if (n < kMinIdLength || n > kMaxIdLength) return std::nullopt;
  return std::string(text.substr(0, n));
}

std::vector<std::string> extract_scheme_ids(std::string_view body) {
  static constexpr std::string_view kLong = "vorn-brimel";
  static constexpr std::string_view kShort = "brimel";
  std::vector<std::string> ids;
  // Every scheme ends in "://": jump between those instead of testing each
  // character. `pos` is where a character-by-character walk would stand.
  size_t pos = 0;
  size_t colon = body.find("://");
  while (colon != std::string_view::npos) {
    size_t start = std::string_view::npos;
    if (colon >= kLong.size() && colon - kLong.size() >= pos &&
        vs::text::equals_ascii_ci(body.substr(colon - kLong.size(), kLong.size()), kLong)) {
      start = colon - kLong.size();
    } else if (colon >= kShort.size() && colon - kShort.size() >= pos &&
               vs::text::equals_ascii_ci(body.substr(colon - kShort.size(), kShort.size()), kShort)) {
      start = colon - kShort.size();
    }
    size_t next = colon + 1;
    if (start != std::string_view::npos) {
      // start is set only where a scheme name stands directly before "://", so tail has a value
      // here.
      auto tail = scheme_tail_if_any(body.substr(start));
      pos = start + tail->scheme_length;
      if (auto id = take_alnum_id_prefix(tail->rest)) {
        pos += id->size();
        if (std::find(ids.begin(), ids.end(), *id) == ids.end()) ids.push_back(std::move(*id));
      }
      next = pos;
    }
    colon = body.find("://", next);
  }
  return ids;
}

std::vector<ParsedLink> parse_links_from_body(std::string_view body, std::string_view own_id) {
  std::vector<ParsedLink> out;
  for (std::string& title : extract_wiki_bracket_targets(body)) {
    ParsedLink link;
    link.target_title = std::move(title);
    link.unresolved = true;
    out.push_back(std::move(link));
  }
  for (std::string& id : extract_scheme_ids(body)) {
    if (id == own_id) continue;
    ParsedLink link;
    link.target_id = std::move(id);
    out.push_back(std::move(link));
  }
  return out;
}

Rewrite rewrite_wiki_titles(std::string_view body, std::string_view old_title, std::string_view new_title) {
  std::string_view from = vs::text::trim(old_title);
  std::string_view to = vs::text::trim(new_title);
  Rewrite result{std::string(body), 0};
  // A rename that changes only ASCII case returns the body untouched with count 0, as the old
  // links match the new title anyway.
  if (from.empty() || to.empty() || vs::text::equals_ascii_ci(from, to)) return result;
  std::vector<WikiSpan> spans = find_wiki_spans(body);
  std::string replacement = "[[" + std::string(to) + "]]";
  // Replacing from the last span to the first keeps the earlier offsets valid even when the new
  // title has another length.
  for (auto it = spans.rbegin(); it != spans.rend(); ++it) {
    if (!vs::text::equals_ascii_ci(it->target, from)) continue;
    result.body.replace(it->start, it->end - it->start, replacement);
    ++result.count;
  }
  return result;
}

}  // namespace brimel::links
