#include "brimel-core/snippet.hpp"

#include <algorithm>
#include <vector>

#include "brimel-core/text_util.hpp"
#include "platform/text/text.hpp"

namespace brimel::query {

namespace {

// Marks a token made only of ASCII: its folded text is its own bytes in lower case,
// so it needs no copy.
constexpr size_t kAsciiToken = static_cast<size_t>(-1);

struct Token {
  size_t begin;
  size_t end;
  size_t fold_at;   // where its folded text starts in Tokens::folded, or kAsciiToken
  size_t fold_len;  // in code points
};

struct Tokens {
  std::vector<Token> list;
  std::u32string folded;  // the folded text of the words that are not all ASCII
  bool cut = false;       // the text went on past the window

  void clear() {
    list.clear();
    folded.clear();
    cut = false;
  }
};

bool is_ascii_word(unsigned char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

char32_t fold_ascii(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c; }

// Words as the tokenizer sees them: runs of letters, numbers and private-use
// characters, in the first `limit` bytes of the text.
void tokens_of(std::string_view text, size_t limit, Tokens& out) {
  out.clear();
  const size_t stop = std::min(text.size(), limit);
  size_t i = 0;
  bool in_token = false;
  while (i < text.size()) {
    if (i >= limit) {
      out.cut = true;
      break;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if (!is_ascii_word(c)) {
        ++i;
        in_token = false;
        continue;
      }
      // Most text is ASCII: a whole run of it is taken at once.
      size_t j = i + 1;
      while (j < stop && is_ascii_word(static_cast<unsigned char>(text[j]))) ++j;
      if (!in_token) {
        out.list.push_back(Token{i, j, kAsciiToken, j - i});
        in_token = true;
      } else {
        Token& t = out.list.back();
        t.end = j;
        t.fold_len += j - i;
        if (t.fold_at != kAsciiToken) {
          for (size_t k = i; k < j; ++k) out.folded += fold_ascii(static_cast<unsigned char>(text[k]));
        }
      }
      i = j;
      continue;
    }
    const size_t at = i;
    char32_t cp = vs::text::next_code_point(text, i);
    if (!detail::is_word_char(cp)) {
      in_token = false;
      continue;
    }
    cp = detail::fold_word_char(cp);
    if (!in_token) {
      out.list.push_back(Token{at, at, out.folded.size(), 0});
      in_token = true;
    }
    Token& t = out.list.back();
    if (t.fold_at == kAsciiToken) {
      // The word's ASCII start joins the folded text before this character.
      t.fold_at = out.folded.size();
      for (size_t k = t.begin; k < t.end; ++k) out.folded += fold_ascii(static_cast<unsigned char>(text[k]));
    }
    t.end = i;
    t.fold_len += 1;
    out.folded += cp;
  }
  // A word cut by the window is no word of the text.
  if (out.cut && in_token) {
    if (out.list.back().fold_at != kAsciiToken) out.folded.resize(out.list.back().fold_at);
    out.list.pop_back();
  }
}

std::u32string folded_word(const Tokens& words, std::string_view text, const Token& t) {
  if (t.fold_at != kAsciiToken) return words.folded.substr(t.fold_at, t.fold_len);
  std::u32string out;
  for (size_t k = t.begin; k < t.end; ++k) out += fold_ascii(static_cast<unsigned char>(text[k]));
  return out;
}

// Whether the token's folded text is `w` (or starts with it, for a prefix).
bool token_matches(const Tokens& words, std::string_view text, const Token& t, std::u32string_view w, bool prefix) {
  if (prefix ? t.fold_len < w.size() : t.fold_len != w.size()) return false;
  if (t.fold_at != kAsciiToken) return std::u32string_view(words.folded).substr(t.fold_at, w.size()) == w;
  for (size_t k = 0; k < w.size(); ++k) {
    if (fold_ascii(static_cast<unsigned char>(text[t.begin + k])) != w[k]) return false;
  }
  return true;
}

struct Instance {
  size_t pos;
  size_t phrase;
  size_t len;
};

struct Span {
  size_t first;
  size_t last;
};

// Kept from call to call on each thread, so a search's snippets reuse their memory.
struct Scratch {
  Tokens phrase_words;
  Tokens words;
  std::vector<Instance> instances;
  std::vector<Span> spans;
  std::vector<size_t> sentence_starts;
};

}  // namespace

std::string make_snippet(std::string_view body, std::string_view free_text) {
  // Each word of the free text is a phrase of one or more tokens; its last token
  // matches as a prefix, the others whole.
  thread_local Scratch scratch;
  std::vector<std::vector<std::u32string>> phrases;
  for (std::string_view word : detail::split_ws(free_text)) {
    Tokens& parts = scratch.phrase_words;
    tokens_of(word, word.size(), parts);
    std::vector<std::u32string> phrase;
    for (const Token& t : parts.list) phrase.push_back(folded_word(parts, word, t));
    if (!phrase.empty()) phrases.push_back(std::move(phrase));
  }
  Tokens& words = scratch.words;
  tokens_of(body, kSnippetWindowBytes, words);
  const std::vector<Token>& tokens = words.list;
  const bool cut = words.cut;
  if (tokens.empty()) return cut ? "…" : std::string(body);
  const size_t n = tokens.size();

  std::vector<Instance>& instances = scratch.instances;  // by position
  instances.clear();
  for (size_t p = 0; p < n; ++p) {
    for (size_t k = 0; k < phrases.size(); ++k) {
      const auto& phrase = phrases[k];
      if (p + phrase.size() > n) continue;
      bool hit = true;
      for (size_t j = 0; j < phrase.size() && hit; ++j) {
        hit = token_matches(words, body, tokens[p + j], phrase[j], j + 1 == phrase.size());
      }
      if (hit) instances.push_back(Instance{p, k, phrase.size()});
    }
  }
  // Overlapping matches are marked as one piece; neighbours each on their own.
  std::vector<Span>& spans = scratch.spans;
  spans.clear();
  for (const Instance& in : instances) {
    size_t last = in.pos + in.len - 1;
    if (!spans.empty() && in.pos <= spans.back().last) {
      spans.back().last = std::max(spans.back().last, last);
    } else {
      spans.push_back(Span{in.pos, last});
    }
  }

  // Sentences start at the first word and at a word after "." or ":" and white space.
  std::vector<size_t>& sentence_starts = scratch.sentence_starts;
  sentence_starts.assign(1, 0);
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
