// Derived note links after saves, checked against the plain full rebuild: the saved note's
// own links, every partner's link to it, and when all links were current before the
// save, the whole link set.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <tuple>

#include "brimel-core/upsert.hpp"
#include "desktop/db/notes/brimel.hpp"
#include "platform/text/text.hpp"
#include "testing/temp_db.hpp"
#include <nlohmann/json.hpp>

namespace {

using vs::sqlite::Connection;
using Triple = std::tuple<std::string, std::string, std::string>;

// Runs random note saves on a live database and, on a copy taken just before each save, repeats
// them with a plain rebuild by oracle_sync; the derived links of both must agree. links_current
// tells beforehand whether a full rebuild would change anything, because only then can the whole
// link set be compared. Links are read as a set of source, target and type, so row ids and order
// play no part. A last test looks at the row ids themselves, to show that a content edit leaves
// link rows alone.
std::set<Triple> derived_links(Connection& conn, const std::string& where = "1") {
  std::set<Triple> out;
  auto stmt = conn.prepare("SELECT source_id, target_id, link_type FROM brimel_links WHERE link_type IN "
                           "('tag', 'markdown') AND " + where);
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->each([&](const vs::sqlite::Statement& s) { out.emplace(s.text(0), s.text(1), s.text(2)); }));
  return out;
}

// The id is bound to ?1, so the SQL must contain that parameter; queries that need no id write "?1
// = ?1", which is true for the value passed.
std::set<std::string> set_of(Connection& conn, const std::string& sql, const std::string& id) {
  std::set<std::string> out;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt);
  EXPECT_TRUE(stmt->bind_all(id));
  EXPECT_TRUE(stmt->each([&](const vs::sqlite::Statement& s) { out.insert(s.text(0)); }));
  return out;
}

// The full rebuild of one note, step by step as the store's documentation gives it.
std::set<std::string> oracle_sync(Connection& conn, const std::string& id) {
  // Old partners have to be read before the delete below, or a note that has just lost its shared
  // tag would never be reported for a rebuild.
  std::set<std::string> affected =
      set_of(conn, "SELECT target_id FROM brimel_links WHERE source_id = ?1 AND link_type = 'tag'", id);
  for (auto& s : set_of(conn, "SELECT source_id FROM brimel_links WHERE target_id = ?1 AND link_type = 'tag'", id)) {
    affected.insert(s);
  }
  // Only this note's outgoing derived links go. Incoming ones belong to their sources and are
  // redone when those are rebuilt, and user links of other types stay.
  EXPECT_TRUE(conn.execute("DELETE FROM brimel_links WHERE source_id = ?1 AND link_type IN ('tag', 'markdown')", id));
  auto row = conn.query_row(
      "SELECT id, title, content, tags_json, metadata_json, workspace_id, created_at, updated_at FROM "
      "brimel_entries WHERE id = ?1 AND deleted_at IS NULL LIMIT 1",
      id);
  EXPECT_TRUE(row);
  // For a deleted or unknown note the work ends with its own links removed, and no partners are
  // reported.
  if (!*row) return {};
  db::brimel::BrimelEntry e = db::brimel::brimel_entry_from_row(**row);
  std::set<std::string> partners;
  if (!e.tags.empty()) {
    // Both tag lists are unfolded and compared in lower case. Two notes match only if both are
    // global or both are in the same workspace, so a global note and one in "w1" never become tag
    // partners.
    auto stmt = conn.prepare(
        "SELECT DISTINCT e.id FROM brimel_entries src, brimel_entries e, json_each(e.tags_json) je, json_each(?1) jt "
        "WHERE src.id = ?2 AND src.deleted_at IS NULL AND e.deleted_at IS NULL AND e.id != ?2 AND lower(je.value) "
        "= lower(jt.value) AND ((src.workspace_id IS NULL AND e.workspace_id IS NULL) OR (src.workspace_id IS NOT "
        "NULL AND src.workspace_id = e.workspace_id))");
    EXPECT_TRUE(stmt);
    EXPECT_TRUE(stmt->bind_all(nlohmann::json(e.tags).dump(), id));
    EXPECT_TRUE(stmt->each([&](const vs::sqlite::Statement& s) { partners.insert(s.text(0)); }));
  }
  // Title and id resolution is taken from the store itself, so the oracle checks which links are
  // kept after a save, not how a reference is resolved.
  auto markdown = db::brimel::collect_markdown_resolved_target_ids(conn, e.content, id, e.workspace_id);
  EXPECT_TRUE(markdown);
  for (const auto& t : partners) {
    affected.insert(t);
    EXPECT_TRUE(db::brimel::insert_derived_link_ignore(conn, id, t, "tag"));
  }
  for (const auto& t : *markdown) EXPECT_TRUE(db::brimel::insert_derived_link_ignore(conn, id, t, "markdown"));
  // The caller rebuilds everything in this set, and the note itself has just been done.
  affected.erase(id);
  return affected;
}

struct Copy {
  std::filesystem::path path;
  Connection conn;
};

// VACUUM INTO refuses a target file that already has content, so an earlier copy under the same
// number is removed first.
Copy copy_of(Connection& conn, const std::filesystem::path& dir, int n) {
  auto path = dir / ("copy" + std::to_string(n) + ".db");
  std::filesystem::remove(path);
  EXPECT_TRUE(conn.execute("VACUUM INTO ?1", path.string()));
  auto c = db::open(path.string());
  EXPECT_TRUE(c);
  return Copy{path, std::move(*c)};
}

bool links_current(Connection& conn, const std::filesystem::path& dir) {
  // 9999 lies outside the step numbers 0 to 399, so this scratch copy never replaces a step's
  // oracle.
  Copy copy = copy_of(conn, dir, 9999);
  auto before = derived_links(copy.conn);
  auto ids = set_of(copy.conn, "SELECT id FROM brimel_entries WHERE deleted_at IS NULL AND ?1 = ?1", "x");
  // The reported partners can be ignored, as every live note gets its turn in this loop.
  for (const auto& id : ids) oracle_sync(copy.conn, id);
  return derived_links(copy.conn) == before;
}

class LinksOracle : public ::testing::Test {
 protected:
  vs::testing::TempDb db;
  Connection conn = db.open();
  // A fixed seed repeats the same run, though another standard library may draw different numbers
  // from it through uniform_int_distribution.
  std::mt19937 rng{20260512};

  // n must be at least 1; with 0 the upper bound would wrap to the largest size_t.
  size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(rng); }

  static std::string note_id(size_t i) {
    // The digits are padded to 18 places, so 7 becomes "note_", seventeen zeros and "7".
    std::string digits = std::to_string(i);
    return "note_" + std::string(18 - digits.size(), '0') + digits;  // 23 characters: a scheme id
  }
};

TEST_F(LinksOracle, RandomSavesMatchTheFullRebuild) {
  // "Alpha" and " alpha " are one title once trimmed and compared without case, and "#x" and "#X"
  // are one tag, so ambiguous titles and shared tags both turn up.
  const std::vector<std::string> titles = {"Alpha", " alpha ", "Beta", "Gamma #x", "Plan #X #y", "Notes #y",
                                           "Delta #z", "Beta #x"};
  const std::vector<std::optional<std::string>> workspaces = {std::nullopt, std::nullopt, "w1", "w2"};
  const std::vector<std::string> tag_sets[] = {{}, {"x"}, {"X", "y"}, {"y"}, {"Z"}};
  std::set<std::string> live, deleted;
  int whole_set_checks = 0;

  for (int step = 0; step < 400; ++step) {
    // With 15 ids over 400 steps the same ids return, so saves replace notes as well as create
    // them.
    const size_t which = pick(15);
    const std::string id = note_id(which);
    // A deleted id stays taken and a save under it would be refused, so the step is dropped.
    if (deleted.contains(id)) continue;
    const bool do_delete = live.contains(id) && pick(12) == 0;
    // Both this check and the oracle copy need the state before the save.
    const bool current = links_current(conn, db.dir());
    Copy oracle = copy_of(conn, db.dir(), step);

    if (do_delete) {
      // No links are compared after a delete; the next step's links_current starts from whatever
      // it left behind.
      ASSERT_TRUE(db::brimel::delete_brimel_entry_conn(conn, id));
      ASSERT_TRUE(db::brimel::delete_brimel_entry_conn(oracle.conn, id));
      live.erase(id);
      deleted.insert(id);
      continue;
    }

    std::string content = "Body " + std::to_string(step);
    // Two draws in five add no reference. The others may name a note that is missing, deleted,
    // ambiguous or the saved note itself.
    switch (pick(5)) {
      case 0: content += " see [[" + titles[pick(titles.size())] + "]]"; break;
      case 1: content += " brimel://" + note_id(pick(15)) + " and VORN-BRIMEL://" + note_id(pick(15)); break;
      case 2: content += " [[" + note_id(pick(15)) + "]]"; break;
      default: break;
    }
    const std::string title = titles[pick(titles.size())];
    const auto workspace = workspaces[pick(workspaces.size())];
    if (pick(4) == 0) {
      // The MCP program's save: its own row rules, the same derivation.
      ::brimel::embedded::EntryInput input{id, vs::text::trimmed(title), content, std::nullopt, workspace};
      auto saved = ::brimel::embedded::upsert_entry(conn, input, ::brimel::embedded::derive_links_after_save);
      ASSERT_TRUE(saved) << saved.error().message;
    } else {
      std::optional<std::vector<std::string>> tags;
      // An explicit empty list means no tags even if the title has hashtags; with no list they
      // come from the title.
      if (pick(3) == 0) tags = tag_sets[pick(5)];
      auto saved = db::brimel::upsert_brimel_entry_conn(conn, id, title, content, std::nullopt, workspace, tags);
      ASSERT_TRUE(saved) << saved.error().message;
    }
    live.insert(id);

    // The oracle gets the very row, then the full rebuild of it and of everyone affected.
    auto row = conn.query_row("SELECT title, content, tags_json, workspace_id FROM brimel_entries WHERE id = ?1", id);
    // The stored row is copied, not the inputs, because the two ways of saving may trim or tag
    // differently and only the link derivation is on trial.
    ASSERT_TRUE(row && *row);
    ASSERT_TRUE(oracle.conn.execute(
        "INSERT INTO brimel_entries (id, title, content, tags_json, workspace_id, created_at, updated_at) VALUES "
        "(?1, ?2, ?3, ?4, ?5, 'c', 'u') ON CONFLICT(id) DO UPDATE SET title = excluded.title, content = "
        "excluded.content, tags_json = excluded.tags_json, workspace_id = excluded.workspace_id",
        id, (*row)->text(0), (*row)->text(1), (*row)->text(2), (*row)->opt_text(3)));
    for (const auto& other : oracle_sync(oracle.conn, id)) oracle_sync(oracle.conn, other);

    const std::string own = "source_id = '" + id + "'";
    EXPECT_EQ(derived_links(conn, own), derived_links(oracle.conn, own)) << "step " << step;
    const std::string to_it = "target_id = '" + id + "' AND link_type = 'tag'";
    // Only tag links are compared, since oracle_sync reports tag partners alone: a note that
    // merely mentions this one in its text is not rebuilt in the copy.
    EXPECT_EQ(derived_links(conn, to_it), derived_links(oracle.conn, to_it)) << "step " << step;
    // If some link was stale before, the oracle's rebuild of a partner could correct more than the
    // save has to, and the whole sets could rightly differ.
    if (current) {
      ++whole_set_checks;
      EXPECT_EQ(derived_links(conn), derived_links(oracle.conn)) << "step " << step;
    }
  }
  // Guards against an empty success: the random run must have reached the whole-set comparison
  // more than 20 times and ended with links present.
  EXPECT_GT(whole_set_checks, 20);
  EXPECT_FALSE(derived_links(conn).empty());
}

TEST_F(LinksOracle, ContentEditWritesNoLinkRows) {
  for (int i = 0; i < 30; ++i) {
    ASSERT_TRUE(db::brimel::upsert_brimel_entry_conn(conn, note_id(i), "N #shared", "c", std::nullopt, std::nullopt,
                                                     std::nullopt));
  }
  auto ids_before = set_of(conn, "SELECT id FROM brimel_links WHERE ?1 = ?1", "x");
  // Each of the 30 notes links to the 29 others, and each direction is a row of its own, which
  // makes 870.
  ASSERT_EQ(ids_before.size(), 30u * 29u);
  ASSERT_TRUE(db::brimel::upsert_brimel_entry_conn(conn, note_id(3), "N #shared", "edited", std::nullopt,
                                                   std::nullopt, std::nullopt));
  // Row ids are compared because deleting and inserting the same links again would leave source,
  // target and type looking unchanged.
  EXPECT_EQ(set_of(conn, "SELECT id FROM brimel_links WHERE ?1 = ?1", "x"), ids_before);
}

}  // namespace
