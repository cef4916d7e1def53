// Vault search: free text, hashtags, meta filters, workspaces and limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <set>

#include "brimel-core/index.hpp"
#include "brimel-core/query.hpp"
#include "brimel-core/rank.hpp"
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

// The full-text engine's own snippet() of `body` for `free_text`, from a one-row table.
class EngineSnippet {
 public:
  EngineSnippet()
      : conn_(vs::sqlite::Connection::open(":memory:", vs::sqlite::kOpenReadWrite | vs::sqlite::kOpenCreate)) {
    EXPECT_TRUE(conn_);
    EXPECT_TRUE(conn_ && conn_->exec(
        "CREATE VIRTUAL TABLE t USING fts5(note_id UNINDEXED, title, body, tokenize='unicode61')"));
  }
  std::string operator()(const std::string& body, const std::string& free_text) {
    if (!conn_) return "(no table)";
    EXPECT_TRUE(conn_->exec("DELETE FROM t"));
    // The title holds every term, so the row matches as a search's hit does.
    EXPECT_TRUE(conn_->execute("INSERT INTO t (note_id, title, body) VALUES ('n', ?1, ?2)", free_text, body));
    auto text = conn_->query_text("SELECT snippet(t, 2, '**', '**', '…', 32) FROM t WHERE t MATCH ?1",
                                  *query::fts_match_pattern(free_text));
    return text && *text ? **text : std::string("(no row)");
  }

 private:
  vs::Result<vs::sqlite::Connection> conn_;
};

// The snippets read like the full-text engine's own snippet() for bodies it handles
// quickly: same words, markers, cuts and trailing text.
TEST(Snippets, ReadLikeTheEnginesOwn) {
  EngineSnippet engine;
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

// Random bodies over every kind of character the tokenizer treats apart: ASCII in
// mixed case, digits, letters beyond ASCII (some folding to ASCII, some not), runs of
// punctuation, queries of several tokens and prefixes, bodies shorter and longer
// than the snippet.
TEST(Snippets, MatchTheEnginesOwnOnMixedText) {
  EngineSnippet engine;
  // Pieces glued together without gaps too, so words join across kinds.
  const char* pieces[] = {"foo", "FOO", "Foo", "bar", "BaR", "foobar", "42", "4x2", "x", "É", "é", "été",
                          "Ünïcode", "straße", "STRASSE", "Ωmega", "ωmega", "日本", "½", "Ⅻ"};
  const char* gaps[] = {" ", " ", " ", "", "-", "--", ". ", ": ", "...", " — ", ",\t", "\n\n", "!?", "_", "'", " ¿"};
  const char* queries[] = {"foo", "FO", "foo-bar", "bar foo", "e", "ete", "été", "unicode", "stras", "omega",
                           "ωme", "日", "4", "42 x", "foo-bar-foo", "f", "ünï"};
  std::mt19937 rng(29);
  for (int round = 0; round < 1500; ++round) {
    std::string body;
    size_t count = rng() % 4 == 0 ? rng() % 8 : rng() % 120;
    for (size_t i = 0; i < count; ++i) {
      body += pieces[rng() % std::size(pieces)];
      body += gaps[rng() % std::size(gaps)];
    }
    std::string q = queries[rng() % std::size(queries)];
    if (rng() % 4 == 0) q += std::string(" ") + queries[rng() % std::size(queries)];
    SCOPED_TRACE(body + " / " + q);
    ASSERT_EQ(query::make_snippet(body, q), engine(body, q));
  }
}

// Where the window cuts a word, in its ASCII part or inside a character beyond
// ASCII, the cut word is left out as it was before the window was moved.
TEST(Snippets, CutWordsAtTheWindow) {
  struct Case {
    std::string tail;  // what crosses the window's end
    std::string query;
  };
  const Case cases[] = {
      {"abcdef", "abc"}, {"abcdéf", "abc"}, {"éabcdef", "éab"}, {"ab日本", "ab"}, {"日本", "日"},
  };
  for (const Case& c : cases) {
    for (size_t back = 1; back < c.tail.size(); ++back) {
      std::string body(query::kSnippetWindowBytes - back, ' ');
      body.replace(0, 6, "first ");
      body += c.tail + " after";
      SCOPED_TRACE(c.tail + " cut " + std::to_string(back) + " before its end");
      // Only the first word is inside the window: the cut one neither shows nor matches.
      EXPECT_EQ(query::make_snippet(body, c.query), "first…");
    }
    // Ending just inside the window, the word is whole and matches.
    const size_t gap = query::kSnippetWindowBytes - c.tail.size() - 1 - 5;
    std::string body = "first" + std::string(gap, ' ') + c.tail + " after";
    EXPECT_EQ(query::make_snippet(body, c.query), "first" + std::string(gap, ' ') + "**" + c.tail + "**…") << c.tail;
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

// Plain text is split many bytes at a time: a word, a character beyond ASCII, a
// sentence start or a match at any place against those steps reads as the engine's.
TEST(Snippets, MatchTheEnginesOwnWhereverAWordFalls) {
  EngineSnippet engine;
  struct Case {
    std::string piece;  // put at every offset of plain filler
    std::string query;
  };
  const Case cases[] = {
      {"Needle", "needle"},
      {std::string(90, 'n') + "eedle", "nnn"},     // one word over more than one step
      {"end.  \n Needle", "needle"},               // a sentence start
      {"caf\xc3\xa9needle", "cafe"},              // a word going on beyond ASCII
      {"\xc3\xa9t\xc3\xa9 needle", "ete needle"},  // a word of several bytes before
      {"x-ray", "x-ray"},                          // a phrase of two words
  };
  for (const Case& c : cases) {
    for (size_t offset = 0; offset < 140; ++offset) {
      std::string body;
      for (size_t i = 0; body.size() < offset; ++i) body += i % 7 == 6 ? "w. " : "filler ";
      body.resize(offset);
      body += c.piece;
      for (int i = 0; i < 30; ++i) body += " tail";
      SCOPED_TRACE(c.query + " at " + std::to_string(offset) + ": " + body);
      ASSERT_EQ(query::make_snippet(body, c.query), engine(body, c.query));
    }
  }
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

// An index whose full-text table was built another way (the other layout of the
// library, or the table as indexes from before any layout choice hold it) is rebuilt
// when the programs open it, and answers every query with the same notes in the same
// order, snippets included; a note written afterwards is found too.
TEST(SearchLayouts, AnIndexBuiltAnotherWayIsRebuiltOnOpenAndGivesTheSameResults) {
  struct Case {
    const char* name;
    FtsLayout built_with;
    // Replaces the built table by hand: the form indexes made before any choice hold.
    const char* hand_made = nullptr;
  };
  const Case layouts[] = {
      {"words", FtsLayout::words},
      {"words and prefixes", FtsLayout::words_and_prefixes},
      {"hand-made prefix index", FtsLayout::words,
       "CREATE VIRTUAL TABLE old_fts USING fts5(\n  note_id UNINDEXED,\n  title,\n  body,\n  tokenize='unicode61',\n"
       "  prefix = '4'\n);"},
      {"unknown prefix lengths", FtsLayout::words,
       "CREATE VIRTUAL TABLE old_fts USING fts5(note_id UNINDEXED, title, body, tokenize='unicode61', prefix='2 3');"},
  };
  const char* const words[] = {"plan", "planning", "planet", "budget", "budgets", "meeting", "meet", "review",
                               "release", "relay", "kitchen", "café", "Über", "über", "x1", "ab"};
  struct Query {
    std::string text;
    query::SearchOptions options;
  };
  const std::vector<Query> queries = {
      {"plan", {}},         {"plann", {}},          {"pla", {}},           {"budget meeting", {}},
      {"re rel relea", {}}, {"common", {}},         {"common", {.limit = 200}}, {"#work plan", {}},
      {"meta:status=open budget", {}}, {"über", {}}, {"ÜBER café", {}},   {"ab", {}},
      {"x1", {.workspace_id = "w1"}},  {"kitchen", {.limit = 3}},         {"nothing-like-it", {}},
      {"plan", {.snippets = true}},    {"budg", {.snippets = true}},
  };
  auto results = [&](Vault& v) {
    std::vector<std::vector<std::string>> out;
    for (const Query& q : queries) {
      auto hits = query::search_notes(v, q.text, q.options);
      EXPECT_TRUE(hits) << q.text;
      std::vector<std::string> rows;
      if (hits) {
        for (const auto& h : *hits) rows.push_back(h.id + "|" + h.snippet.value_or("<none>"));
      }
      out.push_back(std::move(rows));
    }
    return out;
  };

  for (const Case& c : layouts) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    ASSERT_TRUE(Vault::create(dir.path()));
    // One of the two is the programs' own layout: opening it again changes nothing.
    auto made = Vault::open(dir.path(), c.built_with);
    ASSERT_TRUE(made) << made.error().display();
    Vault& vault = *made;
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
    if (c.hand_made != nullptr) {
      ASSERT_TRUE(vault.conn().exec(
          std::string(c.hand_made) +
          "INSERT INTO old_fts (rowid, note_id, title, body) SELECT rowid, note_id, title, body FROM notes_fts;"
          "DROP TABLE notes_fts; ALTER TABLE old_fts RENAME TO notes_fts;"));
    }
    const auto before = results(vault);
    EXPECT_FALSE(before[5].empty());

    auto reopened = Vault::open(dir.path());
    ASSERT_TRUE(reopened) << reopened.error().display();
    auto layout = index::fts_layout(reopened->conn());
    ASSERT_TRUE(layout) << layout.error().display();
    EXPECT_EQ(*layout, std::optional<FtsLayout>(kFtsLayout));
    EXPECT_EQ(**reopened->conn().query_int64("SELECT COUNT(*) FROM notes_fts"), 400);
    EXPECT_EQ(**reopened->conn().query_int64(
                  "SELECT COUNT(*) FROM sqlite_master WHERE name LIKE 'notes_fts_rebuild%'"),
              0);
    EXPECT_TRUE(reopened->conn().exec("INSERT INTO notes_fts (notes_fts) VALUES ('integrity-check')"));
    const auto after = results(*reopened);
    for (size_t i = 0; i < queries.size(); ++i) EXPECT_EQ(after[i], before[i]) << queries[i].text;

    Note later;
    later.frontmatter.id = "note-later";
    later.frontmatter.title = "Written after the rebuild";
    later.frontmatter.updated = "2025-03-01T00:00:00+00:00";
    later.body = "zebracrossing";
    later.path = reopened->note_path_root(later.frontmatter.id);
    ASSERT_TRUE(index::index_note(*reopened, later));
    auto found = query::search_notes(*reopened, "zebra");
    ASSERT_TRUE(found);
    ASSERT_EQ(found->size(), 1u);
    EXPECT_EQ((*found)[0].id, "note-later");

    // Opening again leaves the rebuilt table as it is.
    const auto rootpage =
        **reopened->conn().query_int64("SELECT rootpage FROM sqlite_master WHERE name = 'notes_fts_data'");
    auto third = Vault::open(dir.path());
    ASSERT_TRUE(third);
    EXPECT_EQ(**third->conn().query_int64("SELECT rootpage FROM sqlite_master WHERE name = 'notes_fts_data'"),
              rootpage);
  }
}

// A corpus made for ties: notes of a few shapes, so that many share their length and
// their counts of each searched word; written in a shuffled order, so that the order
// of the scan is not the order of the ids; some deleted, in two workspaces, with tags
// and metas. The search must give what the join ordered by bm25() gives.
class RankOrderTest : public ::testing::Test {
 protected:
  RankOrderTest() : vault_(std::move(*Vault::create(dir_.path()))) { add_notes(300, 17, false); }

  void add_notes(int count, uint32_t seed, bool batched) {
    const char* const shapes[] = {"plan budget review common", "budget plan review common",
                                  "planning meeting common common", "über café plan common",
                                  "release relay common budget budget", "kitchen common"};
    const int from = static_cast<int>(notes_.size());
    std::vector<int> order(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) order[static_cast<size_t>(i)] = from + i;
    std::shuffle(order.begin(), order.end(), std::mt19937(seed));
    index::FtsBatch batch;
    if (batched) {
      ASSERT_TRUE(vault_.conn().exec("BEGIN IMMEDIATE"));
    }
    for (int i : order) {
      Note n;
      n.frontmatter.id = "tie-" + std::to_string(1000 + i);
      n.frontmatter.title = std::string("Note ") + static_cast<char>('a' + i % 3);
      if (i % 7 == 0) n.frontmatter.tags.push_back("work");
      if (i % 4 == 0) n.frontmatter.tags.push_back("Home");
      if (i % 5 == 0) n.frontmatter.metas["status"] = i % 2 ? "open" : "done";
      if (i % 3 != 2) n.frontmatter.workspace_id = i % 3 == 0 ? "w1" : "w2";
      n.frontmatter.updated = "2025-03-01T00:00:00+00:00";
      for (int r = 0; r <= i % 3; ++r) n.body += std::string(shapes[i % 6]) + ". ";
      n.path = vault_.note_path_root(n.frontmatter.id);
      EXPECT_TRUE(index::index_note(vault_, n, batched ? &batch : nullptr));
      notes_[n.frontmatter.id] = n;
    }
    if (batched) {
      ASSERT_TRUE(index::flush_fts_batch(vault_, batch));
      ASSERT_TRUE(vault_.conn().exec("COMMIT"));
    }
    for (int i = from; i < from + count; i += 11) {
      EXPECT_TRUE(index::mark_deleted(vault_.conn(), "tie-" + std::to_string(1000 + i)));
    }
  }

  struct Case {
    std::string text;
    std::vector<std::string> tags;  // each as "#tag"
    std::optional<std::string> status;  // as "meta:status=…"
    query::SearchOptions options;
  };

  static std::string query_of(const Case& c) {
    std::string q = c.text;
    for (const std::string& t : c.tags) q += " #" + t;
    if (c.status) q += " meta:status=" + *c.status;
    return q;
  }

  // The search as it was written before: the join to the notes ordered by bm25(),
  // with the LIMIT in SQL when nothing is filtered afterwards.
  static Ids old_search(Vault& v, const Case& c) {
    const auto pattern = query::fts_match_pattern(c.text);
    if (!pattern) return {};
    const bool filtered = !c.tags.empty() || c.status;
    const bool ws = c.options.workspace_id.has_value();
    std::string sql =
        "SELECT nf.id, nf.tags_json, json_extract(nf.metas_json, '$.status') FROM notes_fts f "
        "JOIN note_files nf ON nf.rowid = f.rowid WHERE notes_fts MATCH ?1 AND nf.deleted_at IS NULL";
    if (ws) sql += " AND (nf.workspace_id IS NULL OR nf.workspace_id = ?2)";
    sql += " ORDER BY bm25(notes_fts)";
    if (!filtered) sql += ws ? " LIMIT ?3" : " LIMIT ?2";
    auto stmt = v.conn().prepare(sql);
    EXPECT_TRUE(stmt) << stmt.error().message;
    EXPECT_TRUE(stmt->bind(1, *pattern));
    if (ws) {
      EXPECT_TRUE(stmt->bind(2, *c.options.workspace_id));
    }
    if (!filtered) {
      EXPECT_TRUE(stmt->bind(ws ? 3 : 2, static_cast<int64_t>(query::clamp_limit(c.options.limit))));
    }
    Ids out;
    while (*stmt->step() && static_cast<int>(out.size()) < query::clamp_limit(c.options.limit)) {
      bool keep = true;
      const std::string tags = stmt->text(1);
      for (const std::string& t : c.tags) keep = keep && tags.find('"' + t + '"') != std::string::npos;
      if (c.status) keep = keep && !stmt->is_null(2) && stmt->text(2) == *c.status;
      if (keep) out.push_back(stmt->text(0));
    }
    return out;
  }

  Ids new_search(Vault& v, const Case& c) {
    auto hits = query::search_notes(v, query_of(c), c.options);
    EXPECT_TRUE(hits) << (hits ? "" : hits.error().display());
    Ids out;
    if (hits) {
      for (const auto& h : *hits) out.push_back(h.id);
    }
    return out;
  }

  void expect_same_order(Vault& v, const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      const Ids expected = old_search(v, c);
      EXPECT_EQ(new_search(v, c), expected) << query_of(c) << " limit " << c.options.limit.value_or(0);
    }
  }

  TempDir dir_;
  Vault vault_;
  std::map<std::string, Note> notes_;
};

TEST_F(RankOrderTest, SameHitsInTheSameOrderAsTheJoinOrderedByBm25) {
  const std::vector<Case> cases = {
      {"common", {}, {}, {}},
      {"common", {}, {}, {.limit = 1}},
      {"common", {}, {}, {.limit = 7}},
      {"common", {}, {}, {.limit = 200}},
      {"plan", {}, {}, {}},
      {"plan budget", {}, {}, {.limit = 200}},
      {"budget plan review", {}, {}, {}},
      {"rel", {}, {}, {.limit = 30}},
      {"über", {}, {}, {}},
      {"ÜBER café", {}, {}, {.limit = 200}},
      {"kitchen", {}, {}, {.limit = 13}},
      {"common", {}, {}, {.limit = 40, .workspace_id = "w1"}},
      {"budget", {}, {}, {.limit = 5, .workspace_id = "w2"}},
      {"common", {"work"}, {}, {}},
      {"plan", {"Home"}, {}, {.limit = 200}},
      {"common", {}, "open", {.limit = 200}},
      {"budget", {"work"}, "done", {.limit = 3}},
      {"common", {"Home"}, {}, {.limit = 9, .workspace_id = "w2"}},
      {"nothing", {}, {}, {}},
  };
  expect_same_order(vault_, cases);

  // The fixture does hold ties: fewer distinct ranks than hits.
  auto stmt = vault_.conn().prepare("SELECT bm25(notes_fts) FROM notes_fts WHERE notes_fts MATCH 'common'");
  ASSERT_TRUE(stmt);
  std::set<double> ranks;
  int rows = 0;
  for (; *stmt->step(); ++rows) ranks.insert(stmt->real(0));
  EXPECT_GT(rows, 250);
  EXPECT_LT(ranks.size(), 20u);
}

// SQLite sorts a large result without LIMIT in runs written aside and merged: ties
// still come in the order of the scan, so the filtered search keeps them so too.
TEST_F(RankOrderTest, SameOrderWhenTheOldSortWouldSpill) {
  add_notes(2700, 23, true);
  // The smallest cache gives the sorter its smallest memory: about 40 KB of rows.
  ASSERT_TRUE(vault_.conn().exec("PRAGMA cache_size = 1"));
  const std::vector<Case> cases = {
      {"common", {"Home"}, {}, {.limit = 200}},
      {"plan", {"work"}, {}, {.limit = 200}},
      {"common", {}, "open", {.limit = 200, .workspace_id = "w1"}},
      {"budget", {}, {}, {.limit = 200}},
  };
  expect_same_order(vault_, cases);
}

TEST_F(RankOrderTest, TheRankIsBm25BitForBit) {
  for (const char* text : {"common", "plan", "plan budget", "budget plan review", "über café", "rel", "kitchen common"}) {
    auto stmt = vault_.conn().prepare(
        "SELECT rowid, bm25(notes_fts), notes_rank(notes_fts) FROM notes_fts WHERE notes_fts MATCH ?1");
    ASSERT_TRUE(stmt);
    ASSERT_TRUE(stmt->bind(1, *query::fts_match_pattern(text)));
    int rows = 0;
    while (*stmt->step()) {
      ++rows;
      EXPECT_EQ(stmt->real(1), stmt->real(2)) << text << " rowid " << stmt->int64(0);
    }
    EXPECT_GT(rows, 0) << text;

    // Deferred: the caller counts the rows and finishes each rank.
    query::DeferredRank deferred;
    auto parts = vault_.conn().prepare(
        "SELECT bm25(notes_fts), notes_rank(notes_fts, ?2) FROM notes_fts WHERE notes_fts MATCH ?1");
    ASSERT_TRUE(parts);
    ASSERT_TRUE(parts->bind(1, *query::fts_match_pattern(text)));
    ASSERT_TRUE(query::bind_deferred_rank(*parts, 2, deferred));
    std::vector<std::pair<double, double>> values;
    while (*parts->step()) values.emplace_back(parts->real(0), parts->real(1));
    ASSERT_EQ(static_cast<int>(values.size()), rows) << text;
    EXPECT_EQ(deferred.deferred, std::string_view(text).find(' ') == std::string_view::npos) << text;
    for (const auto& [bm25, value] : values) {
      EXPECT_EQ(query::finish_rank(deferred, value, rows), bm25) << text;
    }
  }
  // Another table's lengths are not notes_fts's: the function notices on the first
  // row and takes the engine's.
  ASSERT_TRUE(vault_.conn().exec(
      "CREATE VIRTUAL TABLE other_fts USING fts5(body);"
      "INSERT INTO other_fts (rowid, body) SELECT rowid, body || ' ' || body FROM notes_fts;"));
  auto other = vault_.conn().prepare(
      "SELECT bm25(other_fts), notes_rank(other_fts) FROM other_fts WHERE other_fts MATCH '\"common\"*'");
  ASSERT_TRUE(other);
  int rows = 0;
  while (*other->step()) {
    ++rows;
    EXPECT_EQ(other->real(0), other->real(1));
  }
  EXPECT_GT(rows, 100);
  // Weights are bm25's business; the rank takes none.
  EXPECT_FALSE(vault_.conn().query_int64(
      "SELECT COUNT(notes_rank(notes_fts, 2.0)) FROM notes_fts WHERE notes_fts MATCH 'common'"));
}

TEST_F(RankOrderTest, TheOrderFollowsWrites) {
  const std::vector<Case> cases = {{"common", {}, {}, {.limit = 200}}, {"plan budget", {}, {}, {}},
                                   {"common", {"work"}, {}, {}}};
  expect_same_order(vault_, cases);
  const Ids first = new_search(vault_, cases[0]);
  ASSERT_GE(first.size(), 3u);

  // A note grows longer (ranks lower), another is deleted.
  Note grown = notes_.at(first[0]);
  for (int i = 0; i < 20; ++i) grown.body += " filler words here";
  ASSERT_TRUE(index::index_note(vault_, grown));
  ASSERT_TRUE(index::mark_deleted(vault_.conn(), first[1]));
  expect_same_order(vault_, cases);
  const Ids second = new_search(vault_, cases[0]);
  EXPECT_NE(second[0], first[0]);
  EXPECT_EQ(std::find(second.begin(), second.end(), first[1]), second.end());

  // Another connection shortens a note and adds one; this vault sees both at once.
  {
    auto other = Vault::open(dir_.path());
    ASSERT_TRUE(other) << other.error().display();
    Note n;
    n.frontmatter.id = "tie-new";
    n.frontmatter.title = "common";
    n.frontmatter.updated = "2025-03-02T00:00:00+00:00";
    n.body = "common";
    n.path = other->note_path_root(n.frontmatter.id);
    ASSERT_TRUE(index::index_note(*other, n));
    Note shrunk = notes_.at(first[2]);
    shrunk.body = "common";
    ASSERT_TRUE(index::index_note(*other, shrunk));
  }
  expect_same_order(vault_, cases);
  const Ids third = new_search(vault_, cases[0]);
  ASSERT_GE(third.size(), 2u);
  EXPECT_EQ(third[0], "tie-new");
  EXPECT_NE(std::find(third.begin(), third.end(), first[2]), third.end());
}

// A search reads the index in one go of its own, or inside the caller's transaction,
// and leaves the connection as it found it.
TEST_F(SearchTest, SearchesLeaveTheTransactionStateAsTheyFoundIt) {
  for (const char* text : {"budget", "", "#work"}) {
    SCOPED_TRACE(text);
    auto alone = query::search_notes(vault_, text);
    ASSERT_TRUE(alone) << alone.error().display();
    EXPECT_FALSE(vault_.conn().in_transaction());

    auto txn = vs::sqlite::Transaction::immediate(vault_.conn());
    ASSERT_TRUE(txn);
    auto inside = query::search_notes(vault_, text);
    ASSERT_TRUE(inside) << inside.error().display();
    EXPECT_EQ(inside->size(), alone->size());
    EXPECT_TRUE(vault_.conn().in_transaction());
    EXPECT_TRUE(txn->commit());
  }
}

TEST_F(SearchTest, DatabaseFailuresAreErrors) {
  // The statements a search keeps are left on no row: the table can still be dropped.
  auto before = query::search_notes(vault_, "budget");
  ASSERT_TRUE(before);
  ASSERT_FALSE(before->empty());
  ASSERT_TRUE(vault_.conn().exec("DROP TABLE notes_fts"));
  auto hits = query::search_notes(vault_, "budget");
  ASSERT_FALSE(hits);
  EXPECT_EQ(hits.error().kind(), BrimelError::Kind::Database);
  EXPECT_THAT(hits.error().display(), ::testing::StartsWith("database error: "));
}

}  // namespace
}  // namespace brimel
