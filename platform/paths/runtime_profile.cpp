/*
 * Builds the per-user data directory in layers: app_data_root() appends an identifier to
 * data_home(), which feeds this process's environment and home folder into the pure rule
 * xdg_data_home(). The lower helpers report "none" as an empty optional, and data_home() turns
 * that into an error.
 */
#include "platform/paths/runtime_profile.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace runtime_profile {

namespace {

// The emptiness test has to come before front(), which is undefined on an empty view.
bool absolute(std::optional<std::string_view> p) { return p && !p->empty() && p->front() == '/'; }

std::optional<std::string> home_dir() {
  if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/') return home;
  // HOME unset or relative: fall back to the password database, as the XDG rules allow.
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
    return pw->pw_dir;
  }
  return std::nullopt;
}

// The view points into the environment itself, so it must be used before the variable changes.
std::optional<std::string_view> env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string_view(v);
}

}  // namespace

std::optional<std::filesystem::path> xdg_data_home(std::optional<std::string_view> xdg_data_home,
                                                   std::optional<std::string_view> home) {
  if (absolute(xdg_data_home)) return std::filesystem::path(*xdg_data_home);
  if (absolute(home)) return std::filesystem::path(*home) / ".local" / "share";
  return std::nullopt;
}

vs::Result<std::filesystem::path> data_home() {
  auto home = home_dir();
  // The view refers to the string held in `home`, which therefore has to outlive this call.
  auto base = xdg_data_home(env("XDG_DATA_HOME"), home ? std::optional<std::string_view>(*home) : std::nullopt);
  if (!base) return vs::fail("No data directory: neither XDG_DATA_HOME nor HOME is an absolute path");
  return *base;
}

vs::Result<std::filesystem::path> app_data_root(std::string_view identifier) {
  VS_TRY_DECL(auto base, data_home());
  return base / std::string(identifier);
}

}  // namespace runtime_profile
