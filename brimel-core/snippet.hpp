#pragma once
// Search snippets made from a bounded window of a note body, in the form of the
// full-text engine's snippet(): matched words between "**", cut-off parts marked "…",
// at most 32 words. The engine's own function scores every span around every match
// of the whole body, which takes seconds on a long body of repeated words.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace brimel::query {

inline constexpr size_t kSnippetTokens = 32;
// Only this much of the start of a body is looked at.
inline constexpr size_t kSnippetWindowBytes = 64 * 1024;

// `free_text` is the search's free text: each of its words matches the body's words
// that start with it, compared as the tokenizer compares them.
std::string make_snippet(std::string_view body, std::string_view free_text);

// The same for many bodies of one search: the free text is read once.
class SnippetMaker {
 public:
  explicit SnippetMaker(std::string_view free_text);
  std::string make(std::string_view body) const;

 private:
  // Each word of the free text as the tokens it folds to; its last token matches as a
  // prefix, the others whole.
  std::vector<std::vector<std::u32string>> phrases_;
  std::string ascii_firsts_;  // the phrases' distinct first characters that are ASCII
};

}  // namespace brimel::query
