#include "brimel-core/snippet.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "brimel-core/text_util.hpp"
#include "platform/text/text.hpp"

namespace brimel::query {

namespace {

// Marks a token made only of ASCII: its folded text is its own bytes in lower case,
// so it needs no copy.
constexpr uint32_t kAsciiToken = UINT32_MAX;

// Offsets within the looked-at part of a text, which stays far below 4 GiB; small
// tokens keep the list of a long body compact.
struct Token {
  uint32_t begin;
  uint32_t end;
  uint32_t fold_at;   // where its folded text starts in Tokens::folded, or kAsciiToken
  uint32_t fold_len;  // in code points
};
static_assert(kSnippetWindowBytes < UINT32_MAX / 2);

struct Tokens {
  std::u32string folded;  // the folded text of the words that are not all ASCII
  bool cut = false;       // the text went on past the window
  std::vector<uint32_t> candidates;  // see tokens_of

  size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const Token& operator[](size_t i) const { return slots_[i]; }
  Token& back() { return slots_[count_ - 1]; }

  // Room for every word of `bytes` bytes of text: words are a byte or more long and
  // a byte or more apart.
  void clear(size_t bytes) {
    count_ = 0;
    if (slots_.size() < bytes / 2 + 1) slots_.resize(bytes / 2 + 1);
    folded.clear();
    cut = false;
    candidates.clear();
  }
  void push(Token t) { slots_[count_++] = t; }
  void pop() { --count_; }

 private:
  std::vector<Token> slots_;  // grown, never shrunk: the first count_ are the words
  size_t count_ = 0;
};

// Byte classes of ASCII as the tokenizer sees it: letters and digits are word bytes
// (kept in lower case here), the rest separate words; bytes from 0x80 start or continue
// characters beyond ASCII.
struct AsciiClasses {
  bool word[256] = {};
  bool space[256] = {};  // the white space a sentence start looks for
  unsigned char lower[256] = {};
  constexpr AsciiClasses() {
    for (int c = 0; c < 256; ++c) {
      space[c] = c == ' ' || c == '\t' || c == '\n' || c == '\r';
      lower[c] = static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c);
      word[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    }
  }
};
constexpr AsciiClasses kAscii;

char32_t fold_ascii(unsigned char c) { return kAscii.lower[c]; }

// Whether the word at `begin` starts a sentence: it follows white space after "." or ":".
[[gnu::always_inline]] inline bool starts_sentence(const unsigned char* bytes, size_t begin) {
  if (begin == 0 || !kAscii.space[bytes[begin - 1]]) return false;
  size_t k = begin - 1;
  while (k > 0 && kAscii.space[bytes[k - 1]]) --k;
  return k > 0 && (bytes[k - 1] == '.' || bytes[k - 1] == ':');
}

// The first characters of the search's words in ASCII, which lets whole blocks of
// ASCII words be passed over when none of them starts with one.
struct Firsts {
  static constexpr size_t kMax = 8;
  unsigned char chars[kMax] = {};
  size_t count = 0;
  bool any_word = false;  // too many to check: every word may match
};

// Splits a text into words; see tokens_of.
class Splitter {
 public:
  Splitter(std::string_view text, Tokens& out, std::vector<size_t>* sentence_starts, const Firsts* firsts)
      : text_(text),
        bytes_(reinterpret_cast<const unsigned char*>(text.data())),
        out_(out),
        sentence_starts_(sentence_starts),
        firsts_(firsts) {}

  void run(size_t limit);

 private:
  // A new word; every word but the first is looked at for a sentence start.
  [[gnu::always_inline]] void open(Token t, bool candidate) {
    if (sentence_starts_ != nullptr && !out_.empty() && starts_sentence(bytes_, t.begin)) {
      sentence_starts_->push_back(out_.size());
    }
    if (candidate && firsts_ != nullptr) out_.candidates.push_back(static_cast<uint32_t>(out_.size()));
    out_.push(t);
  }

  void extend_ascii(size_t from, size_t to) {
    Token& t = out_.back();
    t.end = static_cast<uint32_t>(to);
    t.fold_len += static_cast<uint32_t>(to - from);
    if (t.fold_at != kAsciiToken) {
      for (size_t k = from; k < to; ++k) out_.folded += fold_ascii(bytes_[k]);
    }
  }

#if defined(__SSE2__)
  // Blocks of four vectors of 16 bytes, one bit per byte.
  static constexpr size_t kBlock = 64;

  __m128i vector(size_t at, int k) const {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_ + at + 16 * static_cast<size_t>(k)));
  }
  static uint64_t bits_of(const __m128i (&v)[4]) {
    uint64_t out = 0;
    for (int k = 0; k < 4; ++k) out |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(v[k]))) << (16 * k);
    return out;
  }

  bool all_ascii(size_t at) const {
    const __m128i any = _mm_or_si128(_mm_or_si128(vector(at, 0), vector(at, 1)), _mm_or_si128(vector(at, 2), vector(at, 3)));
    return _mm_movemask_epi8(any) == 0;
  }

  // The words of 64 ASCII bytes at `at`, the first continuing the open word when
  // `in_token`; returns whether a word runs on to the block's end.
  bool ascii_block(size_t at, bool in_token) {
    __m128i word[4], wanted_bytes[4];
    for (int k = 0; k < 4; ++k) {
      const __m128i v = vector(at, k);
      // With no byte from 0x80, letters in either case map to 'a'..'z' and digits stay.
      const __m128i lower = _mm_or_si128(v, _mm_set1_epi8(0x20));
      const __m128i letter = _mm_and_si128(_mm_cmpgt_epi8(lower, _mm_set1_epi8('a' - 1)),
                                           _mm_cmplt_epi8(lower, _mm_set1_epi8('z' + 1)));
      const __m128i digit =
          _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('0' - 1)), _mm_cmplt_epi8(v, _mm_set1_epi8('9' + 1)));
      word[k] = _mm_or_si128(letter, digit);
      __m128i hit = _mm_setzero_si128();
      if (firsts_ != nullptr && !firsts_->any_word) {
        for (size_t f = 0; f < firsts_->count; ++f) {
          hit = _mm_or_si128(hit, _mm_cmpeq_epi8(lower, _mm_set1_epi8(static_cast<char>(firsts_->chars[f]))));
        }
      }
      wanted_bytes[k] = hit;
    }
    uint64_t bits = bits_of(word);
    const uint64_t wanted = firsts_ != nullptr && !firsts_->any_word ? bits_of(wanted_bytes) : ~uint64_t{0};
    if (in_token) {
      const uint64_t run = bits == ~uint64_t{0} ? kBlock : static_cast<uint64_t>(__builtin_ctzll(~bits));
      if (run > 0) extend_ascii(at, at + run);
      if (run == kBlock) return true;
      bits &= ~((uint64_t{1} << run) - 1);
    }
    while (bits != 0) {
      const uint64_t first = static_cast<uint64_t>(__builtin_ctzll(bits));
      const uint64_t rest = ~(bits >> first);
      const uint64_t len = rest == 0 ? kBlock - first : static_cast<uint64_t>(__builtin_ctzll(rest));
      const size_t begin = at + first;
      open(Token{static_cast<uint32_t>(begin), static_cast<uint32_t>(begin + len), kAsciiToken,
                 static_cast<uint32_t>(len)},
           ((wanted >> first) & 1u) != 0);
      if (first + len == kBlock) return true;
      bits &= ~uint64_t{0} << (first + len);
    }
    return false;
  }
#endif

  std::string_view text_;
  const unsigned char* bytes_;
  Tokens& out_;
  std::vector<size_t>* sentence_starts_;
  const Firsts* firsts_;
};

void Splitter::run(size_t limit) {
  limit = std::min(limit, static_cast<size_t>(UINT32_MAX / 2));
  const size_t stop = std::min(text_.size(), limit);
  out_.clear(stop);
  if (sentence_starts_ != nullptr) sentence_starts_->assign(1, 0);
  size_t i = 0;
  bool in_token = false;
  while (i < text_.size()) {
    if (i >= limit) {
      out_.cut = true;
      break;
    }
#if defined(__SSE2__)
    // Most text is ASCII: a block of it is split at once.
    if (i + kBlock <= stop && all_ascii(i)) {
      in_token = ascii_block(i, in_token);
      i += kBlock;
      continue;
    }
#endif
    const unsigned char c = bytes_[i];
    if (c < 0x80) {
      if (!kAscii.word[c]) {
        ++i;
        in_token = false;
        continue;
      }
      size_t j = i + 1;
      while (j < stop && kAscii.word[bytes_[j]]) ++j;
      if (!in_token) {
        open(Token{static_cast<uint32_t>(i), static_cast<uint32_t>(j), kAsciiToken, static_cast<uint32_t>(j - i)}, true);
        in_token = true;
      } else {
        extend_ascii(i, j);
      }
      i = j;
      continue;
    }
    const size_t at = i;
    char32_t cp = vs::text::next_code_point(text_, i);
    if (!detail::is_word_char(cp)) {
      in_token = false;
      continue;
    }
    cp = detail::fold_word_char(cp);
    if (!in_token) {
      open(Token{static_cast<uint32_t>(at), static_cast<uint32_t>(at), static_cast<uint32_t>(out_.folded.size()), 0},
           true);
      in_token = true;
    }
    Token& t = out_.back();
    if (t.fold_at == kAsciiToken) {
      // The word's ASCII start joins the folded text before this character.
      t.fold_at = static_cast<uint32_t>(out_.folded.size());
      for (size_t k = t.begin; k < t.end; ++k) out_.folded += fold_ascii(bytes_[k]);
    }
    t.end = static_cast<uint32_t>(i);
    t.fold_len += 1;
    out_.folded += cp;
  }
  // A word cut by the window is no word of the text.
  if (out_.cut && in_token) {
    if (out_.back().fold_at != kAsciiToken) out_.folded.resize(out_.back().fold_at);
    out_.pop();
    if (sentence_starts_ != nullptr && sentence_starts_->size() > 1 && sentence_starts_->back() == out_.size()) {
      sentence_starts_->pop_back();
    }
    if (!out_.candidates.empty() && out_.candidates.back() == out_.size()) out_.candidates.pop_back();
  }
}

// Words as the tokenizer sees them: runs of letters, numbers and private-use
// characters, in the first `limit` bytes of the text. With `sentence_starts`, the
// words that start a sentence are listed there too (the first word always). With
// `firsts`, Tokens::candidates lists the words that may begin a match: all but those
// of ASCII whose first character is none of the firsts.
void tokens_of(std::string_view text, size_t limit, Tokens& out, std::vector<size_t>* sentence_starts = nullptr,
               const Firsts* firsts = nullptr) {
  Splitter(text, out, sentence_starts, firsts).run(limit);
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
    for (size_t t = 0; t < parts.size(); ++t) phrase.push_back(folded_word(parts, word, parts[t]));
    if (phrase.empty()) continue;
    const char32_t first = phrase[0][0];
    if (first < 0x80 && ascii_firsts_.find(static_cast<char>(first)) == std::string::npos) {
      ascii_firsts_ += static_cast<char>(first);
    }
    phrases_.push_back(std::move(phrase));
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
  Firsts firsts;
  firsts.any_word = ascii_firsts_.size() > Firsts::kMax;
  firsts.count = firsts.any_word ? 0 : ascii_firsts_.size();
  std::copy_n(ascii_firsts_.begin(), firsts.count, firsts.chars);
  tokens_of(body, kSnippetWindowBytes, words, &sentence_starts, phrases.empty() ? nullptr : &firsts);
  const Tokens& tokens = words;
  const bool cut = words.cut;
  if (tokens.empty()) return cut ? "…" : std::string(body);
  const size_t n = tokens.size();

  std::vector<Instance>& instances = scratch.instances;  // by position
  instances.clear();
  if (!phrases.empty()) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(body.data());
    for (const uint32_t candidate : words.candidates) {
      const size_t p = candidate;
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
