// Vault index: note rows, full-text rows, link resolution, deletion and the graph.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "brimel-core/index.hpp"
#include "brimel-core/tests/test_util.hpp"
#include "brimel-core/vault.hpp"

namespace brimel {
namespace {

using testing::TempDir;
using Link = index::OutgoingLink;

}  // namespace

namespace index {
// GoogleTest finds PrintTo by argument-dependent lookup, so it has to sit in the namespace of
// OutgoingLink; that is why the unnamed namespace is closed before it and reopened after it. A
// missing id or title prints as NULL.
void PrintTo(const OutgoingLink& l, std::ostream* os) {
  *os << "{" << l.target_id.value_or("NULL") << ", " << l.target_title.value_or("NULL") << ", " << l.link_type
      << ", " << (l.unresolved ? "unresolved" : "resolved") << "}";
}
}  // namespace index

namespace {

class IndexTest : public ::testing::Test {
 protected:
  // The vault is created inside dir_, so dir_ has to be constructed first. The order of the member
  // declarations decides that, not this list.
  IndexTest() : vault_(std::move(*Vault::create(dir_.path()))) {}

  // Builds the note in memory and saves no file; the tests hand it straight to the index. The
  // fixed stamp lets a test compare updated_at exactly, and the path follows from the id.
  Note note(const std::string& id, const std::string& title, const std::string& body = "") {
    Note n;
    n.frontmatter.id = id;
    n.frontmatter.title = title;
    n.frontmatter.updated = "2025-01-01T00:00:00+00:00";
    n.body = body;
    n.path = vault_.note_path_root(id);
    return n;
  }

  // A failing ASSERT returns from this helper only, so the calling test runs on after a failed
  // index call. The member shares its name with the namespace, yet index::index_note still
  // compiles because a name before :: is looked up among namespaces and types only.
  void index(const Note& n) {
    auto r = index::index_note(vault_, n);
    ASSERT_TRUE(r) << r.error().display();
  }

  // On an error the failure is recorded and an empty list returned, so the caller's comparison can
  // still run.
  std::vector<Link> out(const std::string& id) {
    auto r = index::list_outgoing_links(vault_.conn(), id);
    EXPECT_TRUE(r);
    return r ? *r : std::vector<Link>{};
  }

  // Yields -1 when the query has no value, which no COUNT(*) can give. It also serves to read a
  // single rowid.
  int64_t count(const std::string& sql) { return vault_.conn().query_int64(sql)->value_or(-1); }

  // Keep this above vault_: members are destroyed in reverse order, so the vault goes before the
  // directory it lives in.
  TempDir dir_;
  Vault vault_;
};

TEST_F(IndexTest, NoteRowAndFullTextRow) {
  Note n = note("n1-xxxxx", "Title", "body text");
  n.frontmatter.tags = {"work", "urgent"};
  n.frontmatter.metas = {{"status", "open"}, {"due", "rolling:today"}};
  n.frontmatter.workspace_id = "w1";
  index(n);
  // The second call with the same note must replace the rows of the first; the full-text count of
  // 1 below depends on it.
  index(n);
  auto stmt = vault_.conn().prepare(
      "SELECT path, title, tags_json, metas_json, workspace_id, updated_at, deleted_at FROM note_files");
  ASSERT_TRUE(stmt);
  ASSERT_TRUE(*stmt->step());
  EXPECT_EQ(stmt->text(0), "notes/n1-xxxxx.md");
  EXPECT_EQ(stmt->text(2), "[\"work\",\"urgent\"]");
  // The metas were given as status, due, but come out in key order, so equal metas produce equal
  // JSON.
  EXPECT_EQ(stmt->text(3), "{\"due\":\"rolling:today\",\"status\":\"open\"}");
  EXPECT_EQ(stmt->text(4), "w1");
  EXPECT_EQ(stmt->text(5), "2025-01-01T00:00:00+00:00");
  EXPECT_TRUE(stmt->is_null(6));
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes_fts WHERE note_id = 'n1-xxxxx'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_state"), 0);
}

TEST_F(IndexTest, FullTextRowsPlacedByOtherWritersAreReplaced) {
  index(note("mine-001", "Mine", "first"));
  index(note("other-01", "Other", "other"));
  // Another writer replaced the row the plain way: SQLite gave it rowid 3, which is
  // also the rowid the next new note will get.
  ASSERT_TRUE(vault_.conn().exec(
      "DELETE FROM notes_fts WHERE note_id = 'mine-001';"
      "INSERT INTO notes_fts (note_id, title, body) VALUES ('mine-001', 'Mine', 'foreign');"));
  // Confirms the clash was really set up: the first two notes took rowids 1 and 2, so the foreign
  // row got 3. With another number the checks below would prove nothing.
  ASSERT_EQ(count("SELECT rowid FROM notes_fts WHERE note_id = 'mine-001'"), 3);
  index(note("mine-001", "Mine", "second"));
  index(note("third-01", "Third", "third"));
  // The foreign row has to be found by its note_id. If it were missed, this count would be 2 and
  // the old text would still match searches.
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes_fts WHERE note_id = 'mine-001'"), 1);
  EXPECT_EQ(*vault_.conn().query_text("SELECT body FROM notes_fts WHERE note_id = 'mine-001'"), "second");
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes_fts WHERE note_id = 'third-01'"), 1);
  ASSERT_TRUE(index::mark_deleted(vault_.conn(), "mine-001"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes_fts WHERE note_id = 'mine-001'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes_fts WHERE note_id IN ('other-01', 'third-01')"), 2);
}

TEST_F(IndexTest, RelativePaths) {
  EXPECT_EQ(index::relative_note_path("/data/vault", "/data/vault/notes/abc.md"), "notes/abc.md");
  EXPECT_EQ(index::relative_note_path("/data/vault/", "/data/vault/notes/abc.md"), "notes/abc.md");
  EXPECT_EQ(index::relative_note_path("vault", "vault/notes/a/b.md"), "notes/a/b.md");
  // The root must match whole path components. "/data/vaultx" begins with the same characters as
  // "/data/vault" but is a different folder, so the path comes back unchanged.
  EXPECT_EQ(index::relative_note_path("/data/vault", "/data/vaultx/notes/a.md"), "/data/vaultx/notes/a.md");
  EXPECT_EQ(index::relative_note_path("/data/vault", "/other/a.md"), "/other/a.md");
}

TEST_F(IndexTest, SelfLinksAreNotStored) {
  // Three spellings reach the same note: its title, its id, and its title with other case and
  // padding. None may leave a row.
  index(note("self-001", "Self", "[[Self]] brimel://self-001 [[ self ]]"));
  EXPECT_TRUE(out("self-001").empty());
  // Another live note of the same title makes the title ambiguous: the link waits.
  index(note("twin-001", "Self"));
  index(note("self-001", "Self", "[[Self]]"));
  EXPECT_EQ(out("self-001"), (std::vector<Link>{{std::nullopt, "Self", "markdown", true}}));
}

TEST_F(IndexTest, AmbiguousTitlesResolveNothing) {
  index(note("plan-001", "Plan"));
  // Titles are compared trimmed and without regard to ASCII case, so "Plan" and "plan " are the
  // same title for a link. The stored link keeps the spelling used in the body, here "PLAN".
  index(note("plan-002", "plan "));
  index(note("src-0001", "Src", "[[PLAN]]"));
  EXPECT_EQ(out("src-0001"), (std::vector<Link>{{std::nullopt, "PLAN", "markdown", true}}));
  // A note spelled exactly like the link gets no preference; it is just a third candidate.
  index(note("plan-003", "PLAN"));
  EXPECT_TRUE(out("src-0001")[0].unresolved);
}

TEST_F(IndexTest, WaitingLinksResolveWhenTheirNoteArrives) {
  // A link by id counts as resolved at once, even though later-01 is not indexed yet. A link by
  // title has no id to store until a matching note exists.
  index(note("src-0001", "Src", "[[Later]] and brimel://later-01 and [[Never]]"));
  // Ordered by type, then title (NULL first), then target id.
  EXPECT_EQ(out("src-0001"), (std::vector<Link>{{"later-01", std::nullopt, "markdown", false},
                                                {std::nullopt, "Later", "markdown", true},
                                                {std::nullopt, "Never", "markdown", true}}));
  // Only the new note is indexed here. The waiting row of src-0001 must be filled in without
  // indexing src-0001 again.
  index(note("later-01", " later"));
  EXPECT_EQ(out("src-0001"), (std::vector<Link>{{"later-01", std::nullopt, "markdown", false},
                                                {"later-01", "Later", "markdown", false},
                                                {std::nullopt, "Never", "markdown", true}}));
  // Named by title and by id: two equal edges.
  auto edges = index::graph_edges(vault_.conn());
  ASSERT_TRUE(edges);
  EXPECT_EQ(*edges, (std::vector<index::GraphEdge>{{"src-0001", "later-01"}, {"src-0001", "later-01"}}));
}

TEST_F(IndexTest, NonAsciiCaseIsADifferentTitle) {
  index(note("apfel-01", "Äpfel"));
  // SQLite's lower() folds only A-Z: "ÄPFEL" matches, "äpfel" does not.
  index(note("src-0001", "Src", "[[äpfel]] [[ÄPFEL]]"));
  // "ÄPFEL" folds to "Äpfel", which equals the folded note title, while "äpfel" stays as it is.
  // The expected order follows the UTF-8 bytes: C3 84 for Ä sorts before C3 A4 for ä.
  EXPECT_EQ(out("src-0001"), (std::vector<Link>{{"apfel-01", "ÄPFEL", "markdown", false},
                                                {std::nullopt, "äpfel", "markdown", true}}));
}

TEST_F(IndexTest, APathClaimedByAnotherIdRemovesTheOldRow) {
  Note first = note("first-01", "First", "brimel://target01");
  index(first);
  Note second = note("second-1", "Second");
  second.path = first.path;
  index(second);
  // The old row is gone altogether, unlike after mark_deleted, which keeps the row and stamps
  // deleted_at.
  EXPECT_EQ(count("SELECT COUNT(*) FROM note_files WHERE id = 'first-01'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes_fts WHERE note_id = 'first-01'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM links WHERE source_id = 'first-01'"), 0);
}

TEST_F(IndexTest, MarkDeleted) {
  index(note("gone-001", "Gone", "[[Other]]"));
  index(note("other-01", "Other", "[[Gone]] brimel://gone-001"));
  index(note("gone-001", "Gone", "[[Other]]"));
  // One edge from gone-001 to other-01, and two back, by title and by id.
  ASSERT_EQ(index::graph_edges(vault_.conn())->size(), 3u);
  ASSERT_TRUE(index::mark_deleted(vault_.conn(), "gone-001"));
  // The outer result is a success and the optional inside is empty: a deleted note is an answer,
  // not an error.
  EXPECT_FALSE(*index::path_for_id(vault_.conn(), "gone-001"));
  EXPECT_FALSE(*index::indexed_title(vault_.conn(), "gone-001"));
  EXPECT_TRUE(index::graph_edges(vault_.conn())->empty());
  EXPECT_EQ(out("gone-001").size(), 0u);
  // Both incoming links lose their target id. The one made by title keeps "Gone" and can resolve
  // again; the one made by id has nothing left to match on.
  EXPECT_EQ(out("other-01"), (std::vector<Link>{{std::nullopt, std::nullopt, "markdown", true},
                                                {std::nullopt, "Gone", "markdown", true}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM notes_fts WHERE note_id = 'gone-001'"), 0);
  auto deleted_at = vault_.conn().query_text("SELECT deleted_at FROM note_files WHERE id = 'gone-001'");
  ASSERT_TRUE(deleted_at && *deleted_at);
  EXPECT_EQ((*deleted_at)->size(), 19u);  // "YYYY-MM-DD HH:MM:SS"
  EXPECT_EQ((**deleted_at)[10], ' ');
  // Indexing it again brings it back, and the waiting wiki link finds it.
  index(note("gone-001", "Gone"));
  EXPECT_FALSE(*index::indexed_title(vault_.conn(), "gone-001") == std::nullopt);
  // Only the title link returns. The id link lost its id at deletion, and the note now has an
  // empty body, so it adds no edge of its own.
  EXPECT_EQ(index::graph_edges(vault_.conn())->size(), 1u);
}

TEST_F(IndexTest, SourcesLinkingTo) {
  index(note("target-1", "Target"));
  index(note("by-title", "A", "[[ target ]]"));
  index(note("by-id-01", "B", "brimel://target-1"));
  index(note("unrelat1", "C", "[[Else]]"));
  // The note now names itself, yet it must not appear among its own sources.
  index(note("target-1", "Target", "[[Target]]"));
  auto ids = index::source_ids_linking_to(vault_.conn(), "target-1", "Target");
  ASSERT_TRUE(ids);
  // The ids come back sorted, not in the order of indexing: by-title was indexed first.
  EXPECT_EQ(*ids, (std::vector<std::string>{"by-id-01", "by-title"}));
}

TEST_F(IndexTest, AFailedChangeLeavesNothingHalfDone) {
  index(note("keep-001", "Old title", "old body"));
  // Links can no longer be written: the note row and its full-text row must not
  // change on their own.
  ASSERT_TRUE(vault_.conn().exec("DROP TABLE links"));
  // Called directly rather than through the fixture's helper, which would report the expected
  // error as a failure.
  auto r = index::index_note(vault_, note("keep-001", "New title", "new body"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), BrimelError::Kind::Database);
  EXPECT_EQ(*index::indexed_title(vault_.conn(), "keep-001"), "Old title");
  EXPECT_EQ(*vault_.conn().query_text("SELECT body FROM notes_fts WHERE note_id = 'keep-001'"), "old body");
}

}  // namespace
}  // namespace brimel
