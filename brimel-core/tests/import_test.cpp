// Import of the application database's notes into a vault, against a real
// database made by the schema code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "brimel-core/fsio.hpp"
#include "brimel-core/query.hpp"
#include "brimel-core/import_sorvel.hpp"
#include "brimel-core/index.hpp"
#include "brimel-core/tests/test_util.hpp"
#include "brimel-core/vault.hpp"
#include "testing/temp_db.hpp"

namespace brimel {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using import_sorvel::ImportReport;
using testing::TempDir;

// Gives each test its own application database and a fresh vault in a temporary directory. The
// helpers fill the database, run the import and read notes back, so that a test mostly states rows
// and expected results.
class ImportTest : public ::testing::Test {
 protected:
  ImportTest() : vault_(std::move(*Vault::create(dir_.path()))) {}

  // The defaults describe a live entry with no tags, metadata or workspace, updated a day after it
  // was created. A failed ASSERT returns only from this helper, so the test itself goes on.
  void entry(const std::string& id, const std::string& title, const std::string& content,
             const std::string& tags_json = "[]", std::optional<std::string> metadata = std::nullopt,
             std::optional<std::string> workspace = std::nullopt, const std::string& created = "2025-01-01T00:00:00.000Z",
             const std::string& updated = "2025-01-02T00:00:00.000Z", bool deleted = false) {
    auto conn = db_.open();
    auto r = conn.execute(
        "INSERT INTO brimel_entries (id, title, content, tags_json, metadata_json, workspace_id, created_at, "
        "updated_at, deleted_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
        id, title, content, tags_json, metadata, workspace, created, updated,
        deleted ? std::optional<std::string>("2025-01-03T00:00:00.000Z") : std::nullopt);
    ASSERT_TRUE(r) << r.error().message;
  }

  void link(const std::string& id, const std::string& source, const std::string& target, const std::string& type) {
    auto conn = db_.open();
    auto r = conn.execute("INSERT INTO brimel_links (id, source_id, target_id, link_type) VALUES (?1, ?2, ?3, ?4)", id,
                          source, target, type);
    ASSERT_TRUE(r) << r.error().message;
  }

  // ASSERT cannot be used in a function that returns a value, so a failed import is recorded with
  // EXPECT and an empty report lets the test carry on.
  ImportReport run() {
    auto report = import_sorvel::import_sorvel_db(db_.path(), vault_);
    EXPECT_TRUE(report) << (report ? "" : report.error().display());
    return report ? *report : ImportReport{};
  }

  Note note(const std::string& id) {
    auto n = vault_.read_note(id);
    EXPECT_TRUE(n) << (n ? "" : n.error().display());
    return n ? *n : Note{};
  }

  vs::testing::TempDb db_;
  // Must stay declared before vault_, whose initializer uses its path; destruction in reverse
  // order then closes the vault before its directory object goes.
  TempDir dir_;
  Vault vault_;
};

TEST_F(ImportTest, EmptyTablesGiveAnEmptyReport) {
  ImportReport r = run();
  // The counters are unsigned, so one sum being zero checks them all together.
  EXPECT_EQ(r.imported + r.updated + r.skipped + r.link_count, 0u);
  EXPECT_TRUE(r.errors.empty());
}

TEST_F(ImportTest, EntriesBecomeNoteFiles) {
  entry("entry-aaa1", "Plan #Ops", "body [[Other]]\n", "[]", R"({"ticket":"SOR-1"})", "w1");
  entry("entry-bbb1", "Other", "second", R"([" spaced ", "Dup", "Dup"])", std::nullopt, std::nullopt,
        "2025-01-01T00:00:01.000Z");
  ImportReport r = run();
  EXPECT_EQ(r.imported, 2u);
  // The streamed part is evaluated only when the check fails, so errors[0] is not touched while
  // the list is empty.
  EXPECT_TRUE(r.errors.empty()) << r.errors[0];
  Note a = note("entry-aaa1");
  EXPECT_EQ(a.frontmatter.title, "Plan #Ops");
  // The entry's own tag list is empty, so the label is taken from the hashtag in its title.
  EXPECT_EQ(a.frontmatter.tags, std::vector<std::string>{"Ops"});
  EXPECT_EQ(a.frontmatter.metas, (std::map<std::string, std::string>{{"ticket", "SOR-1"}}));
  EXPECT_EQ(a.frontmatter.workspace_id, "w1");
  EXPECT_EQ(a.frontmatter.created_at, "2025-01-01T00:00:00.000Z");
  EXPECT_EQ(a.frontmatter.updated, "2025-01-02T00:00:00.000Z");  // the entry's own time stays
  EXPECT_EQ(a.body, "body [[Other]]\n");
  EXPECT_EQ(a.path, dir_.path() / "notes/entry-aaa1.md");
  // Tags from the JSON list are stored as they stand: the outer spaces and the repeated "Dup" both
  // survive.
  EXPECT_EQ(note("entry-bbb1").frontmatter.tags, (std::vector<std::string>{" spaced ", "Dup", "Dup"}));
  // Indexed: the wiki link of the first note resolved once the second arrived.
  auto edges = index::graph_edges(vault_.conn());
  ASSERT_TRUE(edges);
  EXPECT_EQ(*edges, (std::vector<index::GraphEdge>{{"entry-aaa1", "entry-bbb1"}}));
}

TEST_F(ImportTest, TagsFallBackToTheTitle) {
  entry("entry-t001", "A #one", "x", "not json");
  // One element that is not a string discards the whole list, so "ok" is lost too and the title
  // decides, just as for text that is not JSON.
  entry("entry-t002", "B #two", "x", R"(["ok", 3])");
  run();
  EXPECT_EQ(note("entry-t001").frontmatter.tags, std::vector<std::string>{"one"});
  EXPECT_EQ(note("entry-t002").frontmatter.tags, std::vector<std::string>{"two"});
}

TEST_F(ImportTest, NonStringMetadataIsKeptAsTextAndReported) {
  entry("entry-m001", "M", "x", "[]", R"({"ticket":"ABC-1","estimate":3,"flag":true})");
  // Blank metadata counts as none and is not reported, while the array in the next entry is valid
  // JSON of the wrong shape and gives an error.
  entry("entry-m002", "N", "x", "[]", "   ");
  entry("entry-m003", "O", "x", "[]", "[1, 2]");
  ImportReport r = run();
  EXPECT_EQ(note("entry-m001").frontmatter.metas,
            (std::map<std::string, std::string>{{"estimate", "3"}, {"flag", "true"}, {"ticket", "ABC-1"}}));
  EXPECT_TRUE(note("entry-m002").frontmatter.metas.empty());
  EXPECT_TRUE(note("entry-m003").frontmatter.metas.empty());
  // The string value of `ticket` causes no report; the two converted values give one each. The
  // order of the messages is left open.
  EXPECT_THAT(r.errors, UnorderedElementsAre(HasSubstr("entry-m001: metadata value of `estimate`"),
                                             HasSubstr("entry-m001: metadata value of `flag`"),
                                             HasSubstr("entry-m003: metadata not imported")));
  // A metadata problem costs at most the metadata: all three entries still count as imported.
  EXPECT_EQ(r.imported, 3u);
}

TEST_F(ImportTest, RunningTwiceSkipsAndRewritesLinks) {
  entry("entry-aaa1", "A", "x");
  entry("entry-bbb1", "B", "y", "[]", std::nullopt, std::nullopt, "2025-01-01T00:00:01.000Z");
  link("link-0001", "entry-aaa1", "entry-bbb1", "related");
  ImportReport first = run();
  EXPECT_EQ(first.imported, 2u);
  EXPECT_EQ(first.link_count, 1u);
  ImportReport second = run();
  EXPECT_EQ(second.imported, 0u);
  EXPECT_EQ(second.skipped, 2u);
  // Links are written again even when both of their entries are skipped, so the count stays 1. The
  // row count below shows that the second run replaced the link instead of adding another.
  EXPECT_EQ(second.link_count, 1u);
  // The fallback of -1 is no possible count, so a missing value cannot pass for a result.
  EXPECT_EQ(vault_.conn().query_int64("SELECT COUNT(*) FROM links")->value_or(-1), 1);
  auto out = index::list_outgoing_links(vault_.conn(), "entry-aaa1");
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[0].link_type, "related");
  EXPECT_EQ((*out)[0].target_id, "entry-bbb1");
  EXPECT_FALSE((*out)[0].unresolved);
}

TEST_F(ImportTest, NewerSideWins) {
  entry("entry-aaa1", "A", "from the app", "[]", std::nullopt, std::nullopt, "2025-01-01T00:00:00.000Z",
        "2025-01-02T00:00:00.000Z");
  run();
  // Edited in the vault afterwards: its `updated` is now later than the entry's.
  Note edited = note("entry-aaa1");
  edited.body = "edited in the vault";
  // The test leaves the note's `updated` field alone; the later time comes from write_note.
  ASSERT_TRUE(vault_.write_note(edited));
  ImportReport r = run();
  EXPECT_EQ(r.skipped, 1u);
  EXPECT_EQ(note("entry-aaa1").body, "edited in the vault");
  // Changed in the application later still.
  ASSERT_TRUE(db_.open().execute(
      "UPDATE brimel_entries SET content = 'newest', updated_at = '2999-01-01T00:00:00.000Z' WHERE id = 'entry-aaa1'"));
  // The year 2999 lies beyond whatever time the vault edit received, so the entry is the newer
  // side again. The note already exists, which makes this an update and not an import.
  ImportReport later = run();
  EXPECT_EQ(later.updated, 1u);
  EXPECT_EQ(note("entry-aaa1").body, "newest");
}

TEST_F(ImportTest, LinksNeedALiveSourceAndMayWaitForTheirTarget) {
  entry("entry-live", "Live", "x");
  entry("entry-dead", "Dead", "x", "[]", std::nullopt, std::nullopt, "2025-01-01T00:00:01.000Z",
        "2025-01-02T00:00:00.000Z", true);
  // The two links mirror each other: the one from the deleted entry is dropped, while the one to
  // it is kept as unresolved. That leaves a link count of 1.
  link("link-0001", "entry-dead", "entry-live", "related");
  link("link-0002", "entry-live", "entry-dead", "related");
  ImportReport r = run();
  EXPECT_EQ(r.imported, 1u);
  EXPECT_FALSE(fs::exists(dir_ / "notes/entry-dead.md"));
  EXPECT_EQ(r.link_count, 1u);
  // Dropping the link of a deleted source is normal and not reported.
  EXPECT_TRUE(r.errors.empty());
  auto out = index::list_outgoing_links(vault_.conn(), "entry-live");
  ASSERT_TRUE(out);
  ASSERT_EQ(out->size(), 1u);
  EXPECT_EQ((*out)[0].target_id, "entry-dead");
  EXPECT_TRUE((*out)[0].unresolved);
}

TEST_F(ImportTest, AnUnreadableVaultFileIsSkippedAndReported) {
  entry("entry-aaa1", "A", "x");
  // The list opened by "[" is never closed, so the front matter cannot be parsed. Writing the file
  // directly gets this text into the vault without going through write_note.
  testing::write_text(dir_ / "notes/entry-aaa1.md", "---\nid: [broken\n---\n");
  ImportReport r = run();
  EXPECT_EQ(r.skipped, 1u);
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_THAT(r.errors[0], ::testing::StartsWith("entry-aaa1: YAML error: "));
  // The import must leave a file it cannot read exactly as it was, since overwriting it could
  // destroy the user's edits.
  EXPECT_EQ(testing::read_text(dir_ / "notes/entry-aaa1.md"), "---\nid: [broken\n---\n");
}

TEST_F(ImportTest, HostileIdsWriteNothingOutsideTheVault) {
  entry("../../escape", "Escape", "x");
  entry("a:b", "Colon", "x", "[]", std::nullopt, std::nullopt, "2025-01-01T00:00:01.000Z");
  ImportReport r = run();
  EXPECT_EQ(r.imported, 0u);
  // An ASSERT, because the next check indexes the list.
  ASSERT_EQ(r.errors.size(), 2u);
  EXPECT_THAT(r.errors[0], HasSubstr("invalid note id: "));
  // From the notes directory, "../../" leads past the vault to its parent, so that is where a file
  // made from this id would appear.
  EXPECT_FALSE(fs::exists(dir_.path().parent_path() / "escape.md"));
  EXPECT_TRUE(fs::is_empty(dir_ / "notes"));
}

TEST(ImportSchema, WithoutTheEntriesTableTheImportFails) {
  vs::testing::TempDb empty(vs::testing::TempDb::NoSchema{});
  TempDir dir;
  Vault vault = std::move(*Vault::create(dir.path()));
  auto r = import_sorvel::import_sorvel_db(empty.path(), vault);
  // Missing entries fail the whole import, unlike a missing links table, which the next test shows
  // to be tolerated.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), BrimelError::Kind::Database);
  EXPECT_THAT(r.error().display(), HasSubstr("no such table: brimel_entries"));
}

TEST(ImportSchema, WithoutTheLinksTableEntriesStillImport) {
  vs::testing::TempDb db;
  // Only the links table goes; the entries table keeps its real schema, and the columns not named
  // in the insert take their defaults.
  db.exec("DROP TABLE brimel_links; "
          "INSERT INTO brimel_entries (id, title, content) VALUES ('entry-aaa1', 'A', 'x');");
  TempDir dir;
  Vault vault = std::move(*Vault::create(dir.path()));
  auto r = import_sorvel::import_sorvel_db(db.path(), vault);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->imported, 1u);
  EXPECT_EQ(r->link_count, 0u);
  EXPECT_TRUE(r->errors.empty());
}

TEST(ImportSchema, RowsThatCannotBeReadAreReportedAndPassedOver) {
  vs::testing::TempDb db(vs::testing::TempDb::NoSchema{});
  // These hand-made tables carry no constraints, so NULL can be stored as a title and as a link
  // target.
  db.exec(
      "CREATE TABLE brimel_entries (id TEXT, title TEXT, content TEXT, tags_json TEXT, metadata_json TEXT, "
      "workspace_id TEXT, created_at TEXT, updated_at TEXT, deleted_at TEXT);"
      "INSERT INTO brimel_entries VALUES ('entry-null', NULL, 'x', NULL, NULL, NULL, '1', '2', NULL);"
      "INSERT INTO brimel_entries VALUES ('entry-good', 'Good', 'x', NULL, NULL, NULL, '2', '2', NULL);"
      "CREATE TABLE brimel_links (id TEXT, source_id TEXT, target_id TEXT, link_type TEXT);"
      "INSERT INTO brimel_links VALUES ('l1', 'entry-good', NULL, 'related');");
  TempDir dir;
  Vault vault = std::move(*Vault::create(dir.path()));
  auto r = import_sorvel::import_sorvel_db(db.path(), vault);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->imported, 1u);
  // One error comes from the entry without a title and one from the link without a target, in that
  // order. The good entry between them is still imported.
  ASSERT_EQ(r->errors.size(), 2u);
  EXPECT_THAT(r->errors[0], ::testing::StartsWith("row read: "));
  EXPECT_THAT(r->errors[0], HasSubstr("title"));
  EXPECT_THAT(r->errors[1], ::testing::StartsWith("link row: "));
}

// The child changes these after the fork, in its own copy of the memory, so the parent's values
// stay as they are here.
int g_import_signal = -1;
int g_import_writes = 0;

// Stops the import at its fourth file, three files in and their index rows not yet
// committed.
void stop_at_fourth_file(const fs::path&, const fs::path&) {
  // Calls one to three return and let their renames happen; the fourth stops before its own, which
  // leaves three finished files.
  if (++g_import_writes < 4) return;
  char c = 'x';
  (void)!::write(g_import_signal, &c, 1);
  // pause returns after a handled signal, so the loop holds the import in place until the parent
  // kills the process.
  for (;;) ::pause();
}

TEST_F(ImportTest, AnImportKilledMidwayIsIndexedAtTheNextOpen) {
  for (int i = 0; i < 6; ++i) entry("entry-00" + std::to_string(i), "Entry " + std::to_string(i), "importword body");
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    g_import_signal = fds[1];
    // The hook is set in the child alone, so the parent's later import runs through without
    // stopping.
    fsio::set_before_rename_hook(stop_at_fourth_file);
    // The child opens a vault of its own because an SQLite connection must not be carried across a
    // fork.
    auto vault = Vault::open(dir_.path());
    // _exit ends the child without running destructors or exit handlers on the state it copied
    // from the test process.
    if (!vault) ::_exit(2);
    (void)import_sorvel::import_sorvel_db(db_.path(), *vault);
    ::_exit(4);
  }
  char c = 0;
  // Blocks until the child has reached its fourth file, so the kill cannot come too early. SIGKILL
  // then gives it no chance to commit or clean up.
  ASSERT_EQ(::read(fds[0], &c, 1), 1);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(fds[0]);
  ::close(fds[1]);

  size_t files = 0;
  for (const auto& e : fs::directory_iterator(dir_ / "notes")) files += e.path().extension() == ".md" ? 1 : 0;
  ASSERT_EQ(files, 3u);
  // A new open is needed here: the fixture's vault_ was opened before these files existed.
  auto vault = Vault::open(dir_.path());
  ASSERT_TRUE(vault) << vault.error().display();
  auto hits = query::search_notes(*vault, "importword");
  ASSERT_TRUE(hits);
  EXPECT_EQ(hits->size(), 3u) << "every imported file is found";
  // Running the import again completes it.
  auto again = import_sorvel::import_sorvel_db(db_.path(), *vault);
  ASSERT_TRUE(again);
  // Six entries less the three files already present leaves three to import, after which the
  // search finds all six.
  EXPECT_EQ(again->imported, 3u);
  EXPECT_EQ(query::search_notes(*vault, "importword")->size(), 6u);
}

}  // namespace
}  // namespace brimel
