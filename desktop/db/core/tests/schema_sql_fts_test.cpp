// The search indexes stay exact through any mix of writes: for every word, MATCH
// returns exactly the live rows that contain it. (PRAGMA integrity_check and FTS5's
// 'integrity-check' do not notice an index damaged by deleting values it never held,
// so the test compares against a model instead.)
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "desktop/db/core/migration.hpp"
#include "desktop/db/core/tests/db_test_support.hpp"

namespace {

const std::vector<std::string> kWords = {"amber", "birch", "cedar", "delta", "ember", "fjord",
                                         "grove", "harbor", "indigo", "juniper", "kestrel", "lagoon"};

struct Row {
  int64_t rowid = 0;
  std::vector<std::string> text;  // every indexed field
  bool deleted = false;
};

// One table with its index, described for the random writer.
struct Target {
  std::string table;
  std::string fts;
  std::vector<std::string> fields;  // indexed columns besides the key
  std::string insert_prefix;        // column list start for INSERT
};

class RandomWriter {
 public:
  RandomWriter(vs::sqlite::Connection& conn, Target target, uint32_t seed)
      : conn_(conn), t_(std::move(target)), rng_(seed) {}

  void run(int steps) {
    for (int i = 0; i < steps; ++i) {
      step(i);
      verify(i);
      if (::testing::Test::HasFailure()) return;
    }
  }

 private:
  std::string words(int max) {
    std::uniform_int_distribution<int> n(0, max), w(0, static_cast<int>(kWords.size()) - 1);
    std::string out;
    for (int k = n(rng_); k > 0; --k) out += (out.empty() ? "" : " ") + kWords[w(rng_)];
    return out;
  }

  std::string pick_id() {
    std::uniform_int_distribution<size_t> d(0, rows_.size() - 1);
    auto it = rows_.begin();
    std::advance(it, d(rng_));
    return it->first;
  }

  void exec(const std::string& sql, const std::vector<std::string>& args) {
    auto stmt = conn_.prepare(sql);
    ASSERT_TRUE(stmt) << sql << ": " << stmt.error().message;
    for (size_t i = 0; i < args.size(); ++i) ASSERT_TRUE(stmt->bind(static_cast<int>(i + 1), args[i]));
    auto status = stmt->run();
    ASSERT_TRUE(status) << sql << ": " << status.error().message;
  }

  void refresh_rowid(const std::string& id) {
    rows_[id].rowid = dbtest::int_of(conn_, "SELECT rowid FROM " + t_.table + " WHERE id = '" + id + "'");
  }

  void step(int i) {
    std::uniform_int_distribution<int> op(0, 9);
    int kind = rows_.size() < 3 ? 0 : op(rng_);
    if (kind <= 2) {  // insert, sometimes already soft-deleted
      std::string id = "r" + std::to_string(i);
      Row row;
      row.deleted = std::bernoulli_distribution(0.15)(rng_);
      std::vector<std::string> args{id};
      std::string cols = t_.insert_prefix, marks = "?1";
      for (size_t f = 0; f < t_.fields.size(); ++f) {
        row.text.push_back(words(3));
        args.push_back(row.text.back());
        cols += ", " + t_.fields[f];
        marks += ", ?" + std::to_string(args.size());
      }
      std::string sql = "INSERT INTO " + t_.table + " (" + cols + ", deleted_at) VALUES (" + marks + ", " +
                        (row.deleted ? "'2025-01-01T00:00:00.000Z'" : "NULL") + ")";
      if (t_.table == "tickets") {
        sql = "INSERT INTO tickets (id, workspace_id, external_key, external_id, " + t_.fields[0] + ", " +
              t_.fields[1] + ", deleted_at) VALUES (?1, 'w1', ?1, ?1, ?2, ?3, " +
              (row.deleted ? "'2025-01-01T00:00:00.000Z'" : "NULL") + ")";
      }
      exec(sql, args);
      rows_[id] = row;
      refresh_rowid(id);
      return;
    }
    const std::string id = pick_id();
    Row& row = rows_[id];
    switch (kind) {
      case 3:
      case 4: {  // edit one field, live or soft-deleted
        size_t f = std::uniform_int_distribution<size_t>(0, t_.fields.size() - 1)(rng_);
        row.text[f] = words(3);
        exec("UPDATE " + t_.table + " SET " + t_.fields[f] + " = ?1 WHERE id = ?2", {row.text[f], id});
        break;
      }
      case 5:  // edit a column the index does not hold
        exec("UPDATE " + t_.table + " SET updated_at = ?1 WHERE id = ?2", {"t" + std::to_string(i), id});
        break;
      case 6:  // soft delete (again, if it already is)
        row.deleted = true;
        exec("UPDATE " + t_.table + " SET deleted_at = ?1 WHERE id = ?2", {"d" + std::to_string(i), id});
        break;
      case 7:  // bring back
        row.deleted = false;
        exec("UPDATE " + t_.table + " SET deleted_at = NULL WHERE id = ?1", {id});
        break;
      case 8: {  // upsert of an existing id: an update through INSERT ... ON CONFLICT
        row.text[0] = words(2);
        std::string key_cols = t_.table == "tickets" ? ", workspace_id, external_key, external_id" : "";
        std::string key_vals = t_.table == "tickets" ? ", 'w1', ?1, ?1" : "";
        exec("INSERT INTO " + t_.table + " (id" + key_cols + ", " + t_.fields[0] + ", " + t_.fields[1] +
                 ") VALUES (?1" + key_vals + ", ?2, '') ON CONFLICT(id) DO UPDATE SET " + t_.fields[0] +
                 " = excluded." + t_.fields[0],
             {id, row.text[0]});
        break;
      }
      default:  // delete outright
        exec("DELETE FROM " + t_.table + " WHERE id = ?1", {id});
        rows_.erase(id);
        break;
    }
  }

  void verify(int i) {
    for (const auto& word : kWords) {
      std::set<int64_t> expected;
      for (const auto& [id, row] : rows_) {
        if (row.deleted) continue;
        for (const auto& field : row.text) {
          if ((" " + field + " ").find(" " + word + " ") != std::string::npos) expected.insert(row.rowid);
        }
      }
      ASSERT_EQ(dbtest::match(conn_, t_.fts, word), expected) << t_.table << " after step " << i << ", word " << word;
    }
  }

  vs::sqlite::Connection& conn_;
  Target t_;
  std::mt19937 rng_;
  std::map<std::string, Row> rows_;
};

const Target kTickets{"tickets", "tickets_fts", {"title", "description"}, "id"};
// Trigrams match inside words too; none of the words holds another, so the model holds.
const Target kTicketTrigrams{"tickets", "tickets_trigram", {"title", "description"}, "id"};
const Target kNotes{"brimel_entries", "brimel_entries_fts", {"title", "content"}, "id"};

TEST(SearchIndex, TicketsStayExactOnANewFile) {
  for (uint32_t seed : {1u, 2u, 3u}) {
    vs::testing::TempDb db;
    auto conn = db.open();
    ASSERT_TRUE(conn.exec("INSERT INTO workspaces (id, name, slug) VALUES ('w1', 'W', 'w')"));
    RandomWriter(conn, kTickets, seed).run(250);
  }
}

TEST(SearchIndex, TicketTrigramsStayExactOnANewFile) {
  for (uint32_t seed : {9u, 10u}) {
    vs::testing::TempDb db;
    auto conn = db.open();
    ASSERT_TRUE(conn.exec("INSERT INTO workspaces (id, name, slug) VALUES ('w1', 'W', 'w')"));
    RandomWriter(conn, kTicketTrigrams, seed).run(250);
  }
}

TEST(SearchIndex, NotesStayExactOnANewFile) {
  for (uint32_t seed : {4u, 5u, 6u}) {
    vs::testing::TempDb db;
    auto conn = db.open();
    RandomWriter(conn, kNotes, seed).run(250);
  }
}

TEST(SearchIndex, BothStayExactAfterUpgradingUnguardedTriggers) {
  auto db = dbtest::from_fixture("unguarded_triggers.sql");
  ASSERT_TRUE(db::migration::init_db(db.path()));
  auto conn = db.open();
  // The fixture's own rows use none of the writer's words.
  RandomWriter(conn, kTickets, 7).run(200);
  RandomWriter(conn, kNotes, 8).run(200);
}

// Per index: what one update does to what the row is found by, and whether the index
// is written at all. A status or sync write must leave the index untouched.
TEST(SearchIndex, TicketUpdatesReindexOnlyWhenTheIndexedTextOrLivenessChanges) {
  struct Step {
    const char* set;
    std::vector<std::string> found, not_found;
    bool index_written;
  };
  const std::vector<Step> steps = {
      {"status = 'done', sync_status = 'synced', last_synced_at = 'x', updated_at = 'y'", {"amber", "birch"}, {}, false},
      {"title = title, description = description, external_key = external_key", {"amber", "birch"}, {}, false},
      {"title = 'cedar'", {"cedar", "birch"}, {"amber"}, true},
      {"description = NULL", {"cedar"}, {"birch"}, true},
      {"description = ''", {"cedar"}, {"birch"}, false},  // the index holds NULL as ''
      {"external_key = 'QZX-7'", {"QZX", "cedar"}, {"KEY"}, true},
      {"deleted_at = 'gone'", {}, {"cedar", "QZX"}, true},
      {"deleted_at = 'gone again', title = 'delta'", {}, {"cedar", "delta"}, false},
      {"deleted_at = NULL", {"delta", "QZX"}, {"cedar"}, true},
  };
  for (const char* fts : {"tickets_fts", "tickets_trigram"}) {
    vs::testing::TempDb db;
    auto conn = db.open();
    ASSERT_TRUE(conn.exec("INSERT INTO workspaces (id, name, slug) VALUES ('w1', 'W', 'w');"
                          "INSERT INTO tickets (id, workspace_id, external_key, external_id, title, description) "
                          "VALUES ('t1', 'w1', 'KEY-1', 'e1', 'amber', 'birch')"));
    const std::set<int64_t> row{dbtest::int_of(conn, "SELECT rowid FROM tickets WHERE id = 't1'")};
    const std::string shadow = std::string("SELECT COUNT(*) || ':' || TOTAL(LENGTH(block)) FROM ") + fts + "_data";
    for (const auto& step : steps) {
      const std::string before = dbtest::text_of(conn, shadow);
      ASSERT_TRUE(conn.exec(std::string("UPDATE tickets SET ") + step.set + " WHERE id = 't1'")) << step.set;
      EXPECT_EQ(dbtest::text_of(conn, shadow) != before, step.index_written) << fts << ": " << step.set;
      for (const auto& word : step.found) EXPECT_EQ(dbtest::match(conn, fts, word), row) << fts << ": " << step.set << ", " << word;
      for (const auto& word : step.not_found)
        EXPECT_TRUE(dbtest::match(conn, fts, word).empty()) << fts << ": " << step.set << ", " << word;
    }
  }
}

}  // namespace
