// The note upsert in a vault folder and in the embedded notes table.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "brimel-core/tags.hpp"
#include "brimel-core/upsert.hpp"
#include "brimel-core/vault.hpp"
#include "testing/temp_db.hpp"

namespace brimel {
namespace {

namespace fs = std::filesystem;

// Runs upsert_note against a new vault for each test. Members are destroyed in reverse order, so
// the vault goes before the folder it lives in.
class VaultUpsert : public ::testing::Test {
 protected:
  void SetUp() override {
    auto v = Vault::create(dir.dir() / "vault");
    ASSERT_TRUE(v) << v.error().display();
    // The vault sits in an optional because it can only be made here, after the assertion above
    // has ruled out an error.
    vault.emplace(std::move(*v));
  }
  UpsertNoteResult upsert(UpsertNoteInput in) {
    auto r = upsert_note(*vault, std::move(in));
    EXPECT_TRUE(r) << r.error().display();
    // A failed upsert is recorded as a test failure and gives a default result, so the calling
    // test goes on without reading a value that isn't there.
    return r ? *r : UpsertNoteResult{};
  }
  Note read(const std::string& id) {
    auto n = vault->read_note(id);
    EXPECT_TRUE(n) << n.error().display();
    return n ? *n : Note{};
  }
  vs::testing::TempDb dir{vs::testing::TempDb::NoSchema{}};
  std::optional<Vault> vault;
};

TEST_F(VaultUpsert, NewNoteWithoutIdTakesTheTitlesLabels) {
  // The title is trimmed but keeps its hash words. Both labels name the same tag when case is
  // ignored, and the first spelling wins, which leaves the single tag "Ops".
  auto r = upsert({.title = " Plan #Ops #ops ", .body = " body "});
  EXPECT_TRUE(r.created);
  EXPECT_EQ(r.id.size(), 24u);
  EXPECT_EQ(r.title, "Plan #Ops #ops");
  Note n = read(r.id);
  EXPECT_EQ(n.frontmatter.tags, std::vector<std::string>{"Ops"});
  EXPECT_EQ(n.body, "body");
  EXPECT_EQ(n.frontmatter.updated, r.updated_at);

  // An id of spaces counts as no id, so a 24-character one is generated.
  auto blank = upsert({.title = "T", .body = "B", .id = "   "});
  EXPECT_TRUE(blank.created);
  EXPECT_EQ(blank.id.size(), 24u);
}

TEST_F(VaultUpsert, UpdateMergesTagsKeepsCreationAndReplacesMapsOnlyWhenGiven) {
  auto first = upsert({.title = "Note #ops", .body = "one", .workspace_id = "w1", .metas = {{"ticket", "SOR-1"}}});
  Note before = read(first.id);

  // The second title brings OPS and new. OPS matches the stored ops when case is ignored, so the
  // merge gives ops, new in that order. The blank workspace id and the absent metas both count as
  // not given and leave the stored values alone.
  auto second = upsert({.title = "Note #OPS #new", .body = "two", .id = first.id, .workspace_id = "  "});
  EXPECT_FALSE(second.created);
  Note n = read(first.id);
  EXPECT_EQ(n.frontmatter.tags, (std::vector<std::string>{"ops", "new"}));
  EXPECT_EQ(n.frontmatter.created_at, before.frontmatter.created_at);
  EXPECT_EQ(n.frontmatter.metas, (std::map<std::string, std::string>{{"ticket", "SOR-1"}}));
  EXPECT_EQ(n.frontmatter.workspace_id, "w1");
  EXPECT_EQ(n.body, "two");

  // A map that is given replaces the stored one as a whole: ticket is gone afterwards, not joined
  // with area.
  upsert({.title = "Note", .body = "three", .id = first.id, .metas = {{"area", "db"}}});
  EXPECT_EQ(read(first.id).frontmatter.metas, (std::map<std::string, std::string>{{"area", "db"}}));
}

TEST_F(VaultUpsert, UnknownIdStartsANoteUnderThatId) {
  // The id is trimmed before it is looked up and before it names the new note.
  auto r = upsert({.title = "T", .body = "B", .id = " my-note "});
  EXPECT_TRUE(r.created);
  EXPECT_EQ(r.id, "my-note");
  EXPECT_EQ(read("my-note").frontmatter.title, "T");
}

TEST_F(VaultUpsert, RefusalsWriteNothing) {
  struct Case {
    UpsertNoteInput in;
    std::string error_prefix;
  };
  std::vector<Case> cases;
  cases.push_back({{.title = "  ", .body = "B"}, "title is required"});
  cases.push_back({{.title = "T", .body = " \n"}, "body is required"});
  cases.push_back({{.title = "T", .body = "B", .id = "a/b"}, "invalid note id: "});
  cases.push_back({{.title = "T", .body = "B", .id = ".."}, "invalid note id: "});
  for (auto& c : cases) {
    auto r = upsert_note(*vault, c.in);
    ASSERT_FALSE(r);
    // Searching backwards from position 0 can only match at the very start, so a result of 0 means
    // the message begins with the prefix.
    EXPECT_EQ(r.error().display().rfind(c.error_prefix, 0), 0u) << r.error().display();
  }
  EXPECT_TRUE(fs::is_empty(vault->notes_dir()));
}

TEST_F(VaultUpsert, UnreadableExistingFileFailsAndStaysAsItWas) {
  fs::path file = vault->notes_dir() / "broken.md";
  // The unclosed bracket makes the front matter invalid YAML. The note exists but can't be read,
  // and an upsert that took this for a missing note would write over the user's file.
  const std::string text = "---\nid: broken\ntitle: [oops\n---\nbody\n";
  { std::ofstream(file) << text; }
  auto r = upsert_note(*vault, {.title = "T", .body = "B", .id = "broken"});
  ASSERT_FALSE(r);
  EXPECT_FALSE(r.error().is_not_found());
  std::ifstream in(file);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), text);
}

TEST(NormalizeTags, TrimsStripsHashesAndDropsLaterDuplicates) {
  // "A" repeats "a" when case is ignored, "#  b" loses the hash and the spaces behind it, and "#"
  // and the blank entry end up empty and are dropped. Only leading hashes go, so "c#" stays.
  EXPECT_EQ(tags::normalize_tags({" #a ", "A", "#  b", "#", "   ", "c#"}), (std::vector<std::string>{"a", "b", "c#"}));
}

class EmbeddedUpsert : public ::testing::Test {
 protected:
  vs::testing::TempDb db;
  // Opened from db, which must therefore stay declared above it.
  vs::sqlite::Connection conn = db.open();
  std::string one(const std::string& sql) {
    auto r = conn.query_text(sql);
    EXPECT_TRUE(r) << r.error().message;
    // A failed query and one without a value both give "<null>", which then shows up in the
    // comparison of the caller.
    return r && *r ? **r : "<null>";
  }
};

TEST_F(EmbeddedUpsert, TitleTagsKeepCaseAndRepeats) {
  // Unlike the vault's tags, db and DB both stay. "##x##" gives x, a lone "#" gives nothing, "a#b"
  // is no tag because the hash is not at the start of the word, and "#c#d" keeps its inner hash.
  EXPECT_EQ(embedded::title_tags("Plan #db #DB ##x## # a#b #c#d"), (std::vector<std::string>{"db", "DB", "x", "c#d"}));
}

TEST_F(EmbeddedUpsert, InsertThenUpdateKeepsWhatIsNotGiven) {
  auto r = embedded::upsert_entry(conn, {.id = std::nullopt, .title = "T #a", .content = "C",
                                         .metas = std::map<std::string, std::string>{{"b", "2"}, {"a", "1"}},
                                         .workspace_id = "w1"});
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->id.size(), 24u);
  // Joining the columns lets one string check all three. The metas come out in key order, a before
  // b, although they were given the other way round.
  EXPECT_EQ(one("SELECT tags_json || metadata_json || workspace_id FROM brimel_entries"), R"(["a"]{"a":"1","b":"2"}w1)");

  // The padded id finds the same row. A title without labels empties the tags, so here they follow
  // the title and are not merged, while metadata and workspace are kept when not given.
  auto u = embedded::upsert_entry(conn, {.id = " " + r->id + " ", .title = "T2", .content = "C2"});
  ASSERT_TRUE(u) << u.error().message;
  EXPECT_EQ(u->id, r->id);
  EXPECT_EQ(one("SELECT title || tags_json || metadata_json || workspace_id FROM brimel_entries"),
            R"(T2[]{"a":"1","b":"2"}w1)");
}

TEST_F(EmbeddedUpsert, SoftDeletedIdIsRefused) {
  ASSERT_TRUE(embedded::upsert_entry(conn, {.id = "x", .title = "T", .content = "C"}));
  // The row stays in the table with its deletion mark, so the next upsert meets an existing id and
  // must neither revive nor change it.
  ASSERT_TRUE(conn.exec("UPDATE brimel_entries SET deleted_at = 'now'"));
  auto r = embedded::upsert_entry(conn, {.id = "x", .title = "T2", .content = "C2"});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, embedded::kPreviouslyDeleted);
  EXPECT_EQ(one("SELECT title FROM brimel_entries"), "T");
}

TEST_F(EmbeddedUpsert, LinkDerivationRunsInTheSameTransaction) {
  std::string seen;
  auto ok = embedded::upsert_entry(conn, {.id = "n1", .title = "T", .content = "C"},
                                   [&](vs::sqlite::Connection& c, const std::string& id,
                                       const std::optional<embedded::PreviousEntry>&) -> vs::Status {
                                     // Recording the id proves that the callback ran; the check
                                     // inside it would pass unnoticed if it were never called.
                                     seen = id;
                                     EXPECT_TRUE(c.in_transaction());
                                     return {};
                                   });
  ASSERT_TRUE(ok);
  EXPECT_EQ(seen, "n1");
  // A failing derivation undoes the write.
  auto failed = embedded::upsert_entry(conn, {.id = "n2", .title = "T", .content = "C"},
                                       [](vs::sqlite::Connection&, const std::string&,
                                          const std::optional<embedded::PreviousEntry>&) -> vs::Status {
                                         // By now the entry n2 has been written inside the
                                         // transaction. The error must reach the caller unchanged
                                         // and take that row with it.
                                         return vs::fail("links failed");
                                       });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "links failed");
  EXPECT_EQ(one("SELECT COUNT(*) FROM brimel_entries WHERE id = 'n2'"), "0");
}

}  // namespace
}  // namespace brimel
