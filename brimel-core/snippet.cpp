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

// Byte classes of ASCII as the tokenizer sees it: letters and digits are word bytes
// (kept in lower case here), the rest separate words; bytes from 0x80 start or continue
// characters beyond ASCII.
struct AsciiClasses {
  bool word[256] = {};
  unsigned char lower[256] = {};
  constexpr AsciiClasses() {
    for (int c = 0; c < 256; ++c) {
      lower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      word[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
  }
};
constexpr AsciiClasses kAscii;

char32_t fold_ascii(unsigned char c) { return kAscii.lower[c]; }

// Where a word starts a sentence: after "." or ":" and then white space.
enum class After { other, stop, stop_space };

After after_separator(After before, unsigned char c) {
  if (c == ' ' || c == '\t' || c == '\n' || c == '\r') return before == After::other ? After::other : After::stop_space;
  return c == '.' || c == ':' ? After::stop : After::other;
}

// Words as the tokenizer sees them: runs of letters, numbers and private-use
// characters, in the first `limit` bytes of the text. With `sentence_starts`, the
// words that start a sentence are listed there too (the first word always).
void tokens_of(std::string_view text, size_t limit, Tokens& out, std::vector<size_t>* sentence_starts = nullptr) {
  out.clear();
  if (sentence_starts != nullptr) sentence_starts->assign(1, 0);
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const size_t stop = std::min(text.size(), limit);
  size_t i = 0;
  bool in_token = false;
  After after = After::other;
  auto open_token = [&](Token t) {
    if (sentence_starts != nullptr && after == After::stop_space && !out.list.empty()) {
      sentence_starts->push_back(out.list.size());
    }
    out.list.push_back(t);
    in_token = true;
    after = After::other;
  };
  while (i < text.size()) {
    if (i >= limit) {
      out.cut = true;
      break;
    }
    const unsigned char c = bytes[i];
    if (c < 0x80) {
      if (!kAscii.word[c]) {
        ++i;
        in_token = false;
        after = after_separator(after, c);
        continue;
      }
      // Most text is ASCII: a whole run of it is taken at once.
      size_t j = i + 1;
      while (j < stop && kAscii.word[bytes[j]]) ++j;
      if (!in_token) {
        open_token(Token{i, j, kAsciiToken, j - i});
      } else {
        Token& t = out.list.back();
        t.end = j;
        t.fold_len += j - i;
        if (t.fold_at != kAsciiToken) {
          for (size_t k = i; k < j; ++k) out.folded += fold_ascii(bytes[k]);
        }
      }
      i = j;
      continue;
    }
    const size_t at = i;
    char32_t cp = vs::text::next_code_point(text, i);
    if (!detail::is_word_char(cp)) {
      in_token = false;
      after = After::other;
      continue;
    }
    cp = detail::fold_word_char(cp);
    if (!in_token) open_token(Token{at, at, out.folded.size(), 0});
    Token& t = out.list.back();
    if (t.fold_at == kAsciiToken) {
      // The word's ASCII start joins the folded text before this character.
      t.fold_at = out.folded.size();
      for (size_t k = t.begin; k < t.end; ++k) out.folded += fold_ascii(bytes[k]);
    }
    t.end = i;
    t.fold_len += 1;
    out.folded += cp;
  }
  // A word cut by the window is no word of the text.
  if (out.cut && in_token) {
    if (out.list.back().fold_at != kAsciiToken) out.folded.resize(out.list.back().fold_at);
    out.list.pop_back();
    if (sentence_starts != nullptr && sentence_starts->size() > 1 && sentence_starts->back() == out.list.size()) {
      sentence_starts->pop_back();
    }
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
  Tokens words;
  std::vector<Instance> instances;
  std::vector<Span> spans;
  std::vector<size_t> sentence_starts;
};

}  // namespace

SnippetMaker::SnippetMaker(std::string_view free_text) {
  Tokens parts;
  for (std::string_view word : detail::split_ws(free_text)) {
    tokens_of(word, word.size(), parts);
    std::vector<std::u32string> phrase;
    for (const Token& t : parts.list) phrase.push_back(folded_word(parts, word, t));
    if (!phrase.empty()) phrases_.push_back(std::move(phrase));
  }
}

std::string make_snippet(std::string_view body, std::string_view free_text) {
  return SnippetMaker(free_text).make(body);
}

std::string SnippetMaker::make(std::string_view body) const {
  thread_local Scratch scratch;
  const std::vector<std::vector<std::u32string>>& phrases = phrases_;
  Tokens& words = scratch.words;
  // Sentences start at the first word and at a word after "." or ":" and white space.
  std::vector<size_t>& sentence_starts = scratch.sentence_starts;
  tokens_of(body, kSnippetWindowBytes, words, &sentence_starts);
  const std::vector<Token>& tokens = words.list;
  const bool cut = words.cut;
  if (tokens.empty()) return cut ? "…" : std::string(body);
  const size_t n = tokens.size();

  std::vector<Instance>& instances = scratch.instances;  // by position
  instances.clear();
  if (!phrases.empty()) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
    for (size_t p = 0; p < n; ++p) {
      const Token& t = tokens[p];
      // Most words match no phrase at their first character.
      const char32_t first = t.fold_at == kAsciiToken ? fold_ascii(bytes[t.begin]) : words.folded[t.fold_at];
      for (size_t k = 0; k < phrases.size(); ++k) {
        const auto& phrase = phrases[k];
        if (phrase[0][0] != first || p + phrase.size() > n) continue;
        bool hit = true;
        for (size_t j = 0; j < phrase.size() && hit; ++j) {
          hit = token_matches(words, body, tokens[p + j], phrase[j], j + 1 == phrase.size());
        }
        if (hit) instances.push_back(Instance{p, k, phrase.size()});
      }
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
