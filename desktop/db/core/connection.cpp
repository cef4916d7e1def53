#include "desktop/db/core/connection.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "ledger/db_faults.hpp"
#include "platform/paths/runtime_profile.hpp"
#include "platform/sqlite/connection_pool.hpp"
#include "platform/text/text.hpp"

namespace fs = std::filesystem;

vs::Result<DbState> DbState::create() {
  VS_TRY_DECL(auto dir, runtime_profile::app_data_root());
  // create_directories uses mode 0777, which the process umask then reduces.
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) {
    if (ec.value() == ENOSPC || ec.value() == EDQUOT) {
      // The free space is that of the nearest folder that exists.
      fs::path existing = dir;
      while (existing.has_parent_path() && existing != existing.parent_path() && !fs::exists(existing)) {
        existing = existing.parent_path();
      }
      return vs::fail(db_faults::disk_full_text(dir.string(), db_faults::free_bytes(existing.string()).value_or(0)));
    }
    return vs::fail("Failed to create the data directory " + dir.string() + ": " + ec.message());
  }
  if (!fs::is_directory(dir, ec)) {
    return vs::fail("Failed to create the data directory " + dir.string() + ": not a directory");
  }
  return DbState{(dir / db::kDatabaseFileName).string()};
}

namespace db {

namespace {

vs::Result<vs::sqlite::Connection> open_configured(const std::string& path, std::optional<int> cache_kib) {
  constexpr int kFlags =
      vs::sqlite::kOpenReadWrite | vs::sqlite::kOpenCreate | vs::sqlite::kOpenUri | vs::sqlite::kOpenNoMutex;
  static_assert(kFlags == 0x8046);
  auto conn = vs::sqlite::Connection::open(path, kFlags);
  if (!conn) return std::unexpected(db_faults::explain_open(path, std::move(conn).error()));
  // On any failure below the connection goes out of scope and is closed. Opening is
  // lazy, so a folder, an unreadable file or one that is no database fails only here,
  // and the text names it.
  auto step = [&](vs::Status s) -> vs::Status {
    if (!s) return std::unexpected(db_faults::explain_open(path, vs::sqlite::naming_path(s.error(), path)));
    return s;
  };
  VS_TRY(step(conn->set_busy_timeout(kBusyTimeoutMs)));
  VS_TRY(step(conn->exec("PRAGMA journal_mode = WAL")));
  VS_TRY(step(conn->exec("PRAGMA synchronous = NORMAL")));
  VS_TRY(step(conn->exec("PRAGMA foreign_keys = ON")));
  // Pages are only held once read, so a big cache costs what a list has read.
  if (cache_kib) VS_TRY(step(conn->exec("PRAGMA cache_size = -" + std::to_string(*cache_kib))));
  return conn;
}

std::mutex g_pool_mu;
std::shared_ptr<vs::sqlite::ConnectionPool> g_pool;
std::shared_ptr<vs::sqlite::ConnectionPool> g_list_pool;

std::shared_ptr<vs::sqlite::ConnectionPool> pool_for(const std::string& path, bool lists) {
  std::lock_guard lock(g_pool_mu);
  const auto& pool = lists ? g_list_pool : g_pool;
  if (pool && pool->path() == path) return pool;
  return nullptr;
}

vs::Result<vs::sqlite::Connection> open_new_with(const std::string& path, std::optional<int> cache_kib) {
  // Every later error that a full disk explains says so, whichever write meets it.
  db_faults::install_sqlite_explainer();
  const db_faults::LeftBehind before(path);
  auto conn = open_configured(path, cache_kib);
  // Nothing was written; what the failed open began beside the file goes again.
  if (!conn && db_faults::is_explained(conn.error())) before.remove_made();
  return conn;
}

vs::Result<vs::sqlite::Connection> open_new(const std::string& path) { return open_new_with(path, std::nullopt); }
vs::Result<vs::sqlite::Connection> open_new_list_reader(const std::string& path) {
  return open_new_with(path, kListCacheKiB);
}

}  // namespace

vs::Result<vs::sqlite::Connection> open(const std::string& path) {
  if (auto pool = pool_for(path, false)) return pool->take();
  return open_new(path);
}

vs::Result<vs::sqlite::Connection> open_unpooled(const std::string& path) { return open_new(path); }

vs::Result<vs::sqlite::Connection> open_list_reader(const std::string& path) {
  if (auto pool = pool_for(path, true)) return pool->take();
  return open_new_list_reader(path);
}

void pool_connections(const std::string& path) {
  auto pool = vs::sqlite::ConnectionPool::create(path, &open_new);
  auto lists = vs::sqlite::ConnectionPool::create(path, &open_new_list_reader, kListReadersKept);
  std::lock_guard lock(g_pool_mu);
  g_pool = std::move(pool);
  g_list_pool = std::move(lists);
}

void stop_pooling() {
  std::shared_ptr<vs::sqlite::ConnectionPool> pool, lists;
  {
    std::lock_guard lock(g_pool_mu);
    pool = std::move(g_pool);
    lists = std::move(g_list_pool);
  }
  if (pool) pool->clear();
  if (lists) lists->clear();
}

vs::Result<KeptConnection> KeptConnection::open(const std::string& path) {
  VS_TRY_DECL(auto conn, open_new(path));  // its own, never one of the pool's
  // The WAL pragma alone does not touch the file when it already is in WAL mode, and a
  // lazy open would not hold the log open; a read does both.
  VS_TRY(conn.exec("SELECT 1 FROM sqlite_master LIMIT 0"));
  return KeptConnection(std::move(conn));
}

KeptConnection& KeptConnection::operator=(KeptConnection&& other) noexcept {
  if (this != &other) {
    close();
    conn_ = std::move(other.conn_);
    other.conn_.reset();
  }
  return *this;
}

void KeptConnection::close() {
  if (!conn_) return;
  // PASSIVE never waits: an exit must not stall behind another thread's transaction.
  (void)conn_->exec("PRAGMA wal_checkpoint(PASSIVE)");
  conn_.reset();
}

std::string map_write_error(const vs::Error& error) {
  const std::string lower = vs::text::ascii_lower(error.message);
  if (lower.find("database is locked") != std::string::npos || lower.find("database busy") != std::string::npos) {
    return kBusyMessage;
  }
  return error.message;
}

}  // namespace db
