#include "platform/sqlite/connection_pool.hpp"

#include <sqlite3.h>
#include <sys/stat.h>

#include <array>
#include <cstring>
#include <string_view>


namespace vs::sqlite {

namespace {

// Pragmas that only read or act once, and leave the connection as it was.
constexpr std::array<std::string_view, 12> kHarmlessPragmas = {
    "table_info",      "table_xinfo",       "index_list",     "index_info",  "index_xinfo", "foreign_key_list",
    "foreign_key_check", "integrity_check", "quick_check", "wal_checkpoint", "optimize", "table_list"};

bool harmless_pragma(const char* name) {
  if (name == nullptr) return false;
  for (std::string_view p : kHarmlessPragmas) {
    if (p.size() == std::strlen(name) && sqlite3_strnicmp(p.data(), name, static_cast<int>(p.size())) == 0) {
      return true;
    }
  }
  return false;
}

// Asked at every prepare: marks the connection when a statement would leave something
// behind for its next owner. It never refuses anything.
int watch_statements(void* lease, int action, const char* a1, const char* a2, const char*, const char*) {
  auto* l = static_cast<PoolLease*>(lease);
  switch (action) {
    case SQLITE_PRAGMA:
      // A pragma with a value sets it, except the ones that only read.
      if (a2 != nullptr && !harmless_pragma(a1)) l->tainted = true;
      break;
    case SQLITE_ATTACH:
    case SQLITE_DETACH:
    case SQLITE_CREATE_TEMP_TABLE:
    case SQLITE_CREATE_TEMP_INDEX:
    case SQLITE_CREATE_TEMP_TRIGGER:
    case SQLITE_CREATE_TEMP_VIEW:
      l->tainted = true;
      break;
    default:
      break;
  }
  return SQLITE_OK;
}

}  // namespace

std::shared_ptr<ConnectionPool> ConnectionPool::create(std::string path, Opener open, std::size_t keep_idle) {
  return std::shared_ptr<ConnectionPool>(new ConnectionPool(std::move(path), std::move(open), keep_idle));
}

ConnectionPool::FileId ConnectionPool::current_file() const {
  struct stat st{};
  if (::stat(path_.c_str(), &st) != 0) return {};
  return FileId{st.st_dev, st.st_ino, true};
}

Result<Connection> ConnectionPool::take() {
  const FileId now = current_file();
  std::vector<Connection> stale;
  {
    std::lock_guard lock(mu_);
    if (now.known && now == file_ && !idle_.empty()) {
      Connection conn = std::move(idle_.back());
      idle_.pop_back();
      return conn;
    }
    // The file was replaced or removed: what the idle ones hold open is not it any more.
    if (!(now == file_)) {
      stale = std::move(idle_);
      idle_.clear();
      file_ = now;
    }
  }
  for (auto& c : stale) c.lease_.reset();  // closed, not given back
  stale.clear();

  VS_TRY_DECL(auto conn, open_(path_));
  auto lease = std::make_unique<PoolLease>();
  lease->home = weak_from_this();
  // The file as opened (it may have been created just now).
  if (const FileId opened = current_file(); opened.known) {
    lease->dev = opened.dev;
    lease->ino = opened.ino;
    lease->file_known = true;
  }
  sqlite3_set_authorizer(conn.handle(), &watch_statements, lease.get());
  conn.lease_ = std::move(lease);
  return conn;
}

bool ConnectionPool::keep(Connection& conn) {
  sqlite3* db = conn.handle();
  const PoolLease& lease = *conn.lease_;
  if (lease.tainted || !lease.file_known) return false;
  if (!sqlite3_get_autocommit(db)) return false;        // a transaction left open
  if (sqlite3_db_name(db, 2) != nullptr) return false;  // an attached database
  // A kept statement left on a row would keep its read open into the next owner.
  for (sqlite3_stmt* s = sqlite3_next_stmt(db, nullptr); s != nullptr; s = sqlite3_next_stmt(db, s)) {
    if (sqlite3_stmt_busy(s)) sqlite3_reset(s);
  }
  std::lock_guard lock(mu_);
  if (!file_.known || lease.dev != file_.dev || lease.ino != file_.ino) return false;
  if (idle_.size() >= keep_idle_) return false;
  idle_.push_back(std::move(conn));
  return true;
}

void ConnectionPool::clear() {
  std::vector<Connection> closing;
  {
    std::lock_guard lock(mu_);
    closing = std::move(idle_);
    idle_.clear();
  }
  for (auto& c : closing) c.lease_.reset();
}

std::size_t ConnectionPool::idle() const {
  std::lock_guard lock(mu_);
  return idle_.size();
}

bool return_to_pool(Connection& conn) {
  auto home = conn.lease_->home.lock();
  if (!home) return false;
  return home->keep(conn);
}

}  // namespace vs::sqlite
