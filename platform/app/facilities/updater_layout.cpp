/*
 * Parses and orders semantic versions, and uses them to recognise a user install on disk and to
 * clear out its old version folders. A folder counts as a version when its name parses, and the
 * version order decides which ones are deleted. Nothing is cached: each call looks at the file
 * system anew, and detection treats a file system error as not being a user install.
 */
#include "platform/app/facilities/updater_layout.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

namespace vs::app::updater {
namespace fs = std::filesystem;

namespace {

bool is_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}
bool is_ident_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}
// "0" is accepted but "01" is not, as semantic versions forbid leading zeros. A value beyond 64
// bits gives nothing instead of wrapping.
std::optional<uint64_t> number(std::string_view s) {
  if (!is_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t at = s.find(sep, start);
    out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return out;
}

}  // namespace

// Build metadata is not stored, so "v1.2.3-rc.1+b7" comes back as "1.2.3-rc.1".
std::string SemVer::text() const {
  std::string out = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (size_t i = 0; i < prerelease.size(); ++i) out += (i == 0 ? "-" : ".") + prerelease[i];
  return out;
}

std::optional<SemVer> parse_semver(std::string_view text) {
  if (!text.empty() && (text[0] == 'v' || text[0] == 'V')) text.remove_prefix(1);
  // Build metadata is cut off before the search for a dash, because it may contain one:
  // "1.0.0+a-b" is a release, not a pre-release. It is checked for form and then dropped.
  if (size_t plus = text.find('+'); plus != std::string_view::npos) {
    for (auto id : split(text.substr(plus + 1), '.'))
      if (!is_ident_chars(id)) return std::nullopt;
    text = text.substr(0, plus);
  }
  SemVer v;
  std::string_view core = text;
  if (size_t dash = text.find('-'); dash != std::string_view::npos) {
    core = text.substr(0, dash);
    for (auto id : split(text.substr(dash + 1), '.')) {
      // An all-digit identifier must also pass number(); compare() relies on this when it reads
      // the value without a test.
      if (!is_ident_chars(id) || (is_digits(id) && !number(id))) return std::nullopt;
      v.prerelease.emplace_back(id);
    }
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return std::nullopt;
  auto a = number(parts[0]), b = number(parts[1]), c = number(parts[2]);
  if (!a || !b || !c) return std::nullopt;
  v.major = *a;
  v.minor = *b;
  v.patch = *c;
  return v;
}

// Negative, zero or positive, as `a` comes before, with or after `b`. Numeric identifiers compare
// by value, so 1.0.0-rc.2 comes before 1.0.0-rc.10, though as text it would come after.
int compare(const SemVer& a, const SemVer& b) {
  auto three = [](uint64_t x, uint64_t y) { return x < y ? -1 : x > y ? 1 : 0; };
  if (int c = three(a.major, b.major)) return c;
  if (int c = three(a.minor, b.minor)) return c;
  if (int c = three(a.patch, b.patch)) return c;
  // A pre-release comes before its release.
  if (a.prerelease.empty() || b.prerelease.empty())
    return a.prerelease.empty() == b.prerelease.empty() ? 0 : a.prerelease.empty() ? 1 : -1;
  for (size_t i = 0; i < std::min(a.prerelease.size(), b.prerelease.size()); ++i) {
    const auto& x = a.prerelease[i];
    const auto& y = b.prerelease[i];
    bool xn = is_digits(x), yn = is_digits(y);
    if (xn && yn) {
      if (int c = three(*number(x), *number(y))) return c;
    } else if (xn != yn) {
      return xn ? -1 : 1;  // numeric identifiers sort first
    } else if (x != y) {
      return x < y ? -1 : 1;
    }
  }
  // All shared identifiers are equal, so the longer list is later: 1.0.0-rc comes before
  // 1.0.0-rc.1.
  return three(a.prerelease.size(), b.prerelease.size());
}

// ---- install layout ----

std::optional<UserInstall> detect_user_install(const fs::path& executable, const fs::path& app_data_root) {
  if (app_data_root.empty() || executable.empty()) return std::nullopt;
  std::error_code ec;
  fs::path app_dir = app_data_root / "app";
  fs::path current = app_dir / "current";
  // symlink_status looks at the link itself, so a real folder named `current` does not count as
  // this layout.
  if (!fs::is_symlink(fs::symlink_status(current, ec))) return std::nullopt;
  fs::path real_current = fs::canonical(current, ec);
  if (ec) return std::nullopt;
  // All three paths are resolved, so the comparisons hold even when the app data folder is itself
  // reached through a link.
  fs::path real_exe = fs::canonical(executable, ec);
  if (ec) return std::nullopt;
  fs::path real_app_dir = fs::canonical(app_dir, ec);
  if (ec) return std::nullopt;
  // The running program must be a version folder's own, not merely a copy that happens to
  // share a name: its folder is a version folder of this app folder.
  if (real_exe.filename() != kProgramFile) return std::nullopt;
  fs::path version_dir = real_exe.parent_path();
  if (version_dir.parent_path() != real_app_dir) return std::nullopt;
  if (!parse_semver(version_dir.filename().string())) return std::nullopt;
  // Right after an install whose quit was cancelled, current already names the new
  // version while the old one runs; both are this install.
  if (real_current.parent_path() != real_app_dir) return std::nullopt;
  return UserInstall{app_dir};
}

void remove_stale_versions(const UserInstall& install, const SemVer& running) {
  std::error_code ec;
  std::vector<std::pair<SemVer, fs::path>> versions;
  for (const auto& entry : fs::directory_iterator(install.app_dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (name.ends_with(".partial") || name == ".current.new") {
      fs::remove_all(entry.path(), ec);
      continue;
    }
    if (name == ".incoming") {
      // The download folder stays and only its contents go.
      for (const auto& left : fs::directory_iterator(entry.path(), ec)) fs::remove_all(left.path(), ec);
      continue;
    }
    if (entry.is_symlink(ec) || !entry.is_directory(ec)) continue;
    auto v = parse_semver(name);
    // Only folders named in the normalised form, as install_package creates them, are candidates;
    // one called "v1.0.0" is left alone.
    if (v && v->text() == name) versions.emplace_back(std::move(*v), entry.path());
  }
  std::optional<SemVer> previous;
  for (const auto& [v, path] : versions)
    if (compare(v, running) < 0 && (!previous || compare(v, *previous) > 0)) previous = v;
  // With nothing older than the running version there is nothing to delete.
  if (!previous) return;
  for (const auto& [v, path] : versions)
    if (compare(v, *previous) < 0) fs::remove_all(path, ec);
}

std::optional<fs::path> current_path(const fs::path& executable, const fs::path& app_data_root,
                                    std::string_view relative) {
  auto install = detect_user_install(executable, app_data_root);
  if (!install) return std::nullopt;
  // The path goes through the link, not the version folder, so it stays valid after an update.
  // `relative` must not be absolute, or it would replace the whole path.
  return install->app_dir / "current" / relative;
}

}  // namespace vs::app::updater
