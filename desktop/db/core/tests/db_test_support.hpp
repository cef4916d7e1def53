#pragma once
// Small readers shared by the database tests.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "platform/sqlite/sqlite.hpp"
#include "testing/temp_db.hpp"

namespace dbtest {

inline std::filesystem::path fixture(const std::string& name) {
  return vs::testing::source_dir() / "desktop" / "tests" / "fixtures" / name;
}

// A database built from an older form's script, not yet initialised.
inline vs::testing::TempDb from_fixture(const std::string& name) {
  vs::testing::TempDb db{vs::testing::TempDb::NoSchema{}};
  db.exec_file(fixture(name));
  return db;
}

inline int64_t int_of(vs::sqlite::Connection& conn, const std::string& sql) {
  auto v = conn.query_int64(sql);
  EXPECT_TRUE(v.has_value()) << sql << ": " << (v ? "" : v.error().message);
  return v && *v ? **v : -1;
}

inline std::string text_of(vs::sqlite::Connection& conn, const std::string& sql) {
  auto v = conn.query_text(sql);
  EXPECT_TRUE(v.has_value()) << sql << ": " << (v ? "" : v.error().message);
  return v && *v ? **v : std::string("<null>");
}

// Every row of a query, columns joined by '|', NULL written as <null>.
inline std::vector<std::string> rows_of(vs::sqlite::Connection& conn, const std::string& sql) {
  std::vector<std::string> rows;
  auto stmt = conn.prepare(sql);
  EXPECT_TRUE(stmt.has_value()) << sql << ": " << (stmt ? "" : stmt.error().message);
  if (!stmt) return rows;
  auto status = stmt->each([&](const vs::sqlite::Statement& s) {
    std::string row;
    for (int c = 0; c < s.column_count(); ++c) {
      if (c) row += '|';
      row += s.is_null(c) ? std::string("<null>") : s.text(c);
    }
    rows.push_back(row);
  });
  EXPECT_TRUE(status.has_value()) << sql;
  return rows;
}

inline std::set<std::string> names_of(vs::sqlite::Connection& conn, const std::string& type) {
  auto rows = rows_of(conn, "SELECT name FROM sqlite_master WHERE type = '" + type + "'");
  return {rows.begin(), rows.end()};
}

inline bool has_column(vs::sqlite::Connection& conn, const std::string& table, const std::string& column) {
  auto rows = rows_of(conn, "SELECT name FROM pragma_table_info('" + table + "')");
  for (const auto& r : rows) {
    if (r == column) return true;
  }
  return false;
}

// Whole content of the file: schema and every row of every ordinary table.
inline std::vector<std::string> snapshot(vs::sqlite::Connection& conn) {
  std::vector<std::string> out = rows_of(conn, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY name");
  for (const auto& table : rows_of(conn,
                                   "SELECT name FROM sqlite_master WHERE type = 'table' AND sql NOT LIKE "
                                   "'CREATE VIRTUAL%' ORDER BY name")) {
    out.push_back("== " + table);
    // Some FTS5 shadow tables have no rowid; sorting the rows gives a stable order.
    auto rows = rows_of(conn, "SELECT * FROM \"" + table + "\"");
    std::sort(rows.begin(), rows.end());
    out.insert(out.end(), rows.begin(), rows.end());
  }
  return out;
}

// Rowids of content rows whose index entry matches the query.
inline std::set<int64_t> match(vs::sqlite::Connection& conn, const std::string& fts, const std::string& query) {
  std::set<int64_t> ids;
  auto stmt = conn.prepare("SELECT rowid FROM " + fts + " WHERE " + fts + " MATCH ?1");
  EXPECT_TRUE(stmt.has_value());
  if (!stmt) return ids;
  EXPECT_TRUE(stmt->bind(1, query).has_value());
  auto status = stmt->each([&](const vs::sqlite::Statement& s) { ids.insert(s.int64(0)); });
  EXPECT_TRUE(status.has_value()) << query << ": " << (status ? "" : status.error().message);
  return ids;
}

}  // namespace dbtest
