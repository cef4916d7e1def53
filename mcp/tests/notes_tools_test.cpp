// Notes tools in both stores: the embedded table and a vault folder on disk.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "brimel-core/vault.hpp"
#include "testing/other_layout_vault.hpp"
#include "mcp/tests/fixture.hpp"

namespace mcp::testing {
namespace {

namespace fs = std::filesystem;

// Leaves the storage mode as the new database has it, which these tests expect to be embedded.
class EmbeddedNotes : public ::testing::Test {
 protected:
  McpDb db;
};

TEST_F(EmbeddedNotes, UpsertThenGetAndSearch) {
  // The outer spaces of the title go but its labels stay. They give the tags db, DB and x: case
  // makes a different tag here, the extra # signs around x are stripped, and the lone # yields
  // nothing.
  Json r = db.value("upsert_brimel_note", {{"title", "  Plan #db #DB ##x## # "},
                                           {"content", " body 50% done "},
                                           {"metas", {{"b", "2"}, {"a", "1"}}},
                                           {"workspace_id", ""}});
  std::string id = r["id"];
  EXPECT_EQ(id.size(), 24u);
  EXPECT_EQ(r, Json({{"id", id}, {"storage_mode", "embedded"}, {"title", "Plan #db #DB ##x## #"}}));

  Json note = db.value("get_brimel_note", {{"id", id}});
  EXPECT_EQ(note["tags_json"], R"(["db","DB","x"])");
  // Metadata is stored with sorted keys, although b was given before a.
  EXPECT_EQ(note["metadata_json"], R"({"a":"1","b":"2"})");
  // The empty text is kept as a workspace of its own. The last search relies on it: were it read
  // as "no workspace", the filter on w1 would return two notes instead of one.
  EXPECT_EQ(note["workspace_id"], "");
  EXPECT_EQ(note["content"], "body 50% done");
  EXPECT_EQ(note["storage_mode"], "embedded");

  // An update keeps metadata when none is given and keeps created_at.
  db.exec("UPDATE brimel_entries SET created_at = '2020-01-01T00:00:00.000Z'");
  // The padded id must find the same row, which the count of 1 below confirms, and an empty metas
  // object counts as none given.
  db.value("upsert_brimel_note", {{"id", " " + id + " "}, {"title", "Renamed"}, {"content", "new"}, {"metas", Json::object()}});
  note = db.value("get_brimel_note", {{"id", id}});
  EXPECT_EQ(note["title"], "Renamed");
  // Tags, unlike metadata, are derived again from each new title, so a title without labels clears
  // them.
  EXPECT_EQ(note["tags_json"], "[]");
  EXPECT_EQ(note["metadata_json"], R"({"a":"1","b":"2"})");
  EXPECT_EQ(note["created_at"], "2020-01-01T00:00:00.000Z");
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM brimel_entries"), 1);
  // The full-text table follows through the schema's triggers.
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM brimel_entries_fts WHERE brimel_entries_fts MATCH 'renamed'"), 1);
  EXPECT_EQ(db.count("SELECT COUNT(*) FROM brimel_links"), 0);

  db.value("upsert_brimel_note", {{"id", "n2"}, {"title", "Other 50 percent"}, {"content", "x"}, {"workspace_id", "w1"}});
  // The first note has lost its "50%" by now, so only "Other 50 percent" could match, and it would
  // if the sign worked as a wildcard.
  EXPECT_EQ(db.value("search_brimel", {{"query", "50%"}}).size(), 0u);  // "%" is literal
  EXPECT_EQ(db.value("search_brimel", {{"query", "50"}}).size(), 1u);
  Json all = db.value("search_brimel", {{"query", ""}});
  ASSERT_EQ(all.size(), 2u);
  // Search hits leave the metadata out; get_brimel_note returns it.
  EXPECT_FALSE(all[0].contains("metadata_json"));
  // A limit of 0 is raised to 1: two notes exist and one comes back.
  EXPECT_EQ(db.value("search_brimel", {{"query", ""}, {"limit", 0}}).size(), 1u);
  // A workspace keeps its notes and the notes of no workspace (the empty text is a workspace).
  EXPECT_EQ(db.value("search_brimel", {{"query", ""}, {"workspace_id", "w1"}}).size(), 1u);
}

TEST_F(EmbeddedNotes, RefusalsAndSoftDeletedIds) {
  EXPECT_EQ(db.error("upsert_brimel_note", {{"title", "  "}, {"content", "x"}}),
            "Brimel note title and content are required.");
  // An absent argument fails with the decoder's message, a blank one with the tool's own.
  EXPECT_EQ(db.error("upsert_brimel_note", {{"title", "t"}}), "missing field `content`");
  // In this store an unknown id is a null value, not an error; the vault store answers "note not
  // found".
  EXPECT_EQ(db.value("get_brimel_note", {{"id", "never"}}), Json(nullptr));

  db.value("upsert_brimel_note", {{"id", "old"}, {"title", "T"}, {"content", "C"}});
  db.exec("UPDATE brimel_entries SET deleted_at = 'x' WHERE id = 'old'");
  EXPECT_EQ(db.value("get_brimel_note", {{"id", "old"}}), Json(nullptr));
  // The deleted row is hidden from reads but still holds its id, so saving under that id is
  // refused instead of bringing the note back.
  EXPECT_EQ(db.error("upsert_brimel_note", {{"id", "old"}, {"title", "T2"}, {"content", "C2"}}),
            "Cannot create Brimel entry: this id was previously deleted.");
  // Reads the table directly, since the tool no longer shows the row, to prove the refused save
  // left it alone.
  EXPECT_EQ(db.text("SELECT title FROM brimel_entries WHERE id = 'old'"), "T");
}

TEST_F(EmbeddedNotes, ModeOtherThanExactlyStandaloneIsEmbedded) {
  // The leading space is the point: the mode is compared without trimming. A vault path is set as
  // well, so that a wrong match would leave a folder to find.
  db.exec("UPDATE app_settings SET brimel_storage_mode = ' standalone', brimel_vault_path = '" +
          (db.db.dir() / "v").string() + "'");
  EXPECT_EQ(db.value("upsert_brimel_note", {{"title", "T"}, {"content", "C"}})["storage_mode"], "embedded");
  EXPECT_FALSE(fs::exists(db.db.dir() / "v"));
}

class VaultNotes : public ::testing::Test {
 protected:
  // Only the setting is written. The folder is left uncreated because the tests check which tool
  // creates it.
  void SetUp() override {
    root = db.db.dir() / "vault";
    db.exec("UPDATE app_settings SET brimel_storage_mode = 'standalone', brimel_vault_path = '" + root.string() + "'");
  }
  McpDb db;
  fs::path root;
};

TEST_F(VaultNotes, ReadToolsNeverCreateTheVault) {
  // A vault that does not exist searches as empty, while reading a note by id is an error that
  // quotes the trimmed id.
  EXPECT_EQ(db.value("search_brimel", {{"query", "x"}}), Json::array());
  EXPECT_EQ(db.error("get_brimel_note", {{"id", " n1 "}}), "note not found: n1");
  // The blank title must be refused before the vault is created, or the check below would find the
  // folder.
  EXPECT_EQ(db.error("upsert_brimel_note", {{"title", " "}, {"content", "x"}}),
            "Brimel note title and content are required.");
  EXPECT_FALSE(fs::exists(root));
}

TEST_F(VaultNotes, UpsertCreatesTheVaultAndUpdatesInPlace) {
  // Here labels that differ only in case are one tag, and the first spelling wins: #Ops #ops gives
  // Ops. The embedded store keeps both.
  Json r = db.value("upsert_brimel_note",
                    {{"title", "Plan #Ops #ops"}, {"content", "Body"}, {"metas", {{"ticket", "SOR-1"}}}, {"workspace_id", " w1 "}});
  EXPECT_TRUE(r["created"].get<bool>());
  EXPECT_EQ(r["storage_mode"], "standalone");
  std::string id = r["id"];
  EXPECT_TRUE(fs::exists(root / ".vorn-brimel" / "meta.json"));

  Json note = db.value("get_brimel_note", {{"id", id}});
  EXPECT_EQ(note["tags"], Json::array({"Ops"}));
  EXPECT_EQ(note["metas"], Json({{"ticket", "SOR-1"}}));
  EXPECT_EQ(note["workspace_id"], "w1");
  EXPECT_EQ(note["content"], "Body");
  // The save reports the same time that a later read gives, so a caller can use it without reading
  // the note again.
  EXPECT_EQ(note["updated_at"], r["updated_at"]);

  // An update adds to the stored tags: Ops keeps its spelling against #OPS, and new is appended.
  // Metas left out and a blank workspace_id both keep the stored values.
  r = db.value("upsert_brimel_note", {{"id", id}, {"title", "Plan #OPS #new"}, {"content", "Body 2"}, {"workspace_id", " "}});
  EXPECT_FALSE(r["created"].get<bool>());
  note = db.value("get_brimel_note", {{"id", id}});
  EXPECT_EQ(note["tags"], Json::array({"Ops", "new"}));
  EXPECT_EQ(note["metas"], Json({{"ticket", "SOR-1"}}));
  EXPECT_EQ(note["workspace_id"], "w1");

  Json hits = db.value("search_brimel", {{"query", "Body"}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["id"], id);
  EXPECT_FALSE(hits[0].contains("path"));

  // rfind with position 0 tests for a prefix. The id becomes part of a file name, so one that
  // climbs out of the folder is refused.
  EXPECT_EQ(db.error("upsert_brimel_note", {{"id", "../x"}, {"title", "T"}, {"content", "C"}}).rfind("invalid note id: ", 0),
            0u);
}

// A vault whose index another build made with the other full-text layout: the MCP
// program rebuilds the table when it opens the vault, and its notes are found.
TEST_F(VaultNotes, IndexBuiltWithTheOtherLayoutIsRebuiltOnOpen) {
  vs_testing::make_vault_with_other_layout(root);
  // A fatal failure inside the helper returns only from the helper, so the test has to leave by
  // itself.
  if (HasFatalFailure()) return;
  Json hits = db.value("search_brimel", {{"query", "timetab"}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["title"], "Harbour plan");
  auto conn = vs::sqlite::Connection::open((root / ".vorn-brimel" / "index.db").string(), vs::sqlite::kOpenReadWrite);
  ASSERT_TRUE(conn);
  // Finding the note would not prove the rebuild, so the layout is read from the index file and
  // compared with the one this build uses.
  auto layout = brimel::index::fts_layout(*conn);
  ASSERT_TRUE(layout);
  EXPECT_EQ(*layout, std::optional<brimel::FtsLayout>(brimel::kFtsLayout));
}

TEST_F(VaultNotes, VaultPathDefaultsAndHomeExpansion) {
  fs::path home = db.db.dir() / "home";
  fs::create_directories(home);
  // Captures home by value, because the reader stays in db.env beyond this statement.
  db.env.env = [home](const char* name) -> std::optional<std::string> {
    if (std::string(name) == "HOME") return home.string();
    return std::nullopt;
  };
  // A path of spaces counts as not set, and the vault goes to Vorn/vaults/default under HOME.
  db.exec("UPDATE app_settings SET brimel_vault_path = '   '");
  db.value("upsert_brimel_note", {{"title", "T"}, {"content", "C"}});
  EXPECT_TRUE(fs::exists(home / "Vorn" / "vaults" / "default" / ".vorn-brimel"));

  // The leading ~ stands for HOME. The setting is read again on each call, so the same fixture
  // moves to the new folder.
  db.exec("UPDATE app_settings SET brimel_vault_path = '~/elsewhere'");
  db.value("upsert_brimel_note", {{"title", "T"}, {"content", "C"}});
  EXPECT_TRUE(fs::exists(home / "elsewhere" / ".vorn-brimel"));
}

TEST_F(VaultNotes, UnreadableNoteFileIsNeverOverwritten) {
  Json r = db.value("upsert_brimel_note", {{"id", "keep"}, {"title", "T"}, {"content", "C"}});
  ASSERT_TRUE(r["created"].get<bool>());
  fs::path file;
  // Searches by file stem through all subfolders, so the test does not depend on where under notes
  // the file is put.
  for (const auto& e : fs::recursive_directory_iterator(root / "notes")) {
    if (e.path().stem() == "keep") file = e.path();
  }
  ASSERT_FALSE(file.empty());
  { std::ofstream(file, std::ios::trunc) << "---\ntitle: [unclosed\n---\nbody\n"; }
  // The open bracket makes the front matter unparsable. An update has to read the old note first,
  // so it must fail here instead of replacing text it could not understand.
  std::string err = db.error("upsert_brimel_note", {{"id", "keep"}, {"title", "New"}, {"content", "New"}});
  EXPECT_FALSE(err.empty());
  std::ifstream in(file);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Compares the whole file, so even a partial rewrite would show.
  EXPECT_EQ(text, "---\ntitle: [unclosed\n---\nbody\n");
}

}  // namespace
}  // namespace mcp::testing
