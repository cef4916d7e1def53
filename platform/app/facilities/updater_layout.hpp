#pragma once
// The layout of a user install, and the semantic versions its folders are named by:
//   <app data>/app/<version>/vorn-sorvel, bin/vorn-sorvel-mcp, icons/…
//   <app data>/app/current -> <version>
//   ~/.local/bin/vorn-sorvel -> <app data>/app/current/vorn-sorvel
// Anything that writes the program's path somewhere lasting (a desktop entry, an MCP
// client's configuration) names the `current` path, which outlives each version folder.
#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vs::app::updater {

// Semantic versions (2.0.0); one leading "v" or "V" is allowed and dropped.
struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> prerelease;  // dot-separated identifiers
  std::string text() const;             // without build metadata or "v"
};
std::optional<SemVer> parse_semver(std::string_view text);
// Precedence order; build metadata does not count.
int compare(const SemVer& a, const SemVer& b);

inline constexpr std::array<std::string_view, 4> kPackageFiles = {"vorn-sorvel", "bin/vorn-sorvel-mcp",
                                                                   "icons/icon.png", "icons/icon.ico"};
inline constexpr std::string_view kProgramFile = "vorn-sorvel";

// Where a user install keeps its versions.
struct UserInstall {
  std::filesystem::path app_dir;  // <app data>/app
};
// The install the running executable belongs to: its canonical path must be
// <app data>/app/<version>/vorn-sorvel, and app/current must be a link to that folder.
std::optional<UserInstall> detect_user_install(const std::filesystem::path& executable,
                                               const std::filesystem::path& app_data_root);

// At start: leftovers of interrupted installs, and the version folders older than the one
// before the running version (that one stays, to go back to by hand).
void remove_stale_versions(const UserInstall& install, const SemVer& running);

// The lasting path of `relative` (kProgramFile, "bin/vorn-sorvel-mcp") on a user install:
// <app data>/app/current/<relative>; none when the executable is not a user install's.
std::optional<std::filesystem::path> current_path(const std::filesystem::path& executable,
                                                  const std::filesystem::path& app_data_root,
                                                  std::string_view relative);

}  // namespace vs::app::updater
