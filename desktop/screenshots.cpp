/*
 * Captures the program's window as a PNG and writes the marker that ends a capture run. A request
 * passes a name check, a search of the backend's window list, the capture, and then the creation
 * of the folder and the file. Both entry points take their folder from marketing_output_dir, read
 * from the environment at each call, so a change of that variable between calls splits the
 * pictures from the marker.
 */
#include "desktop/screenshots.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>

#include "platform/text/text.hpp"

namespace marketing_capture {

namespace {

std::optional<std::string> utf8_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr || !vs::text::is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

vs::Status create_folder(const std::filesystem::path& dir) {
  if (dir.empty()) return {};  // the working directory
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);  // 0777 before the umask
  if (ec) return vs::fail(ec.message());
  return {};
}

std::string path_text(const std::filesystem::path& p) { return vs::text::to_valid_utf8(p.native()); }

}  // namespace

std::filesystem::path marketing_output_dir() {
  if (auto dir = utf8_env("VORN_MARKETING_OUT_DIR")) return std::filesystem::path(*dir);
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) cwd = ".";
  return cwd / "tmp" / "demo" / "marketing";
}

std::string window_title_text() { return utf8_env("VORN_APP_WINDOW_TITLE").value_or("Vorn Sorvel"); }

// "Shot.PNG" and even ".png" pass, while "a..png" fails because ".." is refused anywhere in the
// name.
bool is_simple_png_name(std::string_view n) {
  if (n.empty()) return false;
  if (n.find('/') != std::string_view::npos || n.find('\\') != std::string_view::npos) return false;
  if (n.find("..") != std::string_view::npos) return false;
  return n.size() >= 4 && vs::text::ascii_lower(n).ends_with(".png");
}

vs::Result<std::string> capture_window_png_sync(std::string_view filename, const CaptureBackend& backend) {
  std::string name(vs::text::trim(filename));
  if (!is_simple_png_name(name)) return vs::fail(std::string(kBadName));
  std::string title = window_title_text();
  VS_TRY_DECL(auto windows, backend.list_windows());
  // Another instance (or any program) may show the same title on this display.
  const vs::app::capture::WindowInfo* found = nullptr;
  for (const auto& w : windows) {
    // An empty title text is found in every title, so the choice then rests on the process id
    // alone.
    if (w.title.find(title) == std::string::npos) continue;
    if (w.pid == backend.own_pid) {
      found = &w;
      break;
    }
    // The first ownerless match is held while the search goes on, since a later window with our
    // process id must win.
    if (!w.pid && found == nullptr) found = &w;
  }
  if (found == nullptr) return vs::fail("No desktop window title containing '" + title + "'");
  VS_TRY_DECL(auto image, backend.capture_window(found->id));
  std::filesystem::path dir = marketing_output_dir();
  // A name without separators keeps the joined path inside dir.
  std::filesystem::path target = dir / name;
  VS_TRY(create_folder(target.parent_path()));
  VS_TRY(backend.write_png(target, image));
  return path_text(target);
}

vs::Result<std::string> dev_write_marketing_capture_complete() {
  std::filesystem::path dir = marketing_output_dir();
  VS_TRY(create_folder(dir));
  std::filesystem::path marker = dir / std::string(kMarkerName);
  std::ofstream out(marker, std::ios::binary | std::ios::trunc);
  if (!out) return vs::fail(std::strerror(errno));
  out << "ok";
  // Closing flushes the buffered text, so a write error such as a full disk may show up only in
  // the check after it.
  out.close();
  if (!out) return vs::fail(std::strerror(errno));
  return path_text(marker);
}

}  // namespace marketing_capture
