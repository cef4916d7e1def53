#pragma once
// A throwaway application database for tests: a fresh folder under the temp
// directory holding "vorn-sorvel.db" with the whole schema, removed on destruction.
//
//   vs::testing::TempDb db;                 // folder + initialised database
//   vs::sqlite::Connection conn = db.open(); // a db::open connection
//   DbState state = db.state();              // for code that takes DbState
//
// Failures (folder creation, schema, open) throw std::runtime_error with the
// database's message, which GoogleTest reports as a failed test.
#include <filesystem>
#include <string>
#include <string_view>

#include "desktop/db/core/connection.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace vs::testing {

class TempDb {
 public:
  struct NoSchema {};

  // Folder and database with the whole schema (db::migration::init_db).
  TempDb();
  // Folder only; the database file does not exist until something opens it. For
  // tests that build an older form themselves (see exec / exec_file) before init.
  explicit TempDb(NoSchema);

  TempDb(TempDb&& other) noexcept;
  TempDb& operator=(TempDb&& other) noexcept;
  TempDb(const TempDb&) = delete;
  TempDb& operator=(const TempDb&) = delete;
  ~TempDb();

  const std::string& path() const { return path_; }
  const std::filesystem::path& dir() const { return dir_; }
  DbState state() const { return DbState{path_}; }

  // A new connection through db::open.
  vs::sqlite::Connection open() const;

  // Runs SQL text (several statements allowed) on a new connection.
  void exec(std::string_view sql) const;
  // Runs the SQL script in the file, e.g. a fixture of an older database form.
  void exec_file(const std::filesystem::path& file) const;
  // db::migration::init_db on this file.
  void init() const;

 private:
  std::filesystem::path dir_;
  std::string path_;
};

// Reads a whole text file; throws std::runtime_error when it cannot.
std::string read_text_file(const std::filesystem::path& file);

// The source tree (env VS_SOURCE_DIR, set by CTest; else the tree this was built from).
std::filesystem::path source_dir();

}  // namespace vs::testing
