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
  size_t fold_at;  // where its folded text starts in Tokens::folded
  size_t fold_len;
};

struct Tokens {
  std::vector<Token> list;
  std::u32string folded;  // all words' folded text, one after another
  bool cut = false;       // the text went on past the window

  std::u32string_view word(size_t i) const {
    return std::u32string_view(folded).substr(list[i].fold_at, list[i].fold_len);
  }
};

// Words as the tokenizer sees them: runs of letters, numbers and private-use
// characters, in the first `limit` bytes of the text.
Tokens tokens_of(std::string_view text, size_t limit) {
  Tokens out;
  const size_t window = std::min(text.size(), limit);
  out.folded.reserve(window);
  out.list.reserve(window / 4);
  size_t i = 0;
  bool in_token = false;
  while (i < text.size()) {
    if (i >= limit) {
      out.cut = true;
      break;
    }
    size_t at = i;
    char32_t cp = static_cast<unsigned char>(text[i]);
    bool word;
    if (cp < 0x80) {
      ++i;
      // Most text is ASCII: its words and their folding need no table look-up.
      word = (cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z');
      if (word && cp <= 'Z' && cp >= 'A') cp += 'a' - 'A';
    } else {
      cp = vs::text::next_code_point(text, i);
      word = detail::is_word_char(cp);
      if (word) cp = detail::fold_word_char(cp);
    }
    if (word) {
      if (!in_token) {
        out.list.push_back(Token{at, at, out.folded.size(), 0});
        in_token = true;
      }
      out.list.back().end = i;
      out.list.back().fold_len += 1;
      out.folded += cp;
    } else {
      in_token = false;
    }
  }
  // A word cut by the window is no word of the text.
  if (out.cut && in_token) {
    out.folded.resize(out.list.back().fold_at);
    out.list.pop_back();
  }
  return out;
}

}  // namespace

std::string make_snippet(std::string_view body, std::string_view free_text) {
  // Each word of the free text is a phrase of one or more tokens; its last token
  // matches as a prefix, the others whole.
  std::vector<std::vector<std::u32string>> phrases;
  for (std::string_view word : detail::split_ws(free_text)) {
    Tokens parts = tokens_of(word, word.size());
    std::vector<std::u32string> phrase;
    for (size_t i = 0; i < parts.list.size(); ++i) phrase.emplace_back(parts.word(i));
    if (!phrase.empty()) phrases.push_back(std::move(phrase));
  }
  const Tokens words = tokens_of(body, kSnippetWindowBytes);
  const std::vector<Token>& tokens = words.list;
  const bool cut = words.cut;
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
        const std::u32string_view word = words.word(p + j);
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
