#pragma once
// The key-value store file: a map of JSON values kept in memory and written to one file on
// request. One store per path per process (per registry): the first open loads the file once,
// later opens share that store. The file's bytes are whatever the save hook makes of the map,
// so a caller can encrypt it.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error/error.hpp"

namespace vs::kvstore {

using Value = nlohmann::ordered_json;  // the same type as vs::json::Value
using Map = std::map<std::string, Value, std::less<>>;
using Bytes = std::vector<uint8_t>;

struct Hooks {
  // Turns the map into the file's bytes. Empty: compact JSON of the map.
  std::function<Result<Bytes>(const Map&)> serialize;
  // Turns the file's bytes back into the map. Empty: a JSON object.
  std::function<Result<Map>(std::span<const uint8_t>)> deserialize;
};

// What the first open found on disk.
enum class LoadOutcome {
  NoFile,     // nothing there: the store starts empty
  Loaded,     // the file was read into the map
  MovedAside  // the file could not be read; it was renamed aside and the store starts empty
};

class Store {
 public:
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  bool has(std::string_view key) const;
  std::optional<Value> get(std::string_view key) const;
  void set(std::string_view key, Value value);
  bool remove(std::string_view key);  // true when the key was there
  std::vector<std::string> keys() const;
  Map snapshot() const;

  // Writes the whole map through the save hook and replaces the file atomically: a temporary
  // file in the same folder, fsync, rename over the old one, fsync of the folder. Mode 0600.
  // A hook failure reads "Failed to serialize store. {hook message}".
  Status save();

  const std::filesystem::path& path() const { return path_; }
  LoadOutcome load_outcome() const { return outcome_; }
  // Where an unreadable file was moved; empty unless load_outcome() is MovedAside.
  const std::filesystem::path& moved_aside_to() const { return moved_aside_; }

 private:
  friend class Registry;
  Store(std::filesystem::path path, Hooks hooks) : path_(std::move(path)), hooks_(std::move(hooks)) {}
  Status load();

  std::filesystem::path path_;
  Hooks hooks_;
  mutable std::mutex mutex_;  // guards map_ and orders saves
  Map map_;
  LoadOutcome outcome_ = LoadOutcome::NoFile;
  std::filesystem::path moved_aside_;
};

// Keeps the one store per path. A process uses `process()`; tests make their own registry
// to play a fresh start of the program.
class Registry {
 public:
  static Registry& process();

  // The store for the path (made absolute); the first open loads the file, later opens return
  // the same store and ignore their hooks. A file that exists but cannot be read or decoded is
  // never overwritten: it is renamed to "<name>.unreadable-<UTC time>", one log line says so,
  // and the store starts empty. Fails only when the path cannot be resolved or such a file
  // cannot be moved aside.
  Result<std::shared_ptr<Store>> open(const std::filesystem::path& path, Hooks hooks = {});

 private:
  std::mutex mutex_;
  std::map<std::filesystem::path, std::shared_ptr<Store>> stores_;
};

// Writes bytes to path the crash-safe way described at Store::save.
Status write_file_atomically(const std::filesystem::path& path, std::span<const uint8_t> bytes);

}  // namespace vs::kvstore
