// Notes kept in a vault folder: the folder rule, status, saves and deletes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "brimel-core/vault.hpp"
#include "desktop/brimel_vault.hpp"
#include "testing/other_layout_vault.hpp"
#include "testing/temp_db.hpp"

namespace {

namespace fs = std::filesystem;
using brimel_vault::BrimelVaultSettings;

// Exercises notes kept as files in a folder, through calls that take the settings each time, so
// the tests hold no open vault. The fixture only names the folder and does not create it; the
// first save does. From there the tests follow a vault through path resolution, a status query
// without side effects, saves, refused saves, deletes, tag hints and links. One test starts from
// an index built elsewhere and checks it after a search.
class VaultStore : public ::testing::Test {
 protected:
  vs::testing::TempDb db;  // only for a throwaway folder
  fs::path root = db.dir() / "v";
  // Mode first, then the folder; root must be declared above, as its value is read here.
  BrimelVaultSettings settings{"standalone", root.string()};
};

TEST(VaultFolder, TildeRules) {
  const char* old = std::getenv("HOME");
  // Copied before setenv, because the pointer from getenv may no longer be valid once the variable
  // changes.
  std::string saved = old ? old : "";
  setenv("HOME", "/home/user", 1);
  struct Case { std::optional<std::string> stored; std::string want; };
  // Only "~" alone or "~/" at the start stands for the home folder. Another user's "~bob" and a
  // relative path are kept as written, and a missing or blank path gives the default vault.
  for (const Case& c : std::vector<Case>{{std::nullopt, "/home/user/Vorn/vaults/default"},
                                          {"   ", "/home/user/Vorn/vaults/default"},
                                          {"~", "/home/user"},
                                          {"~/notes", "/home/user/notes"},
                                          {"~bob/notes", "~bob/notes"},
                                          {"rel/dir", "rel/dir"}}) {
    // An EXPECT, so that a failing row still reaches the line that restores HOME for the tests
    // that follow.
    EXPECT_EQ(brimel_vault::resolve_vault_path({"embedded", c.stored}), c.want) << c.stored.value_or("<none>");
  }
  if (old) setenv("HOME", saved.c_str(), 1); else unsetenv("HOME");
}

// A vault whose index another build made with the other full-text layout: the desktop
// program rebuilds the table when it opens the vault, and its notes are found.
TEST_F(VaultStore, IndexBuiltWithTheOtherLayoutIsRebuiltOnOpen) {
  vs_testing::make_vault_with_other_layout(root);
  // A fatal failure inside the helper returns only from the helper, so the test has to stop
  // itself.
  if (HasFatalFailure()) return;
  // The search comes first because it opens the vault and so triggers the rebuild that the layout
  // check below looks for. "timetab" is only the beginning of a word.
  auto hits = brimel_vault::search_vault(settings, "timetab", std::nullopt, std::nullopt);
  ASSERT_TRUE(hits) << hits.error().message;
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].title, "Harbour plan");
  auto conn = vs::sqlite::Connection::open((root / ".vorn-brimel" / "index.db").string(), vs::sqlite::kOpenReadWrite);
  ASSERT_TRUE(conn);
  auto layout = brimel::index::fts_layout(*conn);
  ASSERT_TRUE(layout);
  EXPECT_EQ(*layout, std::optional<brimel::FtsLayout>(brimel::kFtsLayout));
}

TEST_F(VaultStore, StatusCreatesNothing) {
  auto status = brimel_vault::vault_status(settings);
  ASSERT_TRUE(status);
  EXPECT_FALSE(status->exists);
  EXPECT_EQ(status->note_count, 0);
  // Checked after the status call: asking about a missing vault must not create its folder.
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(brimel_vault::to_json(*status).dump(),
            "{\"path\":\"" + root.string() + "\",\"exists\":false,\"noteCount\":0,\"vaultVersion\":null}");
  ASSERT_TRUE(brimel_vault::upsert_vault_entry(settings, std::nullopt, "T", "C", std::nullopt, std::nullopt, std::nullopt));
  status = brimel_vault::vault_status(settings);
  // The save created the vault on the way, so the same query now finds a folder, one note and a
  // version.
  EXPECT_TRUE(status->exists);
  EXPECT_EQ(status->note_count, 1);
  EXPECT_EQ(status->vault_version, 1);
}

TEST_F(VaultStore, SavesAndDeletes) {
  auto saved = brimel_vault::upsert_vault_entry(settings, std::string(" n1 "), " Plan #x ", " body ",
                                                std::string(R"({"ticket":"A-1"})"), std::string(" w1 "),
                                                std::nullopt);
  ASSERT_TRUE(saved) << saved.error().message;
  EXPECT_EQ(saved->id, "n1");
  EXPECT_EQ(saved->tags, std::vector<std::string>{"x"});
  EXPECT_EQ(saved->metadata_json, R"({"ticket":"A-1"})");
  EXPECT_EQ(saved->workspace_id, "w1");
  // An update without metadata or workspace clears them; the given tags are cleaned.
  auto again = brimel_vault::upsert_vault_entry(settings, std::string("n1"), "Plan", "body", std::string("[1]"),
                                                std::nullopt, std::vector<std::string>{" #a ", "##b", "#", ""});
  ASSERT_TRUE(again);
  // The metadata passed was the array [1]; it is not an object and comes back as none.
  EXPECT_EQ(again->metadata_json, std::nullopt);
  EXPECT_EQ(again->workspace_id, std::nullopt);
  // Signs and spaces are stripped and entries left empty are dropped, so four given tags become
  // two.
  EXPECT_EQ(again->tags, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(again->created_at, saved->created_at);

  // A file that cannot be parsed is never replaced by a save under its id.
  const fs::path broken = root / "notes" / "broken.md";
  { std::ofstream(broken) << "---\nid: broken\ntitle: [unclosed\n---\nkeep me\n"; }
  // The inner braces closed the stream, so the file is fully written by now. Its title opens a
  // bracket that is never closed, which makes the header unreadable.
  auto refused = brimel_vault::upsert_vault_entry(settings, std::string("broken"), "T", "C", std::nullopt,
                                                  std::nullopt, std::nullopt);
  EXPECT_FALSE(refused);
  std::ifstream in(broken);
  // The refusal alone is not enough; the old text must still be in the file.
  EXPECT_NE(std::string(std::istreambuf_iterator<char>(in), {}).find("keep me"), std::string::npos);

  // "a/b" is refused before a file is chosen: note "a_b" stays.
  ASSERT_TRUE(brimel_vault::upsert_vault_entry(settings, std::string("a_b"), "AB", "C", {}, {}, {}));
  auto bad = brimel_vault::delete_vault_entry(settings, "a/b");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message.find("invalid note id"), std::string::npos);
  EXPECT_TRUE(*brimel_vault::get_vault_entry(settings, "a_b"));
  ASSERT_TRUE(brimel_vault::delete_vault_entry(settings, "a_b"));
  EXPECT_FALSE(*brimel_vault::get_vault_entry(settings, "a_b"));
  // An id that never existed is deleted without an error here, whereas the embedded store reports
  // a note it cannot find.
  EXPECT_TRUE(brimel_vault::delete_vault_entry(settings, "never-there"));
}

TEST_F(VaultStore, TagHintsAndLinks) {
  ASSERT_TRUE(brimel_vault::upsert_vault_entry(settings, std::string("p1"), "P1", "see [[P2]]", {}, {},
                                               std::vector<std::string>{"project"}));
  ASSERT_TRUE(brimel_vault::upsert_vault_entry(settings, std::string("p2"), "P2", "c", {}, {},
                                               std::vector<std::string>{"Prod", "PROJECT"}));
  ASSERT_TRUE(brimel_vault::upsert_vault_entry(settings, std::string("p3"), "P3", "c", {}, std::string("w1"),
                                               std::vector<std::string>{"private"}));
  auto hints = brimel_vault::list_vault_tag_hints(settings, " Pr ", std::nullopt, std::nullopt);
  ASSERT_TRUE(hints);
  // "PROJECT" and "project" count as one tag. It comes before "Prod" although the alphabet would
  // put it after, and two notes carry it. "private" also begins with "pr" but is in w1, and no
  // workspace was given.
  EXPECT_EQ(*hints, (std::vector<std::string>{"project", "Prod"}));
  EXPECT_EQ(brimel_vault::list_vault_tag_hints(settings, "", 0, std::nullopt)->size(), 1u);
  EXPECT_EQ(brimel_vault::list_vault_tag_hints(settings, "pri", std::nullopt, std::string("w1"))->size(), 1u);
  auto out = brimel_vault::list_vault_links(settings, std::string("p1"));
  ASSERT_TRUE(out);
  // p1 was saved before p2 existed, and the link is there all the same. The shared project tag
  // adds no link of its own.
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].id, "p1->p2");
  // The vault calls this link type "wiki", where the embedded store writes "markdown".
  EXPECT_EQ(brimel_vault::list_vault_links(settings, std::nullopt)->at(0).link_type, "wiki");
}

}  // namespace
