#include "brimel-core/snippet.hpp"

#include <algorithm>
#include <vector>

#include "brimel-core/text_util.hpp"
#include "platform/text/text.hpp"

namespace brimel::query {

namespace {

struct Token {
  size_t begin;
  size_t end;
  std::u32string folded;
};

// Words as the tokenizer sees them: runs of letters, numbers and private-use
// characters. Stops once `limit` bytes are read and says whether the text went on.
std::vector<Token> tokens_of(std::string_view text, size_t limit, bool& cut) {
  std::vector<Token> out;
  size_t i = 0;
  cut = false;
  bool in_token = false;
  while (i < text.size()) {
    if (i >= limit) {
      cut = true;
      break;
    }
    size_t at = i;
    char32_t cp = vs::text::next_code_point(text, i);
    if (detail::is_word_char(cp)) {
      if (!in_token) {
        out.push_back(Token{at, at, {}});
        in_token = true;
      }
      out.back().end = i;
      out.back().folded += detail::fold_word_char(cp);
    } else {
      in_token = false;
    }
  }
  // A word cut by the window is no word of the text.
  if (cut && in_token) out.pop_back();
  return out;
}

}  // namespace

std::string make_snippet(std::string_view body, std::string_view free_text) {
  // Each word of the free text is a phrase of one or more tokens; its last token
  // matches as a prefix, the others whole.
  std::vector<std::vector<std::u32string>> phrases;
  for (std::string_view word : detail::split_ws(free_text)) {
    bool unused = false;
    std::vector<std::u32string> phrase;
    for (Token& t : tokens_of(word, word.size(), unused)) phrase.push_back(std::move(t.folded));
    if (!phrase.empty()) phrases.push_back(std::move(phrase));
  }
  bool cut = false;
  const std::vector<Token> tokens = tokens_of(body, kSnippetWindowBytes, cut);
  if (tokens.empty()) return cut ? "…" : std::string(body);
  const size_t n = tokens.size();

  struct Instance {
    size_t pos;
    size_t phrase;
    size_t len;
  };
  std::vector<Instance> instances;  // by position
  for (size_t p = 0; p < n; ++p) {
    for (size_t k = 0; k < phrases.size(); ++k) {
      const auto& phrase = phrases[k];
      if (p + phrase.size() > n) continue;
      bool hit = true;
      for (size_t j = 0; j < phrase.size() && hit; ++j) {
        const std::u32string& word = tokens[p + j].folded;
        hit = j + 1 == phrase.size() ? word.starts_with(phrase[j]) : word == phrase[j];
      }
      if (hit) instances.push_back(Instance{p, k, phrase.size()});
    }
  }
  // Overlapping matches are marked as one piece; neighbours each on their own.
  struct Span {
    size_t first;
    size_t last;
  };
  std::vector<Span> spans;
  for (const Instance& in : instances) {
    size_t last = in.pos + in.len - 1;
    if (!spans.empty() && in.pos <= spans.back().last) {
      spans.back().last = std::max(spans.back().last, last);
    } else {
      spans.push_back(Span{in.pos, last});
    }
  }

  // Sentences start at the first word and at a word after "." or ":" and white space.
  std::vector<size_t> sentence_starts{0};
  for (size_t p = 1; p < n; ++p) {
    size_t i = tokens[p].begin;
    bool space = false;
    while (i > 0 && (body[i - 1] == ' ' || body[i - 1] == '\t' || body[i - 1] == '\n' || body[i - 1] == '\r')) {
      --i;
      space = true;
    }
    if (space && i > 0 && (body[i - 1] == '.' || body[i - 1] == ':')) sentence_starts.push_back(p);
  }

  // The span of kSnippetTokens words holding the most distinct phrases, then the most
  // matches; a span opening a sentence gets a little extra.
  std::vector<bool> seen(phrases.size(), false);
  auto score = [&](size_t from, size_t first_index, size_t* start) {
    std::fill(seen.begin(), seen.end(), false);
    size_t total = 0;
    size_t first = n, last = 0;
    for (size_t i = first_index; i < instances.size() && instances[i].pos < from + kSnippetTokens; ++i) {
      if (instances[i].pos < from) continue;
      total += seen[instances[i].phrase] ? 1 : 1000;
      seen[instances[i].phrase] = true;
      if (first == n) first = instances[i].pos;
      last = instances[i].pos + instances[i].len;
    }
    if (start != nullptr) {
      int64_t adj = static_cast<int64_t>(first) -
                    (static_cast<int64_t>(kSnippetTokens) - static_cast<int64_t>(last - first)) / 2;
      if (adj + static_cast<int64_t>(kSnippetTokens) > static_cast<int64_t>(n)) {
        adj = static_cast<int64_t>(n) - static_cast<int64_t>(kSnippetTokens);
      }
      *start = adj < 0 ? 0 : static_cast<size_t>(adj);
    }
    return total;
  };
  size_t best_score = 0, start = 0;
  size_t first_sentence_index = 0;  // instances before a sentence start cannot be in its span
  for (size_t i = 0; i < instances.size(); ++i) {
    const size_t pos = instances[i].pos;
    size_t adjusted = 0;
    size_t s = score(pos, i, &adjusted);
    if (s > best_score) {
      best_score = s;
      start = adjusted;
    }
    if (n <= kSnippetTokens) continue;
    auto after = std::upper_bound(sentence_starts.begin(), sentence_starts.end(), pos);
    size_t sentence = *(after - 1);
    if (sentence >= pos) continue;
    while (first_sentence_index < instances.size() && instances[first_sentence_index].pos < sentence) {
      ++first_sentence_index;
    }
    size_t with_bonus = score(sentence, std::min(first_sentence_index, i), nullptr) + (sentence == 0 ? 120 : 100);
    if (with_bonus > best_score) {
      best_score = with_bonus;
      start = sentence;
    }
  }
  const size_t end = std::min(n, start + kSnippetTokens);

  std::string out;
  size_t pos = start == 0 ? 0 : tokens[start].begin;
  if (start > 0) out += "…";
  // A match that begins before the span is not marked.
  auto span = std::find_if(spans.begin(), spans.end(), [&](const Span& sp) { return sp.first >= start; });
  for (size_t t = start; t < end; ++t) {
    out.append(body, pos, tokens[t].begin - pos);
    const bool opens = span != spans.end() && span->first == t;
    if (opens) out += "**";
    out.append(body, tokens[t].begin, tokens[t].end - tokens[t].begin);
    pos = tokens[t].end;
    // A match that runs past the span is closed where the span ends.
    if (span != spans.end() && span->first <= t && (span->last == t || t + 1 == end)) {
      out += "**";
      if (span->last == t) ++span;
    }
  }
  if (end == n && !cut) {
    out.append(body, pos, std::string_view::npos);
  } else {
    out += "…";
  }
  return out;
}

}  // namespace brimel::query
