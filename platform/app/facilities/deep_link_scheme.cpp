/*
 * Makes the program the desktop's handler for its URL scheme and picks such links out of the
 * launch arguments. Registration goes from register_scheme, which chooses the executable path, to
 * register_url_scheme, which writes a desktop entry, loads it back and sets it as the default.
 * install must run first, because the other steps read the scheme and the program's details
 * through the App pointer it stores.
 */
#include "platform/app/facilities/deep_link_scheme.hpp"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>
#include <unistd.h>

#include <system_error>

#include "platform/app/facilities/updater_layout.hpp"
#include "platform/app/glib_ptr.hpp"
#include "platform/paths/runtime_profile.hpp"
#include "platform/log/log.hpp"

namespace vs::app {

namespace {

// A scheme starts with a letter and goes on with letters, digits, plus, minus or dot: "web+app"
// passes, "1app" and an empty text do not. The plain ASCII ranges keep the result independent of
// the locale.
bool valid_scheme(std::string_view s) {
  if (s.empty() || !((s[0] >= 'a' && s[0] <= 'z') || (s[0] >= 'A' && s[0] <= 'Z'))) return false;
  for (char c : s) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
              c == '.';
    if (!ok) return false;
  }
  return true;
}

Result<std::filesystem::path> own_executable() {
  std::error_code ec;
  // On Linux this link names the running binary, whatever the working directory or the first
  // argument was.
  auto path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return fail("cannot find the program's own path: " + ec.message());
  return path;
}

}  // namespace

std::string desktop_exec_argument(std::string_view arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  bool quote = arg.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (quote) out.push_back('"');
  for (char c : arg) {
    // Inside double quotes these four characters keep a special meaning and need a backslash; the
    // other reserved ones need only the quotes.
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out.push_back('\\');
    // A percent sign is doubled even without quotes, so /opt/My App/50% becomes "/opt/My App/50%%"
    // with the quotes as part of the result.
    if (c == '%') out.push_back('%');  // field codes start with %
    out.push_back(c);
  }
  if (quote) out.push_back('"');
  return out;
}

Result<SchemeRegistration> register_url_scheme(std::string_view scheme, std::string_view identifier,
                                               std::string_view app_name, const std::filesystem::path& executable) {
  if (!valid_scheme(scheme)) return fail("invalid URL scheme \"" + std::string(scheme) + "\"");
  std::string exe = executable.string();
  // The desktop may start the entry from any folder, so a relative path would not find the
  // program.
  if (exe.empty() || exe.find_first_of("\n\r") != std::string::npos || !executable.is_absolute()) {
    return fail("the program path cannot be written to a desktop entry: " + exe);
  }
  std::string mime = "x-scheme-handler/" + std::string(scheme);
  SchemeRegistration reg;
  reg.desktop_id = std::string(identifier) + "-handler.desktop";
  std::filesystem::path dir = std::filesystem::path(g_get_user_data_dir()) / "applications";
  reg.desktop_file = dir / reg.desktop_id;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());

  GKeyFile* file = g_key_file_new();
  const char* group = G_KEY_FILE_DESKTOP_GROUP;
  std::string name(app_name);
  // The %u is appended after the escaping, since its percent sign must stay single for the desktop
  // to put the link there.
  std::string exec = desktop_exec_argument(exe) + " %u";
  std::string mime_list = mime + ";";
  g_key_file_set_string(file, group, G_KEY_FILE_DESKTOP_KEY_TYPE, G_KEY_FILE_DESKTOP_TYPE_APPLICATION);
  g_key_file_set_string(file, group, G_KEY_FILE_DESKTOP_KEY_NAME, name.c_str());
  // GKeyFile adds its own escaping of backslashes on top of the Exec quoting; the two layers are
  // undone separately on reading.
  g_key_file_set_string(file, group, G_KEY_FILE_DESKTOP_KEY_EXEC, exec.c_str());
  g_key_file_set_boolean(file, group, G_KEY_FILE_DESKTOP_KEY_TERMINAL, FALSE);
  // The entry exists to receive links, so it is kept out of the application menus.
  g_key_file_set_boolean(file, group, G_KEY_FILE_DESKTOP_KEY_NO_DISPLAY, TRUE);
  g_key_file_set_string(file, group, G_KEY_FILE_DESKTOP_KEY_MIME_TYPE, mime_list.c_str());
  GErrorPtr error;
  // Written to a temporary file and renamed over the old one.
  gboolean saved = g_key_file_save_to_file(file, reg.desktop_file.c_str(), error.out());
  // Freed before the result is tested, so both outcomes release it.
  g_key_file_free(file);
  if (!saved) {
    return fail("cannot write " + reg.desktop_file.string() + ": " + error.message_or("unknown error"));
  }

  // GIO needs an app info object to set a default, and loading the file back also proves that the
  // entry can be read.
  GObjectPtr<GDesktopAppInfo> info(g_desktop_app_info_new_from_filename(reg.desktop_file.c_str()));
  if (info == nullptr) return fail("the desktop entry " + reg.desktop_file.string() + " does not load");
  if (!g_app_info_set_as_default_for_type(G_APP_INFO(info.get()), mime.c_str(), error.out())) {
    return fail("cannot make it the handler of " + mime + ": " + error.message_or("unknown error"));
  }
  return reg;
}

std::vector<std::string> scheme_urls(const std::vector<std::string>& args, std::string_view scheme) {
  std::vector<std::string> out;
  // The colon is part of the prefix, so the scheme "app" matches "APP:open" but not "apple:open".
  std::string prefix = std::string(scheme) + ":";
  for (const auto& a : args) {
    if (a.size() < prefix.size()) continue;
    if (g_ascii_strncasecmp(a.c_str(), prefix.c_str(), prefix.size()) == 0) out.push_back(a);
  }
  return out;
}

Status DeepLinkFacility::install(App& app) {
  // The pointer is stored even when the check below fails. A later register_scheme then gets past
  // its null test and is refused by valid_scheme for the empty scheme.
  app_ = &app;
  if (app.context().deep_link_scheme.empty()) return fail("no deep-link scheme configured");
  return {};
}

Result<SchemeRegistration> DeepLinkFacility::register_scheme() {
  if (app_ == nullptr) return fail("the deep-link facility is not installed");
  VS_TRY_DECL(auto exe, own_executable());
  // On a user install the entry names current/, which outlives this version's folder.
  if (auto root = runtime_profile::app_data_root()) {
    // If there is no data root or no lasting path, exe keeps the path of the running binary and
    // registration goes on with it.
    if (auto lasting = updater::current_path(exe, *root, updater::kProgramFile)) exe = *lasting;
  }
  return register_url_scheme(app_->context().deep_link_scheme, app_->context().info.identifier,
                             app_->context().info.name, exe);
}

std::vector<std::string> DeepLinkFacility::launch_urls() const {
  if (app_ == nullptr) return {};
  return scheme_urls(app_->launch_args(), app_->context().deep_link_scheme);
}

void DeepLinkFacility::on_open_url(std::function<void(const json::Value&)> listener) {
  listeners_.push_back(std::move(listener));
}

void DeepLinkFacility::deliver(const json::Value& urls) {
  // Listeners run in the order they were added. They must not call on_open_url from here, as
  // growing the vector would invalidate this loop.
  for (auto& l : listeners_) l(urls);
}

std::unique_ptr<DeepLinkFacility> make_deep_link_facility() { return std::make_unique<DeepLinkFacility>(); }

}  // namespace vs::app
