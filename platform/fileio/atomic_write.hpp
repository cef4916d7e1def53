#pragma once
// The one way files are replaced: the bytes go to a temporary file in the same folder,
// are flushed to disk, renamed over the target, and the folder is flushed, so a crash
// leaves the old or the new file whole, never a torn one. A failed write removes its
// temporary file.
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace vs::fileio {

// The temporary file's name: this prefix and 12 random lowercase letters and digits.
inline constexpr std::string_view kTempPrefix = ".vstmp-";

struct WriteError {
  std::string step;             // "create", "chmod", "write", "fsync", "close", "rename"
  int err = 0;                  // errno
  std::filesystem::path path;   // the temporary file for "create", else the target
};

struct WriteOptions {
  // The file's mode, whatever it was before. None: a replaced regular file keeps its
  // mode and a new one gets 0666 less the umask.
  std::optional<mode_t> mode;
  // Test seam: called once the temporary file is written and flushed, before the rename.
  void (*before_rename)(const std::filesystem::path& temp, const std::filesystem::path& target) = nullptr;
};

// The target must not be a folder (EISDIR, step "write"); its folder must exist.
Result<void, WriteError> write_atomic(const std::filesystem::path& path, std::string_view bytes,
                                      const WriteOptions& options = {});

}  // namespace vs::fileio
