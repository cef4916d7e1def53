#include "mcp/db_path.hpp"

#include <sys/stat.h>

#include <cstdlib>

#include "platform/paths/runtime_profile.hpp"
#include "platform/text/text.hpp"

namespace mcp {

std::optional<std::string> process_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  std::string value(v);
  if (!vs::text::is_valid_utf8(value)) return std::nullopt;
  return value;
}

std::string join_path(std::string_view base, std::string_view component) {
  if (base.empty()) return std::string(component);
  std::string out(base);
  if (out.back() != '/') out += '/';
  out += component;
  return out;
}

vs::Result<std::string> resolve_db_path(const std::vector<std::string>& args, const EnvReader& env) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--db-path") {
      if (i + 1 < args.size()) return args[i + 1];
      break;  // a trailing --db-path names nothing
    }
  }
  if (auto explicit_path = env("VORN_SORVEL_DB_PATH"); explicit_path && !explicit_path->empty()) {
    return *explicit_path;
  }
  auto home = env("HOME");
  auto xdg = env("XDG_DATA_HOME");
  // The desktop program's own rule, so that both find the same file; an empty or
  // relative XDG_DATA_HOME would otherwise name a folder under the working directory.
  auto base = runtime_profile::xdg_data_home(xdg ? std::optional<std::string_view>(*xdg) : std::nullopt,
                                             home ? std::optional<std::string_view>(*home) : std::nullopt);
  if (!base) return vs::fail("HOME env var not set");
  std::string data_dir = join_path(base->string(), kAppIdentifier);
  std::string dev_candidate = join_path(join_path(data_dir, "dev"), kDbFileName);
  struct stat st {};
  if (::stat(dev_candidate.c_str(), &st) == 0) return dev_candidate;
  return join_path(data_dir, kDbFileName);
}

}  // namespace mcp
