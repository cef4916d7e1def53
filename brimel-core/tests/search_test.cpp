// Vault search: free text, hashtags, meta filters, workspaces and limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <random>

#include "brimel-core/index.hpp"
#include "brimel-core/query.hpp"
#include "brimel-core/snippet.hpp"
#include "brimel-core/tests/test_util.hpp"
#include "brimel-core/vault.hpp"

namespace brimel {
namespace {

using ::testing::HasSubstr;
using testing::TempDir;
using Ids = std::vector<std::string>;

class SearchTest : public ::testing::Test {
 protected:
  SearchTest() : vault_(std::move(*Vault::create(dir_.path()))) {
    add("note-a01", "Budget plan", "numbers and more numbers", {"work"}, {{"status", "open"}}, std::nullopt, "2025-01-03");
    add("note-b01", "Trip", "budget for the trip", {}, {}, std::nullopt, "2025-01-02");
    add("note-c01", "Old budgets", "budget budget budget", {}, {}, std::nullopt, "2025-01-01");
    EXPECT_TRUE(index::mark_deleted(vault_.conn(), "note-c01"));
  }

  void add(const std::string& id, const std::string& title, const std::string& body, std::vector<std::string> tags,
           std::map<std::string, std::string> metas, std::optional<std::string> workspace, const std::string& day) {
    Note n;
    n.frontmatter.id = id;
    n.frontmatter.title = title;
    n.frontmatter.tags = std::move(tags);
    n.frontmatter.metas = std::move(metas);
    n.frontmatter.workspace_id = std::move(workspace);
    n.frontmatter.updated = day + "T00:00:00+00:00";
    n.body = body;
    n.path = vault_.note_path_root(id);
    auto r = index::index_note(vault_, n);
    ASSERT_TRUE(r) << r.error().display();
  }

  Ids ids(std::string_view q, query::SearchOptions options = {}) {
    auto hits = query::search_notes(vault_, q, options);
    EXPECT_TRUE(hits) << (hits ? "" : hits.error().display());
    Ids out;
    if (hits) {
      for (const auto& h : *hits) out.push_back(h.id);
    }
    return out;
  }

  TempDir dir_;
  Vault vault_;
};

TEST_F(SearchTest, FreeTextRanksAndSnippets) {
  auto hits = query::search_notes(vault_, "budget");
  ASSERT_TRUE(hits);
  Ids found;
  for (const auto& h : *hits) found.push_back(h.id);
  EXPECT_THAT(found, ::testing::UnorderedElementsAre("note-a01", "note-b01"));
  const query::NoteHit& trip = (*hits)[found[0] == "note-b01" ? 0 : 1];
  EXPECT_EQ(trip.title, "Trip");
  EXPECT_EQ(trip.path, "notes/note-b01.md");
  EXPECT_EQ(trip.updated_at, "2025-01-02T00:00:00+00:00");
  ASSERT_TRUE(trip.snippet);
  EXPECT_THAT(*trip.snippet, HasSubstr("**budget**"));
  EXPECT_EQ(ids("numb"), Ids{"note-a01"});  // prefix terms
  EXPECT_EQ(ids("budget trip"), Ids{"note-b01"});  // every term required
}

TEST_F(SearchTest, TagsAndMetaFilters) {
  EXPECT_EQ(ids("bud #Work"), Ids{"note-a01"});
  EXPECT_EQ(ids("#WORK"), Ids{"note-a01"});
  EXPECT_EQ(ids("#work #other"), Ids{});
  EXPECT_EQ(ids("meta:status=OPEN"), Ids{"note-a01"});
  EXPECT_EQ(ids("meta:Status=open"), Ids{});
  auto hits = query::search_notes(vault_, "#work");
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_FALSE((*hits)[0].snippet);
  EXPECT_EQ((*hits)[0].tags, std::vector<std::string>{"work"});
  EXPECT_EQ((*hits)[0].metas.at("status"), "open");
}

TEST_F(SearchTest, EmptyQueriesListTheNewestLiveNotes) {
  EXPECT_EQ(ids(""), (Ids{"note-a01", "note-b01"}));
  EXPECT_EQ(ids("   \t "), (Ids{"note-a01", "note-b01"}));
  EXPECT_EQ(ids("", {.limit = 0}), Ids{"note-a01"});
}

TEST_F(SearchTest, Limits) {
  for (int i = 0; i < 230; ++i) {
    add("bulk-" + std::to_string(1000 + i), "Bulk", "common words", {"bulk"}, {{"k", "v"}}, std::nullopt,
        "2024-06-01");
  }
  EXPECT_EQ(ids("common").size(), 50u);
  EXPECT_EQ(ids("common", {.limit = 500}).size(), 200u);
  EXPECT_EQ(ids("common", {.limit = -3}).size(), 1u);
  EXPECT_EQ(ids("common", {.limit = 7}).size(), 7u);
  EXPECT_EQ(ids("#bulk", {.limit = 500}).size(), 200u);  // filters apply after SQL, limit still holds
  EXPECT_EQ(ids("meta:k=v").size(), 50u);
}

TEST_F(SearchTest, Workspaces) {
  add("ws1-note", "Budget w1", "budget", {}, {}, "w1", "2025-01-04");
  add("ws2-note", "Budget w2", "budget", {}, {}, "w2", "2025-01-05");
  EXPECT_EQ(ids("budget").size(), 4u);
  EXPECT_EQ(ids("budget", {.workspace_id = "  "}).size(), 4u);
  EXPECT_THAT(ids("budget", {.workspace_id = "w1"}), ::testing::UnorderedElementsAre("note-a01", "note-b01", "ws1-note"));
  EXPECT_EQ(ids("", {.workspace_id = "w2"}), (Ids{"ws2-note", "note-a01", "note-b01"}));
}

TEST_F(SearchTest, UserTextIsNeverAnOperator) {
  add("quote-01", "Quote", "she said \"hello\" AND NOT left (x OR y) col:umn", {}, {}, std::nullopt, "2025-01-06");
  EXPECT_EQ(ids("\"hello\""), Ids{"quote-01"});
  EXPECT_EQ(ids("NOT"), Ids{"quote-01"});
  EXPECT_EQ(ids("AND OR"), Ids{"quote-01"});
  EXPECT_EQ(ids("col:umn"), Ids{"quote-01"});
  EXPECT_EQ(ids("(x"), Ids{"quote-01"});
  EXPECT_EQ(ids("NEAR("), Ids{});
}

TEST_F(SearchTest, PunctuationTermsDoNotEmptyTheResult) {
  add("dash-001", "Dashes", "a - b / c", {}, {}, std::nullopt, "2025-01-06");
  // A lone "#" or "-" would have made the AND pattern match nothing.
  EXPECT_EQ(ids("budget #").size(), 2u);
  EXPECT_EQ(ids("budget #"), ids("budget"));
  EXPECT_THAT(ids("trip -"), ::testing::ElementsAre("note-b01"));
  // Only punctuation: a substring match on title or body.
  EXPECT_EQ(ids(" / "), Ids{"dash-001"});
  EXPECT_EQ(ids("…"), Ids{});
}

TEST_F(SearchTest, BadJsonInARowFailsItsFiltersOnly) {
  ASSERT_TRUE(vault_.conn().exec(
      "UPDATE note_files SET metas_json = '{\"status\":1}', tags_json = 'nonsense' WHERE id = 'note-a01'"));
  EXPECT_EQ(ids("meta:status=1"), Ids{});
  EXPECT_EQ(ids("#work"), Ids{});
  EXPECT_EQ(ids("numbers"), Ids{"note-a01"});
}

TEST_F(SearchTest, RollingDatesUseTheGivenZone) {
  add("due-0001", "Due", "x", {}, {{"due", "rolling:today"}}, std::nullopt, "2025-01-07");
  EXPECT_EQ(ids("meta:due=today", {.time_zone = "Pacific/Kiritimati"}), Ids{"due-0001"});
  EXPECT_EQ(ids("meta:due=today"), Ids{"due-0001"});
}

TEST_F(SearchTest, RowsOutOfPlaceFallBackToTheJoinById) {
  // Swap the full-text rows of two notes, as a writer that chose its own rowids could.
  ASSERT_TRUE(vault_.conn().exec(
      "CREATE TEMP TABLE keep AS SELECT rowid AS r, note_id, title, body FROM notes_fts;"
      "DELETE FROM notes_fts;"
      "INSERT INTO notes_fts (rowid, note_id, title, body) SELECT CASE r WHEN 1 THEN 2 WHEN 2 THEN 1 ELSE r END, "
      "note_id, title, body FROM keep;"));
  auto hits = query::search_notes(vault_, "trip");
  ASSERT_TRUE(hits);
  ASSERT_EQ(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].id, "note-b01");
  EXPECT_EQ((*hits)[0].title, "Trip");
  ASSERT_TRUE((*hits)[0].snippet);
  EXPECT_THAT(*(*hits)[0].snippet, HasSubstr("**trip**"));
}

// The snippets read like the full-text engine's own snippet() for bodies it handles
// quickly: same words, markers, cuts and trailing text.
TEST(Snippets, ReadLikeTheEnginesOwn) {
  auto conn = vs::sqlite::Connection::open(":memory:", vs::sqlite::kOpenReadWrite | vs::sqlite::kOpenCreate);
  ASSERT_TRUE(conn);
  ASSERT_TRUE(conn->exec("CREATE VIRTUAL TABLE t USING fts5(note_id UNINDEXED, title, body, tokenize='unicode61')"));
  auto engine = [&](const std::string& body, const std::string& free_text) {
    EXPECT_TRUE(conn->exec("DELETE FROM t"));
    // The title holds every term, so the row matches as a search's hit does.
    EXPECT_TRUE(conn->execute("INSERT INTO t (note_id, title, body) VALUES ('n', ?1, ?2)", free_text, body));
    auto text = conn->query_text("SELECT snippet(t, 2, '**', '**', '…', 32) FROM t WHERE t MATCH ?1",
                                 *query::fts_match_pattern(free_text));
    return text && *text ? **text : std::string("(no row)");
  };
  std::string fifty;
  for (int i = 1; i <= 50; ++i) fifty += (i == 35 ? std::string("budget") : "w" + std::to_string(i)) + (i < 50 ? " " : "");
  struct Case {
    std::string body;
    std::string free_text;
  };
  const Case cases[] = {
      {"budget for the trip", "budget"},
      {"budget for the trip", "budget trip"},
      {"  Leading space, then Budget: café Über  ", "bud"},
      {"  Leading space, then Budget: café Über  ", "CAFE"},
      {"  Leading space, then Budget: café Über  ", "uber"},
      {fifty, "budget"},
      {fifty, "w3"},
      {"no match in the body at all", "title"},
      {"", "title"},
      {"same same same", "same"},
      {"x-ray, x-ray; \"quoted\" words", "x-ray"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body + " / " + c.free_text);
    EXPECT_EQ(query::make_snippet(c.body, c.free_text), engine(c.body, c.free_text));
  }
  // Generated bodies: sentences, repeats, words of one phrase split by punctuation.
  const char* words[] = {"alpha", "Alps", "beta", "gamma", "x", "ray", "Été", "ete", "9lives", "al"};
  const char* gaps[] = {" ", " ", " ", ". ", ": ", ", ", "-", "\n", "  ", ".\n\n"};
  const char* queries[] = {"al", "alpha beta", "x-ray", "ete", "gam 9", "ray alps", "beta beta"};
  std::mt19937 rng(11);
  for (int round = 0; round < 400; ++round) {
    std::string body = rng() % 3 == 0 ? "  " : "";
    size_t count = rng() % 90;
    for (size_t i = 0; i < count; ++i) {
      body += words[rng() % std::size(words)];
      body += gaps[rng() % std::size(gaps)];
    }
    std::string q = queries[rng() % std::size(queries)];
    SCOPED_TRACE(body + " / " + q);
    ASSERT_EQ(query::make_snippet(body, q), engine(body, q));
  }
}

TEST(Snippets, LookOnlyAtTheStartOfALongBody) {
  std::string body;
  while (body.size() < 3 * query::kSnippetWindowBytes) body += "filler ";
  body += "needle at the end";
  EXPECT_EQ(query::make_snippet(body, "needle"), "filler filler filler filler filler filler filler filler filler filler "
                                                 "filler filler filler filler filler filler filler filler filler filler "
                                                 "filler filler filler filler filler filler filler filler filler filler "
                                                 "filler filler…");
  std::string repeated;
  for (int i = 0; i < 50000; ++i) repeated += "same ";
  std::string snippet = query::make_snippet(repeated, "same");
  EXPECT_TRUE(snippet.starts_with("**same** **same** ")) << snippet;
  EXPECT_TRUE(snippet.ends_with("**same**…"));
}

TEST_F(SearchTest, SnippetsOnlyWhenAskedFor) {
  auto without = query::search_notes(vault_, "budget", {.snippets = false});
  ASSERT_TRUE(without);
  ASSERT_EQ(without->size(), 2u);
  for (const auto& hit : *without) EXPECT_FALSE(hit.snippet) << hit.id;
  auto with = query::search_notes(vault_, "trip");
  ASSERT_TRUE(with);
  ASSERT_EQ(with->size(), 1u);
  EXPECT_EQ((*with)[0].snippet, "budget for the **trip**");
}

// An index made before the prefix index existed is upgraded on open and answers every
// query with the same notes in the same order, snippets included.
TEST(SearchUpgrade, AnOlderFullTextTableGivesTheSameResultsAfterItsUpgrade) {
  TempDir dir;
  auto made = Vault::create(dir.path());
  ASSERT_TRUE(made);
  Vault& vault = *made;
  const char* const words[] = {"plan", "planning", "planet", "budget", "budgets", "meeting", "meet", "review",
                               "release", "relay", "kitchen", "café", "Über", "über", "x1", "ab"};
  std::mt19937 rng(5);
  for (int i = 0; i < 400; ++i) {
    Note n;
    n.frontmatter.id = "note-" + std::to_string(10000 + i);
    n.frontmatter.title = std::string(words[rng() % 16]) + " " + words[rng() % 16];
    if (i % 7 == 0) n.frontmatter.tags = {"work"};
    if (i % 5 == 0) n.frontmatter.metas = {{"status", i % 2 ? "open" : "done"}};
    if (i % 3 == 0) n.frontmatter.workspace_id = "w" + std::to_string(i % 2);
    n.frontmatter.updated = "2025-02-" + std::to_string(10 + i % 18) + "T00:00:00+00:00";
    for (int w = 0, len = 3 + static_cast<int>(rng() % 40); w < len; ++w) n.body += std::string(words[rng() % 16]) + " ";
    n.body += "common";
    n.path = vault.note_path_root(n.frontmatter.id);
    ASSERT_TRUE(index::index_note(vault, n));
  }
  // The table as older indexes hold it: no prefix index, same rows.
  ASSERT_TRUE(vault.conn().exec(
      "CREATE VIRTUAL TABLE old_fts USING fts5(note_id UNINDEXED, title, body, tokenize='unicode61');"
      "INSERT INTO old_fts (rowid, note_id, title, body) SELECT rowid, note_id, title, body FROM notes_fts;"
      "DROP TABLE notes_fts; ALTER TABLE old_fts RENAME TO notes_fts;"));

  struct Case {
    std::string query;
    query::SearchOptions options;
  };
  const std::vector<Case> cases = {
      {"plan", {}},         {"plann", {}},          {"pla", {}},           {"budget meeting", {}},
      {"re rel relea", {}}, {"common", {}},         {"common", {.limit = 200}}, {"#work plan", {}},
      {"meta:status=open budget", {}}, {"über", {}}, {"ÜBER café", {}},   {"ab", {}},
      {"x1", {.workspace_id = "w1"}},  {"kitchen", {.limit = 3}},         {"nothing-like-it", {}},
  };
  auto results = [&](Vault& v) {
    std::vector<std::vector<std::string>> out;
    for (const Case& c : cases) {
      auto hits = query::search_notes(v, c.query, c.options);
      EXPECT_TRUE(hits) << c.query;
      std::vector<std::string> rows;
      if (hits) {
        for (const auto& h : *hits) rows.push_back(h.id + "|" + h.snippet.value_or("<none>"));
      }
      out.push_back(std::move(rows));
    }
    return out;
  };
  const auto before = results(vault);
  EXPECT_FALSE(before[5].empty());

  auto reopened = Vault::open(dir.path());
  ASSERT_TRUE(reopened) << reopened.error().display();
  EXPECT_THAT(**reopened->conn().query_text("SELECT sql FROM sqlite_master WHERE name = 'notes_fts'"),
              HasSubstr("prefix='4'"));
  EXPECT_EQ(**reopened->conn().query_int64("SELECT COUNT(*) FROM notes_fts"), 400);
  const auto after = results(*reopened);
  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(after[i], before[i]) << cases[i].query;

  // Opening again leaves the upgraded table as it is.
  const auto rootpage = **reopened->conn().query_int64("SELECT rootpage FROM sqlite_master WHERE name = 'notes_fts_data'");
  auto third = Vault::open(dir.path());
  ASSERT_TRUE(third);
  EXPECT_EQ(**third->conn().query_int64("SELECT rootpage FROM sqlite_master WHERE name = 'notes_fts_data'"), rootpage);
}

TEST_F(SearchTest, DatabaseFailuresAreErrors) {
  ASSERT_TRUE(vault_.conn().exec("DROP TABLE notes_fts"));
  auto hits = query::search_notes(vault_, "budget");
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().kind(), BrimelError::Kind::Database);
  EXPECT_THAT(hits.error().display(), ::testing::StartsWith("database error: "));
}

}  // namespace
}  // namespace brimel
