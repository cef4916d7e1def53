#pragma once
// Connections handed from one caller to the next: opening the file (the settings, the
// schema read behind the first statement, a cold page cache) costs more than a short
// command. A connection taken from the pool is an ordinary Connection; when its owner
// lets it go it comes back here instead of closing, unless it could carry something of
// its last owner into the next one: an open transaction, a setting changed by PRAGMA or
// set_busy_timeout, an attached database or a temporary table. Those are closed, as is
// one opened on a file that has since been replaced. Its kept statements (kept()) stay
// with it.
//
// One owner at a time: a connection is never in two callers' hands, so a pool may serve
// any number of threads (taking and giving back are guarded), each with its own.
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/error/error.hpp"
#include "platform/sqlite/sqlite.hpp"

namespace vs::sqlite {

class ConnectionPool : public std::enable_shared_from_this<ConnectionPool> {
 public:
  // Opens a new connection to `path` with every per-connection setting it needs.
  using Opener = std::function<Result<Connection>(const std::string& path)>;

  static constexpr std::size_t kKeepIdle = 4;

  static std::shared_ptr<ConnectionPool> create(std::string path, Opener open, std::size_t keep_idle = kKeepIdle);

  // An idle connection, or a new one from the opener (its error unchanged).
  Result<Connection> take();
  // Closes the idle connections; those in use close when their owners let them go.
  void clear();
  std::size_t idle() const;
  const std::string& path() const { return path_; }

  ConnectionPool(const ConnectionPool&) = delete;
  ConnectionPool& operator=(const ConnectionPool&) = delete;

 private:
  friend bool return_to_pool(Connection& conn);
  struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool known = false;
    bool operator==(const FileId&) const = default;
  };
  ConnectionPool(std::string path, Opener open, std::size_t keep_idle)
      : path_(std::move(path)), open_(std::move(open)), keep_idle_(keep_idle) {}
  FileId current_file() const;
  // Takes the connection back, or refuses it (the caller closes it).
  bool keep(Connection& conn);

  const std::string path_;
  const Opener open_;
  const std::size_t keep_idle_;
  mutable std::mutex mu_;
  FileId file_;  // of the idle connections
  std::vector<Connection> idle_;
};

}  // namespace vs::sqlite
