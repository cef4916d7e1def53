/*
 * Keeps maps of JSON values in memory and carries each to and from one file. Registry::open turns
 * a path into a key and, under its lock, returns the store already held or builds one and loads it
 * before sharing it. Loading decodes the file through the hook or as a JSON object; if that fails,
 * the file is renamed aside so that a later save cannot replace it. Changes stay in the map, under
 * the store's mutex, until save() encodes the map and writes it atomically.
 */
#include "platform/kvstore/kvstore.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <system_error>

#include <fmt/format.h>

#include "platform/fileio/atomic_write.hpp"
#include "platform/fileio/fd.hpp"
#include "platform/json/json.hpp"
#include "platform/log/log.hpp"

namespace vs::kvstore {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

Result<Bytes> default_serialize(const Map& map) {
  json::Value obj = json::Value::object();
  // The map iterates in key order and the JSON object keeps insertion order, so the keys in the
  // file are sorted.
  for (const auto& [k, v] : map) obj[k] = v;
  std::string text = json::dump(obj);
  return Bytes(text.begin(), text.end());
}

Result<Map> default_deserialize(std::span<const uint8_t> bytes) {
  // The parser's own message quotes the text it stopped at, which may be a stored value.
  auto value = json::parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  if (!value) return fail("the file is not valid JSON");
  if (!value->is_object()) return fail("the file is not a JSON object");
  Map map;
  // emplace would silently keep the first of two equal keys, but the parser has already refused
  // duplicates, so no entry is lost here.
  for (auto it = value->begin(); it != value->end(); ++it) map.emplace(it.key(), it.value());
  return map;
}

enum class ReadState { Missing, Read, Failed };

// Missing is kept apart from Failed because load() starts empty on the first and moves the file
// aside on the second. The error text is set only for Failed, and out holds the complete content
// only for Read.
ReadState read_file(const fs::path& path, Bytes& out, std::string& error) {
  fileio::Fd f(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (f.get() < 0) {
    // ENOTDIR means that a parent in the path is not a folder, so no such file can exist and it
    // counts as missing.
    if (errno == ENOENT || errno == ENOTDIR) return ReadState::Missing;
    error = errno_text(errno);
    return ReadState::Failed;
  }
  out.clear();
  uint8_t buf[16384];
  // One read may return less than the buffer holds, so only a return of 0 ends the loop. A read
  // interrupted by a signal is tried again.
  for (;;) {
    ssize_t n = ::read(f.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = errno_text(errno);
      return ReadState::Failed;
    }
    if (n == 0) break;
    out.insert(out.end(), buf, buf + n);
  }
  return ReadState::Read;
}

std::string utc_stamp() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// A name next to the file that no other file holds yet.
fs::path aside_name(const fs::path& path) {
  const std::string base = path.string() + ".unreadable-" + utc_stamp();
  fs::path candidate = base;
  std::error_code ec;
  // Looks at the name itself without following links, so a dangling symlink also counts as taken.
  // The stamp counts whole seconds; a second file in the same second gets the suffix -2, the next
  // -3.
  for (int n = 2; fs::exists(fs::symlink_status(candidate, ec)); ++n) {
    candidate = base + "-" + std::to_string(n);
  }
  return candidate;
}

}  // namespace

bool Store::has(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return map_.find(key) != map_.end();
}

// Returns a copy, so the caller holds nothing that points into the map once the lock is released.
// A stored JSON null comes back as a value, distinct from nullopt for an absent key.
std::optional<Value> Store::get(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto it = map_.find(key);
  if (it == map_.end()) return std::nullopt;
  return it->second;
}

void Store::set(std::string_view key, Value value) {
  std::lock_guard lock(mutex_);
  map_.insert_or_assign(std::string(key), std::move(value));
}

bool Store::remove(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto it = map_.find(key);
  if (it == map_.end()) return false;
  map_.erase(it);
  return true;
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> out;
  out.reserve(map_.size());
  for (const auto& [k, v] : map_) out.push_back(k);
  return out;
}

Map Store::snapshot() const {
  std::lock_guard lock(mutex_);
  return map_;
}

Status Store::save() {
  // Held through the write so that saves land in the order their maps were taken.
  std::lock_guard lock(mutex_);
  // The hook runs with mutex_ held, so it must work from the map it is given and not call back
  // into this store: the mutex is not recursive.
  auto bytes = hooks_.serialize ? hooks_.serialize(map_) : default_serialize(map_);
  if (!bytes) return fail("Failed to serialize store. " + bytes.error().message);
  return write_file_atomically(path_, *bytes);
}

// Takes no lock, because Registry::open calls it before any other thread can reach the store.
Status Store::load() {
  Bytes bytes;
  std::string read_error;
  switch (read_file(path_, bytes, read_error)) {
    case ReadState::Missing:
      outcome_ = LoadOutcome::NoFile;
      return {};
    case ReadState::Read: {
      auto map = hooks_.deserialize ? hooks_.deserialize(bytes) : default_deserialize(bytes);
      if (map) {
        map_ = std::move(*map);
        outcome_ = LoadOutcome::Loaded;
        return {};
      }
      // A decode failure leaves the switch and shares the move-aside path below with a failed
      // read.
      read_error = map.error().message;
      break;
    }
    case ReadState::Failed:
      break;
  }
  // Never let the next save replace a file we could not read: it may be the only copy of
  // what it holds (a lost key can come back, a torn write can be looked at).
  fs::path aside = aside_name(path_);
  if (::rename(path_.c_str(), aside.c_str()) != 0) {
    // Failing here makes the open fail, so no store exists whose save could overwrite the file.
    return fail(fmt::format("Could not move the unreadable store file {} aside: {}", path_.string(),
                            errno_text(errno)));
  }
  outcome_ = LoadOutcome::MovedAside;
  moved_aside_ = aside;
  log::linef("[kvstore] {} could not be read ({}); moved it to {} and started empty", path_.string(),
             read_error, aside.string());
  return {};
}

Registry& Registry::process() {
  static Registry* registry = new Registry();  // never destroyed: stores outlive static teardown
  return *registry;
}

Result<std::shared_ptr<Store>> Registry::open(const fs::path& path, Hooks hooks) {
  std::error_code ec;
  fs::path key = fs::absolute(path, ec);
  if (ec || path.empty()) return fail(fmt::format("Invalid store path \"{}\"", path.string()));
  // Folds . and .. by text alone, so a/./s.json and a/s.json give the same key.
  key = key.lexically_normal();
  // Held through the load as well, so two threads opening the same path cannot both build a store
  // for it.
  std::lock_guard lock(mutex_);
  if (auto it = stores_.find(key); it != stores_.end()) return it->second;
  // The constructor is private and open to Registry as a friend; std::make_shared could not call
  // it.
  std::shared_ptr<Store> store(new Store(key, std::move(hooks)));
  // Returns on failure before the store is registered, so a later open tries the load afresh.
  VS_TRY(store->load());
  stores_.emplace(key, store);
  return store;
}

Status write_file_atomically(const fs::path& path, std::span<const uint8_t> bytes) {
  // A bare file name has an empty parent, which stands for the current folder.
  const fs::path dir = path.parent_path().empty() ? fs::path(".") : path.parent_path();
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("Failed to save {}: {}", path.string(), ec.message()));

  // Stores hold keys and tokens: owner only, whatever the file's mode was.
  auto written = fileio::write_atomic(
      path, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), {.mode = 0600});
  if (written) return {};
  const fileio::WriteError& e = written.error();
  // A failure to create the file reads like a plain system error; failures of later steps also
  // name the step in parentheses.
  if (e.step == "create") return fail(fmt::format("Failed to save {}: {}", path.string(), errno_text(e.err)));
  return fail(fmt::format("Failed to save {}: {} ({})", path.string(), errno_text(e.err), e.step));
}

}  // namespace vs::kvstore
