// Property test: any note the library writes reads back with the same front matter
// and the same body, and writing it again gives the same text.
#include <gtest/gtest.h>

#include <random>

#include "brimel-core/note.hpp"
#include "brimel-core/tags.hpp"
#include "brimel-core/tests/test_util.hpp"

namespace brimel {
namespace {

using yaml::Value;

// Pieces chosen to hit YAML's special cases: indicators, typed-looking words,
// fences, line breaks, quotes, non-ASCII and characters YAML cannot carry raw.
const std::vector<std::string> kPieces = {
    "a",   "Z",     "plan", "0",    "1",     "-",      "---",  "...",   ":",    " ",      ": ",    "#",
    " #",  "'",     "\"",   "\\",   "\n",    "\r\n",   "\r",   "\t",    "[",    "]",      "{",     "}",
    ",",   "&",     "*",    "!",    "|",     ">",      "%",    "@",     "`",    "~",      "null",  "true",
    "yes", "NO",    "0x1F", "1e3",  ".inf",  "-.5",    "é",    "日本",  "🙂",   "\u00a0", "\u2028", "\u0085",
    "\x01", "\x7f", "\ufeff", "  ", "\n\n", "- ",     "? ",   "<<",    "=",    "2025-03-05", "12:30", "\x00"};

// Builds random notes out of kPieces. All choices come from one seeded engine, so a seed named in
// a failure message rebuilds the same note. Adding, removing or reordering a draw changes what the
// seeds produce from there on.
class Gen {
 public:
  explicit Gen(uint32_t seed) : rng_(seed) {}

  // The distribution's range is closed, hence n - 1. n must be at least 1, since 0 would wrap
  // around to the largest size_t.
  size_t below(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 1; }

  // Joins 0 to max_pieces pieces, so the result may be empty. Neighbours can form a new special
  // case: "\r" followed by "\n" becomes one CRLF, and "-" followed by " " looks like a list item.
  std::string text(size_t max_pieces = 6) {
    std::string out;
    size_t n = below(max_pieces + 1);
    for (size_t i = 0; i < n; ++i) out += kPieces[below(kPieces.size())];
    return out;
  }

  // Puts fence-like and markup-like text at line starts, where a reader could take a body line
  // "---" for the end of the front matter. Line endings are mixed within one body, so a reader
  // that normalises them fails the exact body comparison.
  std::string body() {
    std::string out;
    size_t lines = below(12);
    const char* starts[] = {"", "---", "--- x", "# ", "  ", "[[Link]] ", "- item", "\r", "...", "#tag "};
    for (size_t i = 0; i < lines; ++i) {
      out += starts[below(std::size(starts))];
      out += text(4);
      out += coin() ? "\n" : "\r\n";
    }
    if (coin()) out += text(3);  // no final line break
    return out;
  }

  Value value(int depth) {
    // From depth 3 on only the five scalar cases can be drawn, which ends the recursion. Called
    // with 0, it nests at most three containers, at depths 0, 1 and 2, with scalars below them.
    size_t pick = depth >= 3 ? below(5) : below(7);
    switch (pick) {
      case 0: return Value::scalar(Value::Kind::Null, "null");
      case 1: return Value::scalar(Value::Kind::Bool, coin() ? "true" : "False");
      case 2: {
        const char* ints[] = {"42", "-7", "0x1F", "0o17", "+3", "0"};
        return Value::scalar(Value::Kind::Int, ints[below(std::size(ints))]);
      }
      case 3: {
        const char* floats[] = {"1.5", ".inf", "-1e3", ".NaN", "2.", "-.5E+2"};
        return Value::scalar(Value::Kind::Float, floats[below(std::size(floats))]);
      }
      case 4: return Value::string(text());
      case 5: {
        Value v;
        v.kind = Value::Kind::Sequence;
        size_t n = below(4);
        for (size_t i = 0; i < n; ++i) v.items.push_back(value(depth + 1));
        return v;
      }
      default: {
        Value v;
        v.kind = Value::Kind::Mapping;
        size_t n = below(4);
        for (size_t i = 0; i < n; ++i) {
          std::string k = text(3);
          bool dup = false;
          // The entries are a plain list, which would accept a repeated key. Short random keys do
          // collide, the empty one above all, so a repeat is dropped and the mapping may end up
          // with fewer than n entries.
          for (const auto& e : v.entries) dup = dup || e.first == k;
          if (!dup) v.entries.emplace_back(k, value(depth + 1));
        }
        return v;
      }
    }
  }

  Note note() {
    Note n;
    NoteFrontmatter& fm = n.frontmatter;
    // The id is arbitrary text, possibly empty or with line breaks; these tests use it as a front
    // matter value, not as a file name.
    fm.id = text(4);
    fm.title = text(8);
    size_t tags = below(4);
    for (size_t i = 0; i < tags; ++i) fm.tags.push_back(text(3));
    size_t metas = below(4);
    // A key drawn twice overwrites its earlier value, so fewer than the drawn number of metas may
    // remain.
    for (size_t i = 0; i < metas; ++i) fm.metas[text(3)] = coin() ? text(4) : "rolling:+3d";
    if (coin()) fm.workspace_id = text(3);
    if (coin()) fm.created_at = "2025-03-05T14:07:09.123456+00:00";
    fm.updated = coin() ? "2025-03-05T14:07:09+00:00" : text(3);
    size_t extra = below(4);
    // Names that have a field of their own. An extra entry under one of them would put the same
    // key into the front matter twice.
    static const std::set<std::string> kKnown = {"id",           "title",      "tags",   "metas",
                                                 "workspace_id", "created_at", "updated"};
    for (size_t i = 0; i < extra; ++i) {
      std::string k = text(3);
      if (!kKnown.contains(k)) fm.extra[k] = value(0);
    }
    n.body = body();
    return n;
  }

 private:
  std::mt19937 rng_;
};

TEST(NoteRoundTrip, GeneratedNotesReadBackUnchanged) {
  for (uint32_t seed = 1; seed <= 3000; ++seed) {
    Gen gen(seed);
    Note n = gen.note();
    NoteFrontmatter expected = n.frontmatter;
    // A note without tags reads back with the labels found in its title, so the expectation has to
    // add them. The last check below also requires that such a note, now with tags filled in,
    // serializes to the same text as before.
    if (expected.tags.empty()) expected.tags = tags::extract_hashtag_labels(expected.title);

    std::string text = n.serialize();
    auto back = Note::parse(text, "notes/x.md");
    ASSERT_TRUE(back) << "seed " << seed << ": " << back.error().display() << "\n" << text;
    EXPECT_EQ(back->body, n.body) << "seed " << seed;
    EXPECT_EQ(back->frontmatter, expected) << "seed " << seed << "\n" << text;
    EXPECT_EQ(back->serialize(), text) << "seed " << seed;
    // The EXPECT checks let the loop go on, so this stops at the first failing seed instead of
    // printing output for thousands.
    if (::testing::Test::HasFailure()) return;
  }
}

TEST(NoteRoundTrip, ThroughFiles) {
  testing::TempDir dir;
  for (uint32_t seed = 1; seed <= 100; ++seed) {
    // The smallest seed here is 7919, beyond the 3000 used above, so these notes come from other
    // seeds.
    Gen gen(seed * 7919);
    Note n = gen.note();
    // Named after the loop's seed, because the generated id may be empty or unfit for a file name.
    n.path = dir / ("n" + std::to_string(seed) + ".md");
    ASSERT_TRUE(n.write());
    auto back = Note::read(n.path);
    ASSERT_TRUE(back) << "seed " << seed << ": " << back.error().display();
    EXPECT_EQ(back->body, n.body);
    EXPECT_EQ(back->serialize(), n.serialize());
  }
}

// Keys near the readers' 1024-character limit on implicit keys, made of characters
// whose written form is longer than they are (escapes) or shorter (multi-byte text).
TEST(NoteRoundTrip, LongKeysReadBackUnchanged) {
  // In double-quoted form 900 quote characters take 1802 characters, past the limit although the
  // key itself is below it. In the multi-byte alphabet a character takes two to four bytes in
  // UTF-8, so counting bytes would overstate the length.
  const std::vector<std::string> alphabets[] = {
      {"\""},
      {"\\"},
      {"\x01", "\x1f", "\t", "\r"},
      {"\u00e9", "\u65e5", "\U0001F642"},
      {"\"", "\\", "\x02", "\u00e9", "a", " ", ":", "#"},
  };
  Value nested;
  nested.kind = Value::Kind::Mapping;
  nested.entries.emplace_back("inner", Value::string("v"));
  Value seq;
  seq.kind = Value::Kind::Sequence;
  seq.items.push_back(Value::string("one"));
  seq.items.push_back(Value::scalar(Value::Kind::Int, "2"));
  // One value of each shape: plain text, text with line breaks, mapping, sequence and null. What
  // follows a long key differs between them.
  const Value values[] = {Value::string("plain"), Value::string("two\nlines\n"), nested, seq,
                          Value::scalar(Value::Kind::Null, "null")};
  // One engine runs through all the loops, so changing an alphabet or a length also changes the
  // keys drawn after it.
  std::mt19937 rng(5);
  for (const auto& alphabet : alphabets) {
    // Two lengths below the limit, the limit itself, and two above it.
    for (size_t length : {900u, 1000u, 1024u, 1100u, 1200u}) {
      std::string key;
      // Lengths count characters: a key of this many characters drawn from the alphabet.
      for (size_t i = 0; i < length; ++i) key += alphabet[rng() % alphabet.size()];
      for (const Value& value : values) {
        Note n;
        n.frontmatter.id = "long-key";
        n.frontmatter.title = "Long key";
        n.frontmatter.updated = "u";
        // The same key goes in three places: inside metas, at the top level, and one level down in
        // "holder".
        n.frontmatter.metas[key] = "meta value";
        n.frontmatter.extra[key] = value;
        Value holder;
        holder.kind = Value::Kind::Mapping;
        holder.entries.emplace_back(key, value);
        n.frontmatter.extra["holder"] = holder;
        // No adjustment for tags is needed here: the title holds no hashtag, so the empty tag list
        // reads back empty.
        NoteFrontmatter expected = n.frontmatter;
        std::string text = n.serialize();
        auto back = Note::parse(text, "notes/x.md");
        ASSERT_TRUE(back) << "length " << length << ": " << back.error().display();
        EXPECT_EQ(back->frontmatter, expected) << "length " << length;
        EXPECT_EQ(back->serialize(), text);
      }
    }
  }
}

// Hand-written files in other styles settle after one rewrite.
TEST(NoteRoundTrip, ForeignStylesAreStableAfterOneRewrite) {
  const std::string files[] = {
      "---\nid: 'a'\ntitle: >\n  folded\n  text\ntags: [x, \"y z\"]\nmetas: {k: 1, j: 'two'}\nupdated: u\n"
      "list:\n  - {a: 1}\n  - [1, [2]]\n---\nbody",
      "---\r\nid: a\r\ntitle: |\r\n  two\r\n  lines\r\nupdated: u\r\nz: ~\r\n---\r\nbody\r\n",
      "---\nid: a\ntitle: \"esc \\t \\u263A \\x41\"\nupdated: !!str 2025\nn: !!int 5\nf: !!float 1\n---\n",
      "---\n\"id\": a\ntitle: t\nupdated: u\n? complex\n: value\nempty:\nseq:\n- \n- ''\n---\n",
  };
  for (const std::string& file : files) {
    auto first = Note::parse(file, "notes/f.md");
    ASSERT_TRUE(first) << first.error().display() << "\n" << file;
    // This text may differ from the hand-written file, which is never compared with it. Only the
    // second pass must reproduce front matter and text exactly.
    std::string once = first->serialize();
    auto second = Note::parse(once, "notes/f.md");
    ASSERT_TRUE(second) << second.error().display() << "\n" << once;
    EXPECT_EQ(second->frontmatter, first->frontmatter) << once;
    EXPECT_EQ(second->serialize(), once);
  }
}

}  // namespace
}  // namespace brimel
