// Note file format: parsing, defaults, writing, and hostile front matter.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "brimel-core/note.hpp"
#include "brimel-core/tests/test_util.hpp"

namespace brimel {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::TempDir;

// Every default timestamp comes from this clock, so the tests can compare created_at and updated
// as exact text.
const vs::time::FixedClock kClock(vs::time::Instant(std::chrono::seconds(1741183629)));  // 2025-03-05T14:07:09Z

// For texts that must parse. A failure is recorded with its message and an empty Note returned, so
// the caller's checks still run. The path matters because default ids and titles are derived from
// it.
Note parse_ok(std::string_view text, const std::filesystem::path& path = "notes/x.md") {
  auto note = Note::parse(text, path, kClock);
  EXPECT_TRUE(note.has_value()) << (note ? "" : note.error().display());
  return note ? *note : Note{};
}

// Counterpart of parse_ok: returns the displayed error, or an empty string if the text parsed
// after all, which then fails the caller's comparison too.
std::string parse_error(std::string_view text) {
  auto note = Note::parse(text, "notes/x.md", kClock);
  EXPECT_FALSE(note.has_value()) << "parsed: " << text;
  return note ? "" : note.error().display();
}

TEST(NoteParse, ReadsTheSevenKeysAndKeepsTheBodyByteForByte) {
  Note n = parse_ok(
      "---\nid: n1\ntitle: Budget plan\ntags:\n- work\n- urgent\nmetas:\n  status: open\n  due: rolling:today\n"
      "workspace_id: w1\ncreated_at: 2025-03-01T10:00:00+00:00\nupdated: 2025-03-02T10:00:00.123+00:00\n---\n"
      "\n# Heading\n\ntext  \n");
  EXPECT_EQ(n.frontmatter.id, "n1");
  EXPECT_EQ(n.frontmatter.title, "Budget plan");
  EXPECT_EQ(n.frontmatter.tags, (std::vector<std::string>{"work", "urgent"}));
  EXPECT_EQ(n.frontmatter.metas, (std::map<std::string, std::string>{{"due", "rolling:today"}, {"status", "open"}}));
  EXPECT_EQ(n.frontmatter.workspace_id, "w1");
  EXPECT_EQ(n.frontmatter.created_at, "2025-03-01T10:00:00+00:00");
  EXPECT_EQ(n.frontmatter.updated, "2025-03-02T10:00:00.123+00:00");
  // The body starts right after the newline of the closing fence, so the blank first line and the
  // two trailing spaces both belong to it.
  EXPECT_EQ(n.body, "\n# Heading\n\ntext  \n");
  EXPECT_EQ(n.path, "notes/x.md");
}

TEST(NoteParse, CrLfFileReadsLikeTheLfFile) {
  std::string lf = "---\nid: a\ntitle: T\nupdated: u\n---\nline one\nline two\n";
  std::string crlf = "---\r\nid: a\r\ntitle: T\r\nupdated: u\r\n---\r\nline one\r\nline two\r\n";
  Note a = parse_ok(lf);
  Note b = parse_ok(crlf);
  EXPECT_EQ(a.frontmatter, b.frontmatter);
  // Line ends are normalised for the front matter only; the body keeps its \r\n so that saving a
  // note does not rewrite the user's text.
  EXPECT_EQ(b.body, "line one\r\nline two\r\n");
}

TEST(NoteParse, FenceRules) {
  struct Case {
    const char* name;
    std::string text;
    bool has_frontmatter;
    std::string body;
  };
  // An opening fence is exactly three hyphens and a line end; otherwise the whole text is body. In
  // the skipped-fences case "  ---" is indented and "---x: 1" carries more text, so the front
  // matter runs on to the bare "---" and the body is just "body".
  const Case cases[] = {
      {"plain markdown", "# Hi\n", false, "# Hi\n"},
      {"leading blank lines kept without front matter", "\n\n# Hi", false, "\n\n# Hi"},
      {"four hyphens is no opening", "----\nid: a\n", false, "----\nid: a\n"},
      {"hyphens and a space is no opening", "--- \nid: a\n", false, "--- \nid: a\n"},
      {"too short", "---", false, "---"},
      {"white space before the opening fence", "  \n---\nid: a\ntitle: t\nupdated: u\n---\nbody", true, "body"},
      {"closing fence ends the text", "---\nid: a\ntitle: t\nupdated: u\n---", true, ""},
      {"crlf closing fence", "---\nid: a\ntitle: t\nupdated: u\n---\r\nbody", true, "body"},
      {"indented or trailing text fences are skipped",
       "---\nid: a\ntitle: \"x --- y\"\nupdated: u\nz: |\n  ---\n---x: 1\n---\nbody", true, "body"},
      {"body keeps later fences", "---\nid: a\ntitle: t\nupdated: u\n---\n---\nmore\n", true, "---\nmore\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Note n = parse_ok(c.text, "notes/Hello.md");
    EXPECT_EQ(n.body, c.body);
    if (c.has_frontmatter) {
      EXPECT_EQ(n.frontmatter.id, "a");
    } else {
      // Without front matter the id is derived from the path and the title from the file name, so
      // plain Markdown files load without an error.
      EXPECT_THAT(n.frontmatter.id, StartsWith("md_"));
      EXPECT_EQ(n.frontmatter.title, "Hello");
    }
  }
}

TEST(NoteParse, UnclosedFrontMatterFails) {
  // Once an opening fence line is found, a missing closing fence is an error; the text is not
  // treated as a plain body. A lone "---" with no line end, as in the test above, never opens
  // front matter.
  EXPECT_EQ(parse_error("---\nid: a\ntitle: t\n"), "unclosed frontmatter");
  // A horizontal rule at the top with no later fence line.
  EXPECT_EQ(parse_error("---\nSome text\n\nMore text ---\n----\n---x\n"), "unclosed frontmatter");
  // "---" followed by "\r" alone is not a fence.
  EXPECT_EQ(parse_error("---\nid: a\n---\r"), "unclosed frontmatter");
}

TEST(NoteParse, BlankFrontMatterTakesDefaults) {
  // Only white space between the fences means no keys were given, so every default applies. As
  // soon as there is real content, id, title and updated are required, and a block holding just a
  // comment is an error.
  for (std::string text : {"---\n---\nbody #nottag", "---\n  \n\n   \n---\nbody #nottag"}) {
    Note n = parse_ok(text, "notes/Plan #ops.md");
    EXPECT_EQ(n.frontmatter.title, "Plan #ops");
    EXPECT_EQ(n.frontmatter.tags, std::vector<std::string>{"ops"});  // from the title, never the body
    EXPECT_EQ(n.frontmatter.id, default_note_id_for_path("notes/Plan #ops.md"));
    EXPECT_EQ(n.frontmatter.created_at, "2025-03-05T14:07:09+00:00");
    EXPECT_EQ(n.frontmatter.updated, "2025-03-05T14:07:09+00:00");
    EXPECT_TRUE(n.frontmatter.metas.empty());
    EXPECT_FALSE(n.frontmatter.workspace_id);
    EXPECT_EQ(n.body, "body #nottag");
  }
}

TEST(NoteParse, DefaultIdHashesThePathTextAsPassed) {
  // FNV-1a 64 of "a" (standard offset basis and prime), so other programs agree on ids.
  EXPECT_EQ(default_note_id_for_path("a"), "md_af63dc4c8601ec8c");
  // Backslashes count as slashes, so a note gets the same id whichever separator the path was
  // written with.
  EXPECT_EQ(default_note_id_for_path("notes\\x.md"), default_note_id_for_path("notes/x.md"));
  // The path is not made relative or absolute first. Callers have to pass the same form each time,
  // or the same file gets a different id.
  EXPECT_NE(default_note_id_for_path("notes/x.md"), default_note_id_for_path("/vault/notes/x.md"));
  EXPECT_EQ(default_note_id_for_path("notes/x.md"), default_note_id_for_path("notes/x.md"));
  // The length tells the two kinds apart: a path id is "md_" plus 16 hex digits, 19 characters,
  // while the generated id has 24.
  EXPECT_EQ(parse_ok("text", "").frontmatter.id.size(), 24u);  // no path: a fresh CUID2
}

TEST(NoteParse, DefaultTitleFromTheFileStem) {
  // Only the last extension is dropped, and a leading dot does not start one, so "a.b.md" gives
  // "a.b" and ".hidden" stays whole. Stems are trimmed; a blank stem, a path without a file name,
  // or bytes that are not UTF-8 give "Untitled".
  const std::pair<const char*, const char*> cases[] = {
      {"notes/Hello.md", "Hello"}, {"notes/a.b.md", "a.b"},      {"notes/.hidden", ".hidden"},
      {"notes/  x  .md", "x"},     {"notes/   .md", "Untitled"}, {"", "Untitled"},
      {"notes/", "Untitled"},      {"notes/..", "Untitled"},     {"notes/\xff\xfe.md", "Untitled"},
  };
  for (const auto& [path, title] : cases) EXPECT_EQ(default_note_title_for_path(path), title) << path;
}

TEST(NoteParse, ScalarTextsAreKeptAsWritten) {
  // None of these values may pass through a number, boolean or null type: "1.50" would lose its
  // zero, "007" would become 7, and "~" would make a required key look missing.
  Note n = parse_ok("---\nid: 3\ntitle: true\nupdated: ~\ntags:\n- 1.50\n- \n- null\nmetas:\n  n: 007\n---\n");
  EXPECT_EQ(n.frontmatter.id, "3");
  EXPECT_EQ(n.frontmatter.title, "true");
  EXPECT_EQ(n.frontmatter.updated, "~");
  EXPECT_EQ(n.frontmatter.tags, (std::vector<std::string>{"1.50", "", "null"}));
  EXPECT_EQ(n.frontmatter.metas.at("n"), "007");
  // A key with no value is present with empty text, which differs from the missing-field error for
  // a key that is not there.
  Note empty = parse_ok("---\nid:\ntitle: ''\nupdated: x\n---\n");
  EXPECT_EQ(empty.frontmatter.id, "");
  EXPECT_EQ(empty.frontmatter.title, "");
}

TEST(NoteParse, NullOptionalKeysAreAbsent) {
  // For the optional keys every YAML spelling of null means absent. In the last entry the tag
  // decides, whatever text follows it.
  for (std::string v : {"", "~", "null", "Null", "NULL", "!!null something"}) {
    Note n = parse_ok("---\nid: a\ntitle: t\nupdated: u\nworkspace_id: " + v + "\ncreated_at: " + v + "\n---\n");
    EXPECT_FALSE(n.frontmatter.workspace_id) << v;
    EXPECT_FALSE(n.frontmatter.created_at) << v;
  }
  // Quotes make it a string, so a workspace can really be called null.
  Note quoted = parse_ok("---\nid: a\ntitle: t\nupdated: u\nworkspace_id: 'null'\n---\n");
  EXPECT_EQ(quoted.frontmatter.workspace_id, "null");
}

TEST(NoteParse, BadFrontMatterIsAYamlError) {
  // The fence rule and YAML disagree on "--- " with a trailing space: it does not close the front
  // matter, but YAML reads it as the start of a second document, hence the more-than-one error.
  // Entries with the bare prefix "YAML error: " leave the rest of the wording open.
  const std::pair<std::string, std::string> cases[] = {
      {"---\ntitle: t\nupdated: u\n---\n", "YAML error: missing field `id`"},
      {"---\nid: a\nupdated: u\n---\n", "YAML error: missing field `title`"},
      {"---\nid: a\ntitle: t\n---\n", "YAML error: missing field `updated`"},
      {"---\nid: a\ntitle: t\ntitle: u\nupdated: u\n---\n", "YAML error: duplicate field `title`"},
      {"---\nid: a\ntitle: [x]\nupdated: u\n---\n", "YAML error: invalid type for `title`"},
      {"---\nid: a\ntitle: t\nupdated: u\ntags: work\n---\n", "YAML error: invalid type for `tags`"},
      {"---\nid: a\ntitle: t\nupdated: u\ntags:\n- [x]\n---\n", "YAML error: invalid type for `tags`"},
      {"---\nid: a\ntitle: t\nupdated: u\nmetas:\n  k: [1, 2]\n---\n", "YAML error: invalid type for `metas`"},
      {"---\nid: a\ntitle: t\nupdated: u\nmetas: x\n---\n", "YAML error: invalid type for `metas`"},
      {"---\nid: a\ntitle: t\nupdated: u\nworkspace_id: {a: 1}\n---\n", "YAML error: invalid type for `workspace_id`"},
      {"---\n- a\n- b\n---\n", "YAML error: front matter must be a mapping"},
      {"---\njust text\n---\n", "YAML error: front matter must be a mapping"},
      {"---\n# only a comment\n---\n", "YAML error: front matter holds no YAML document"},
      {"---\nid: a\ntitle: t\nupdated: u\n...\n--- \nid: b\n---\n", "YAML error: front matter holds more than one"},
      {"---\nid: a\ntitle: t\nupdated: u\n...\nid: b\n---\n", "YAML error: "},
      {"---\nid: a\ntitle: \"unterminated\nupdated: u\n---\n", "YAML error: "},
      {"---\nid: a\n  title: t\n---\n", "YAML error: "},
      {"---\n? [a, b]\n: v\nid: a\ntitle: t\nupdated: u\n---\n", "YAML error: a mapping key must be a scalar"},
      {"---\nid: *nope\ntitle: t\nupdated: u\n---\n", "YAML error: unknown anchor"},
  };
  for (const auto& [text, prefix] : cases) EXPECT_THAT(parse_error(text), StartsWith(prefix)) << text;
}

TEST(NoteParse, OtherKeysAreCollected) {
  Note n = parse_ok(
      "---\n1: one\nid: a\nzeta: text\ntitle: t\nalpha:\n  nested: [1, two]\n  deep: {x: y}\nupdated: u\n"
      "zeta: later\n---\n");
  // The three are "1", zeta and alpha; a key that is a number is stored by its text.
  ASSERT_EQ(n.frontmatter.extra.size(), 3u);
  EXPECT_EQ(n.frontmatter.extra.at("1").text, "one");
  // For keys outside the known seven the last value wins, whereas a repeated title is an error.
  EXPECT_EQ(n.frontmatter.extra.at("zeta").text, "later");
  const yaml::Value& alpha = n.frontmatter.extra.at("alpha");
  ASSERT_EQ(alpha.kind, yaml::Value::Kind::Mapping);
  EXPECT_EQ(alpha.entries[0].first, "nested");
  // Other keys keep their YAML types, unlike metas, which become text. That lets a number here be
  // written back as a number.
  EXPECT_EQ(alpha.entries[0].second.items[0].kind, yaml::Value::Kind::Int);
  EXPECT_EQ(alpha.entries[0].second.items[1].kind, yaml::Value::Kind::String);
}

TEST(NoteParse, TagsComeFromTheTitleWhenEmpty) {
  Note n = parse_ok("---\nid: a\ntitle: 'Plan #Work #work #q3'\ntags: []\nupdated: u\n---\n");
  // "#Work" and "#work" are one tag, and the first spelling is kept.
  EXPECT_EQ(n.frontmatter.tags, (std::vector<std::string>{"Work", "q3"}));
  // A single given tag is enough to stop the title from being searched.
  Note kept = parse_ok("---\nid: a\ntitle: 'Plan #Work'\ntags: [mine]\nupdated: u\n---\n");
  EXPECT_EQ(kept.frontmatter.tags, std::vector<std::string>{"mine"});
}

TEST(NoteWrite, SerializesKeysInTheirOrder) {
  Note n = parse_ok(
      "---\nzz: 1\nupdated: u1\nmetas:\n  b: '2'\n  a: x\naa: {k: v}\ntitle: Title\nid: n1\n# comment\n---\nbody\n");
  std::string text = n.serialize();
  // Known keys come first in a fixed order, then the others sorted by name, so aa precedes zz
  // whatever the input order. The YAML comment is not kept and the flow mapping becomes a block.
  // The number in zz stays bare, while the metas text "2" needs quotes.
  EXPECT_EQ(text,
            "---\nid: n1\ntitle: Title\ntags: []\nmetas:\n  a: x\n  b: \"2\"\nupdated: u1\naa:\n  k: v\nzz: 1\n---\n"
            "body\n");
}

TEST(NoteWrite, MissingOptionalKeysStayOut) {
  Note n = parse_ok("---\nid: a\ntitle: t\nupdated: u\n---\nb");
  std::string text = n.serialize();
  EXPECT_EQ(text.find("workspace_id"), std::string::npos);
  EXPECT_EQ(text.find("created_at"), std::string::npos);
  // Empty metas are still written, as are empty tags; only the optional keys disappear.
  EXPECT_THAT(text, HasSubstr("metas: {}\n"));
}

TEST(NoteWrite, NumbersInMetasComeBackQuoted) {
  Note n = parse_ok("---\nid: a\ntitle: t\nupdated: u\nmetas:\n  estimate: 3\n---\n");
  EXPECT_EQ(n.frontmatter.metas.at("estimate"), "3");
  // The value is held as text, and a bare 3 would be read as a number by other YAML readers.
  EXPECT_THAT(n.serialize(), HasSubstr("  estimate: \"3\"\n"));
}

TEST(NoteWrite, EmptyTagsAreFilledFromTheTitleOnWriting) {
  Note n;
  n.frontmatter.id = "a";
  n.frontmatter.title = "Plan #ops #Team";
  n.frontmatter.updated = "u";
  EXPECT_THAT(n.serialize(), HasSubstr("tags:\n- ops\n- Team\n"));
  EXPECT_TRUE(n.frontmatter.tags.empty());  // serialize leaves the note alone
  n.frontmatter.tags = {"x"};
  // metas follows directly after the one tag, which shows that the title's tags were not added to
  // it.
  EXPECT_THAT(n.serialize(), HasSubstr("tags:\n- x\nmetas"));
}

TEST(NoteWrite, NewNote) {
  Note n = Note::new_note("Plan #ops", "", kClock);
  EXPECT_EQ(n.frontmatter.id.size(), 24u);
  EXPECT_EQ(n.frontmatter.tags, std::vector<std::string>{"ops"});
  EXPECT_EQ(n.body, "");
  // A new note has no path until the caller sets one, so writing it must fail rather than pick a
  // place.
  EXPECT_TRUE(n.path.empty());
  EXPECT_EQ(n.frontmatter.created_at, n.frontmatter.updated);
  EXPECT_EQ(n.frontmatter.updated, "2025-03-05T14:07:09+00:00");
  auto written = n.write();
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().display(), "note path not set");
}

TEST(NoteWrite, WritesThroughARenameAndCreatesFolders) {
  TempDir dir;
  Note n = Note::new_note("T", "body\n", kClock);
  // Neither a nor a/b exists yet, so write has to create both.
  n.path = dir / "a/b/n.md";
  ASSERT_TRUE(n.write());
  auto back = Note::read(n.path, kClock);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->frontmatter, n.frontmatter);
  // No temporary file is left beside it.
  size_t files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir / "a/b")) {
    (void)e;
    ++files;
  }
  EXPECT_EQ(files, 1u);
  // A file replaced keeps its mode.
  ::chmod(n.path.c_str(), 0600);
  n.body = "new";
  ASSERT_TRUE(n.write());
  struct stat st {};
  ASSERT_EQ(::stat(n.path.c_str(), &st), 0);
  // The mask drops the file type bits, which st_mode holds as well.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(NoteWrite, RefusesBodiesThatAreNotUtf8) {
  TempDir dir;
  // The byte 0xFF cannot occur in UTF-8.
  Note n = Note::new_note("T", "bad \xff byte", kClock);
  n.path = dir / "n.md";
  auto written = n.write();
  ASSERT_FALSE(written);
  // The refusal has to leave nothing behind, not even an empty file.
  EXPECT_FALSE(std::filesystem::exists(n.path));
}

TEST(NoteRead, FileErrors) {
  TempDir dir;
  auto missing = Note::read(dir / "none.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), BrimelError::Kind::Io);
  // The system error number is kept, so callers can tell a missing file from other IO errors.
  EXPECT_EQ(missing.error().sys_errno(), ENOENT);
  EXPECT_THAT(missing.error().display(), StartsWith("IO error: "));

  testing::write_text(dir / "bad.md", "---\nid: a\ntitle: \xff\nupdated: u\n---\n");
  auto bad = Note::read(dir / "bad.md");
  ASSERT_FALSE(bad);
  // Bytes that are not UTF-8 are an IO error when they come from a file. Passed straight to
  // Note::parse, such bytes in the front matter give a YAML error instead.
  EXPECT_EQ(bad.error().kind(), BrimelError::Kind::Io);

  std::filesystem::create_directories(dir / "folder.md");
  auto folder = Note::read(dir / "folder.md");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind(), BrimelError::Kind::Io);
}

// Files that users, other programs or an attacker might put in a vault: each gives an
// error or a safe default, never a crash or a runaway.
TEST(NoteParse, HostileFiles) {
  // 5000 open brackets: a parser that recursed without a limit could run out of stack here.
  std::string deep_seq = "---\nid: a\ntitle: t\nupdated: u\nx: " + std::string(5000, '[') + "\n---\n";
  std::string deep_map = "---\nid: a\ntitle: t\nupdated: u\nx:\n";
  // Builds 99 nested mappings, each line two spaces deeper than the one before.
  for (int i = 1; i < 100; ++i) deep_map += std::string(static_cast<size_t>(i) * 2, ' ') + "k:\n";
  deep_map += "---\n";
  // Each list repeats the one before it ten times. The list a holds 10 items, b expands to 100,
  // and k, the eleventh, to 10^11, all from a short text. The limit must therefore stop the
  // expansion itself, not check the file size.
  std::string laughs = "---\nid: a\ntitle: t\nupdated: u\na: &a [x, x, x, x, x, x, x, x, x, x]\n";
  char prev = 'a';
  for (char c = 'b'; c <= 'k'; ++c) {
    laughs += std::string(1, c) + ": &" + c + " [";
    for (int i = 0; i < 10; ++i) laughs += std::string(i ? ", *" : "*") + prev;
    laughs += "]\n";
    prev = c;
  }
  laughs += "---\n";
  // Few nodes, but every alias repeats 20 KB of text.
  std::string long_text = "---\nid: a\ntitle: t\nupdated: u\nbig: &big " + std::string(20000, 'x') + "\nmany: [";
  // 60 aliases of 20,000 bytes make 1,200,000 bytes, over the limit of 1,048,576. The text below
  // uses 50, which makes 1,000,000 and has to pass.
  for (int i = 0; i < 60; ++i) long_text += i ? ", *big" : "*big";
  long_text += "]\n---\n";
  std::string under_limit = "---\nid: a\ntitle: t\nupdated: u\nbig: &big " + std::string(20000, 'x') + "\nmany: [";
  for (int i = 0; i < 50; ++i) under_limit += i ? ", *big" : "*big";
  under_limit += "]\n---\n";
  using namespace std::string_literals;
  // The s suffix keeps the length of the literal. Built from a plain C string, the text would end
  // at the NUL and the case would test something else.
  std::string with_nul = "---\nid: a\ntitle: t\0x\nupdated: u\n---\n"s;
  std::string nul_in_body = "---\nid: a\ntitle: t\nupdated: u\n---\nbody\0rest"s;

  struct Case {
    const char* name;
    std::string text;
    bool ok;
    std::string error_prefix;
  };
  // A NUL is refused in the front matter but kept in the body, which is not parsed. A byte order
  // mark before the fence does not hide it, and "<<" is stored like other unknown keys instead of
  // being merged.
  const Case cases[] = {
      {"broken yaml", "---\nid: a\ntitle: [unclosed\nupdated: u\n---\n", false, "YAML error: "},
      {"tab indentation", "---\nid: a\n\ttitle: t\n---\n", false, "YAML error: "},
      {"horizontal rule first", "---\n\nText after a rule.\n", false, "unclosed frontmatter"},
      {"deep flow nesting", deep_seq, false, "YAML error: "},
      {"deep block nesting", deep_map, false, "YAML error: nesting deeper"},
      {"alias bomb", laughs, false, "YAML error: document has more than"},
      {"alias text bomb", long_text, false, "YAML error: aliases expand to more than 1048576 bytes"},
      {"aliases under the text limit", under_limit, true, ""},
      {"NUL in front matter", with_nul, false, "YAML error: "},
      {"NUL in body", nul_in_body, true, ""},
      {"bom before fence", "\xEF\xBB\xBF---\nid: a\ntitle: t\nupdated: u\n---\n", true, ""},
      {"invalid utf-8 in yaml", "---\nid: a\ntitle: \xC3\x28\nupdated: u\n---\n", false, "YAML error: "},
      {"anchors and merge keys are plain data", "---\nid: &i a\ntitle: *i\nupdated: u\n<<: {x: 1}\n---\n", true, ""},
      {"custom tags", "---\nid: !custom a\ntitle: !!str 5\nupdated: !!binary aGk=\n---\n", true, ""},
      {"directive without a document", "---\n%YAML 1.1\n---\nid: a\n", false, "YAML error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto note = Note::parse(c.text, "notes/h.md", kClock);
    EXPECT_EQ(note.has_value(), c.ok) << (note ? "" : note.error().display());
    // The prefix is compared only when an error was expected and occurred; a wrong outcome has
    // already been reported above.
    if (!note && !c.ok) {
      EXPECT_THAT(note.error().display(), StartsWith(c.error_prefix));
    }
  }
  // An alias may stand for a required key: the title takes the text anchored at the id.
  Note alias = parse_ok("---\nid: &i a\ntitle: *i\nupdated: u\n---\n");
  EXPECT_EQ(alias.frontmatter.title, "a");
}

TEST(NoteParse, FiftyMegabyteBody) {
  std::string text = "---\nid: big\ntitle: Big\nupdated: u\n---\n";
  std::string body(50u << 20, 'x');
  // Newlines overwrite existing characters, so the body keeps its 52,428,800 bytes but is not one
  // huge line.
  for (size_t i = 1000; i < body.size(); i += 1000) body[i] = '\n';
  text += body;
  Note n = parse_ok(text);
  EXPECT_EQ(n.body.size(), body.size());
  // EXPECT_TRUE on a bool keeps a failure message short; an EXPECT_EQ on the strings would print
  // megabytes.
  EXPECT_TRUE(n.serialize().ends_with("---\n" + body));
}

}  // namespace
}  // namespace brimel
