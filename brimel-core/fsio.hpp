#pragma once
// File access of the notes library. Writes never truncate in place: the text goes to
// a temporary file in the same folder, is flushed to disk, renamed over the old file,
// and the folder itself is flushed, so a crash leaves the old or the new file whole.
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

#include "brimel-core/error.hpp"

namespace brimel::fsio {

// The whole file; IO errors keep errno (ENOENT tells a missing file).
Result<std::string> read_file(const std::filesystem::path& path);

Status write_file_atomic(const std::filesystem::path& path, std::string_view data);

// The temporary file of a write: ".vstmp-" and 12 random lowercase letters or digits,
// whatever the target's name.
inline constexpr std::string_view kTempPrefix = ".vstmp-";
inline constexpr size_t kTempRandomChars = 12;
bool is_temp_name(std::string_view name);

// Creates the folder and its missing ancestors.
Status create_folders(const std::filesystem::path& dir);

// Test seam: called after the temporary file is written and flushed, before the
// rename. Unset in production.
using BeforeRenameHook = void (*)(const std::filesystem::path& temp, const std::filesystem::path& target);
void set_before_rename_hook(BeforeRenameHook hook);

}  // namespace brimel::fsio
