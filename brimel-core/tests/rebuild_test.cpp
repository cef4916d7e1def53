// The bulk index build against the same notes indexed one at a time, each in its own
// transaction: the rows (note_files, links, full-text rows with their rowids) and the
// search results must come out the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "brimel-core/index.hpp"
#include "brimel-core/query.hpp"
#include "brimel-core/tests/test_util.hpp"
#include "brimel-core/vault.hpp"

namespace brimel {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_text;

struct Snapshot {
  std::vector<std::vector<std::string>> note_files;
  std::vector<std::vector<std::string>> links;  // sorted: their ids are new at every build
  std::vector<std::vector<std::string>> fts;
  std::vector<std::vector<std::string>> searches;
  std::vector<std::vector<std::string>> schema;
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

std::vector<std::vector<std::string>> rows(vs::sqlite::Connection& conn, const char* sql) {
  auto stmt = conn.prepare(sql);
  if (!stmt) throw std::runtime_error(stmt.error().message);
  std::vector<std::vector<std::string>> out;
  auto done = stmt->each([&](const vs::sqlite::Statement& row) {
    std::vector<std::string> r;
    for (int c = 0; c < row.column_count(); ++c) r.push_back(row.is_null(c) ? "<null>" : row.text(c));
    out.push_back(std::move(r));
  });
  if (!done) throw std::runtime_error(done.error().message);
  return out;
}

const char* const kQueries[] = {"alpha", "topic", "beta gamma", "delt", "word7 word3", "#tag2", "nowhere"};

Snapshot snapshot(Vault& v) {
  Snapshot s;
  s.note_files = rows(v.conn(),
                      "SELECT rowid, id, path, title, tags_json, metas_json, COALESCE(workspace_id, '-'), updated_at, "
                      "deleted_at IS NULL FROM note_files ORDER BY rowid");
  s.links = rows(v.conn(),
                 "SELECT source_id, target_id, target_title, link_type, unresolved FROM links "
                 "ORDER BY source_id, link_type, target_title, target_id, unresolved");
  s.fts = rows(v.conn(), "SELECT rowid, note_id, title, body FROM notes_fts ORDER BY rowid");
  s.schema = rows(v.conn(), "SELECT type, name, COALESCE(sql, '') FROM sqlite_master ORDER BY type, name");
  for (const char* q : kQueries) {
    auto hits = query::search_notes(v, q, {.limit = 200});
    if (!hits) throw std::runtime_error(hits.error().display());
    std::vector<std::string> ids;
    for (const auto& h : *hits) ids.push_back(h.id + "|" + h.snippet.value_or(""));
    s.searches.push_back(std::move(ids));
  }
  return s;
}

// The notes as the build walks them, indexed one by one, and the live rows whose file
// is gone marked deleted.
void index_one_by_one(Vault& v) {
  std::set<std::string> seen;
  for (auto it = fs::recursive_directory_iterator(v.notes_dir()); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink() || !it->is_regular_file() || it->path().extension() != ".md") continue;
    auto note = Note::read(it->path());
    if (!note || !vault::validate_note_id(note->frontmatter.id)) continue;
    auto indexed = index::index_note(v, *note);
    if (!indexed) throw std::runtime_error(indexed.error().display());
    seen.insert(note->frontmatter.id);
  }
  for (const auto& row : rows(v.conn(), "SELECT id FROM note_files WHERE deleted_at IS NULL")) {
    if (!seen.contains(row[0])) {
      ASSERT_TRUE(index::mark_deleted(v.conn(), row[0]));
    }
  }
}

void remove_index(const TempDir& dir) {
  for (const char* f : {"index.db", "index.db-wal", "index.db-shm"}) fs::remove(dir / (".vorn-brimel/" + std::string(f)));
}

// Several hundred notes (more than one read step of the build) with titles that repeat,
// also in other letter case and spacing, wiki links to titles before and after their
// note, to missing titles and to the note itself, and scheme links by id.
void write_corpus(const TempDir& dir, int notes, uint32_t seed) {
  std::mt19937 rng(seed);
  auto below = [&](int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); };
  const char* words[] = {"alpha", "beta", "gamma", "delta", "epsilon", "word3", "word7", "zeta", "#tag2"};
  for (int i = 0; i < notes; ++i) {
    Note n = Note::new_note("", "");
    n.frontmatter.id = "note-" + std::to_string(10000 + i);
    int topic = below(notes / 2);
    n.frontmatter.title = (below(5) == 0 ? "  TOPIC " : "Topic ") + std::to_string(topic) + (below(4) == 0 ? " " : "");
    if (below(3) == 0) n.frontmatter.tags = {"tag" + std::to_string(below(4))};
    if (below(4) == 0) n.frontmatter.metas["status"] = below(2) ? "open" : "done";
    std::string body;
    for (int w = 0, count = 5 + below(30); w < count; ++w) body += std::string(words[below(9)]) + " ";
    for (int l = 0, count = below(5); l < count; ++l) {
      switch (below(4)) {
        case 0: body += "[[topic " + std::to_string(below(notes / 2)) + "]] "; break;
        case 1: body += "[[Missing " + std::to_string(below(20)) + "]] "; break;
        case 2: body += "brimel://note-" + std::to_string(10000 + below(notes + 20)) + " "; break;
        default: body += "[[" + n.frontmatter.title + "]] "; break;
      }
    }
    n.body = body;
    std::string folder = i % 7 == 0 ? "notes/sub/" : "notes/";
    write_text(dir / (folder + n.frontmatter.id + ".md"), n.serialize());
  }
  write_text(dir / "notes/bad.md", "---\nid: [\n---\n");
}

Snapshot bulk_build_of_fresh_index(const TempDir& dir) {
  remove_index(dir);
  auto v = Vault::open(dir.path());  // a fresh index beside note files is built from them
  if (!v) throw std::runtime_error(v.error().display());
  return snapshot(*v);
}

Snapshot one_by_one_of_fresh_index(const TempDir& dir) {
  remove_index(dir);
  // Opened while notes/ is away, so the open builds nothing.
  fs::rename(dir / "notes", dir / "notes-away");
  auto v = Vault::open(dir.path());
  fs::remove_all(dir / "notes");
  fs::rename(dir / "notes-away", dir / "notes");
  if (!v) throw std::runtime_error(v.error().display());
  index_one_by_one(*v);
  return snapshot(*v);
}

// The first row that differs, or "" when the tables are equal: a whole table printed
// by the assertion would bury it.
std::string first_difference(const std::vector<std::vector<std::string>>& a,
                             const std::vector<std::vector<std::string>>& b) {
  auto show = [](const std::vector<std::string>& row) {
    std::string out;
    for (const std::string& v : row) out += (out.empty() ? "" : " | ") + v.substr(0, 80);
    return out;
  };
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    if (i >= a.size()) return "row " + std::to_string(i) + " only in the second: " + show(b[i]);
    if (i >= b.size()) return "row " + std::to_string(i) + " only in the first: " + show(a[i]);
    if (a[i] != b[i]) return "row " + std::to_string(i) + ": " + show(a[i]) + "  vs  " + show(b[i]);
  }
  return "";
}

void expect_same(const Snapshot& bulk, const Snapshot& single) {
  EXPECT_EQ(first_difference(bulk.note_files, single.note_files), "");
  EXPECT_EQ(first_difference(bulk.links, single.links), "");
  EXPECT_EQ(first_difference(bulk.fts, single.fts), "");
  EXPECT_EQ(first_difference(bulk.searches, single.searches), "");
  EXPECT_EQ(first_difference(bulk.schema, single.schema), "");
}

TEST(BulkBuild, AFreshIndexMatchesNotesIndexedOneByOne) {
  TempDir dir;
  fs::create_directories(dir / ".vorn-brimel");
  write_corpus(dir, 700, 7);
  Snapshot bulk = bulk_build_of_fresh_index(dir);
  Snapshot single = one_by_one_of_fresh_index(dir);
  ASSERT_EQ(bulk.note_files.size(), 700u);  // the bad file is left out
  expect_same(bulk, single);
  // The corpus does hold each kind of link.
  auto count = [&](auto pred) { return std::count_if(bulk.links.begin(), bulk.links.end(), pred); };
  EXPECT_GT(count([](const auto& l) { return l[4] == "1"; }), 10);
  EXPECT_GT(count([](const auto& l) { return l[4] == "0" && l[2] != "<null>"; }), 10);
  EXPECT_GT(count([](const auto& l) { return l[3] != "markdown" || l[2] == "<null>"; }), 10);
}

// A build over an index that already has rows: notes renamed, moved, a path now
// holding another note, a file gone, a title newly shared.
TEST(BulkBuild, ARebuildOverChangedFilesMatchesNotesIndexedOneByOne) {
  TempDir dir;
  fs::create_directories(dir / ".vorn-brimel");
  write_corpus(dir, 300, 11);
  {
    auto v = Vault::open(dir.path());
    ASSERT_TRUE(v) << v.error().display();
  }
  fs::copy_file(dir / ".vorn-brimel/index.db", dir / "before.db");

  auto rewrite = [&](const fs::path& from, const fs::path& to, auto&& change) {
    auto n = Note::read(from);
    ASSERT_TRUE(n) << n.error().display();
    change(*n);
    fs::remove(from);
    write_text(to, n->serialize());
  };
  rewrite(dir / "notes/note-10001.md", dir / "notes/note-10001.md", [](Note& n) { n.frontmatter.title = "Renamed one"; });
  rewrite(dir / "notes/note-10002.md", dir / "notes/sub/deeper/moved.md", [](Note& n) { n.body += " [[Renamed one]]"; });
  // note-10004's old path now holds note-10003.
  rewrite(dir / "notes/note-10003.md", dir / "notes/note-10004.md", [](Note& n) { n.frontmatter.title = "Topic 3"; });
  fs::remove(dir / "notes/note-10005.md");
  rewrite(dir / "notes/note-10006.md", dir / "notes/note-10006.md", [](Note& n) { n.frontmatter.title = "topic 3"; });

  Snapshot bulk;
  {
    auto v = Vault::open(dir.path());
    ASSERT_TRUE(v) << v.error().display();
    auto report = v->rebuild_index();
    ASSERT_TRUE(report) << report.error().display();
    EXPECT_EQ(report->errors.size(), 1u);
    bulk = snapshot(*v);
  }
  Snapshot single;
  {
    remove_index(dir);
    fs::copy_file(dir / "before.db", dir / ".vorn-brimel/index.db");
    auto v = Vault::open(dir.path());
    ASSERT_TRUE(v) << v.error().display();
    index_one_by_one(*v);
    single = snapshot(*v);
  }
  expect_same(bulk, single);
}

}  // namespace
}  // namespace brimel
