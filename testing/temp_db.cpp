/*
 * Gives a test its own database folder and ties the folder's life to one object. Construction
 * makes the folder and, unless NoSchema is passed, runs init() on the file in it. open() makes a
 * new connection on each call, and exec() and exec_file() both go through it, so only the two
 * paths are kept between calls. An empty dir_ marks an object that owns nothing.
 */
#include "testing/temp_db.hpp"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <utility>

#include "desktop/db/core/migration.hpp"

namespace fs = std::filesystem;

namespace vs::testing {

namespace {

fs::path make_temp_dir() {
  std::error_code ec;
  fs::path base = fs::temp_directory_path(ec);
  if (ec) base = "/tmp";
  std::string templ = (base / "vs-db-XXXXXX").string();
  // mkdtemp replaces the X's inside templ itself, so templ then holds the real path.
  if (mkdtemp(templ.data()) == nullptr) throw std::runtime_error("TempDb: cannot create a folder under " + base.string());
  return fs::path(templ);
}

}  // namespace

TempDb::TempDb(NoSchema) : dir_(make_temp_dir()), path_((dir_ / db::kDatabaseFileName).string()) {}

// Once the delegated constructor returns, the object counts as built, so if init() throws, the
// destructor still removes the folder.
TempDb::TempDb() : TempDb(NoSchema{}) { init(); }

TempDb::TempDb(TempDb&& other) noexcept : dir_(std::move(other.dir_)), path_(std::move(other.path_)) {
  // Cleared explicitly so that the moved-from object's destructor leaves the folder to its new
  // owner.
  other.dir_.clear();
  other.path_.clear();
}

TempDb& TempDb::operator=(TempDb&& other) noexcept {
  if (this != &other) {
    // gone takes over the current folder and deletes it when this block ends.
    TempDb gone(std::move(*this));
    dir_ = std::move(other.dir_);
    path_ = std::move(other.path_);
    other.dir_.clear();
    other.path_.clear();
  }
  return *this;
}

TempDb::~TempDb() {
  if (dir_.empty()) return;
  std::error_code ec;
  fs::remove_all(dir_, ec);
}

vs::sqlite::Connection TempDb::open() const {
  auto conn = db::open(path_);
  if (!conn) throw std::runtime_error("TempDb: db::open failed: " + conn.error().message);
  return std::move(*conn);
}

void TempDb::exec(std::string_view sql) const {
  auto conn = open();
  if (auto status = conn.exec(sql); !status) throw std::runtime_error("TempDb: SQL failed: " + status.error().message);
}

void TempDb::exec_file(const fs::path& file) const { exec(read_text_file(file)); }

void TempDb::init() const {
  if (auto status = db::migration::init_db(path_); !status) {
    throw std::runtime_error("TempDb: init_db failed: " + status.error().message);
  }
}

std::string read_text_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

fs::path source_dir() {
  if (const char* dir = std::getenv("VS_SOURCE_DIR"); dir != nullptr && dir[0] != '\0') return dir;
  return VS_TESTING_SOURCE_DIR;
}

}  // namespace vs::testing
