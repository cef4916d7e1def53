#include "platform/paths/runtime_profile.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace runtime_profile {

namespace {

std::string home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  // HOME unset or relative: fall back to the password database, as the XDG rules allow.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
    return pw->pw_dir;
  }
  return {};
}

}  // namespace

vs::Result<std::filesystem::path> data_home() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && xdg[0] == '/') {
    return std::filesystem::path(xdg);
  }
  std::string home = home_dir();
  if (home.empty()) return vs::fail("No data directory: neither XDG_DATA_HOME nor HOME is an absolute path");
  return std::filesystem::path(home) / ".local" / "share";
}

vs::Result<std::filesystem::path> app_data_root(std::string_view identifier) {
  auto base = data_home();
  if (!base) return std::unexpected(base.error());
  return *base / std::string(identifier);
}

}  // namespace runtime_profile
