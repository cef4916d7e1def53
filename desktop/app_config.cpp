/*
 * Assembles and checks the application context from compile-time constants, and hands it back
 * whole or fails with a message. generate_context drives it: it fills in the identity, checks the
 * version and development address, describes the main window, takes the operation list from
 * permission_set, and finishes with the updater settings. The text helpers in the unnamed
 * namespace do the checking, and check_updater_key runs the base64 decoder twice because the key
 * is base64 inside base64. No state is shared, so the functions can be called in any order.
 */
#include "desktop/app_config.hpp"

#include <cctype>
#include <string>
#include <vector>

#include "desktop/app_build_settings.hpp"
#include "desktop/endpoints.hpp"

namespace desktop {

namespace {

// Standard base64 with padding; nullopt-like empty result plus flag on failure.
bool decode_base64(std::string_view in, std::string& out) {
  // Maps a character to its 6-bit value, or -1 when it is outside the alphabet. '=' gives -1 too,
  // so padding has to be recognised before this is called.
  auto value = [](char c) -> int {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
  };
  // A wrong length returns before out is touched, while a later failure leaves the bytes decoded
  // so far in it, so callers must check the flag first. Empty input succeeds with empty output.
  if (in.size() % 4 != 0) return false;
  out.clear();
  for (std::size_t i = 0; i < in.size(); i += 4) {
    int v[4];
    int pad = 0;
    for (int k = 0; k < 4; ++k) {
      char c = in[i + k];
      // Padding counts only in the last two places of the final group; anywhere else '=' falls
      // through to value() and fails.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        v[k] = 0;
        ++pad;
      } else {
        // Once padding has begun, nothing but padding may follow, so "TW=E" is refused.
        if (pad > 0) return false;
        v[k] = value(c);
        if (v[k] < 0) return false;
      }
    }
    // Four 6-bit values make 24 bits, and each '=' drops one output byte. "TWE=" gives 19, 22, 4
    // and a padded 0, which is 0x4D6100; with pad at 1 only 0x4D and 0x61 are written, "Ma".
    unsigned n = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
    out.push_back(static_cast<char>((n >> 16) & 0xFF));
    if (pad < 2) out.push_back(static_cast<char>((n >> 8) & 0xFF));
    if (pad < 1) out.push_back(static_cast<char>(n & 0xFF));
  }
  return true;
}

// Accepts exactly three dot-separated numbers, so pre-release and build suffixes are refused:
// "1.2.3" passes, "1.2" and "1.2.3-beta" do not.
bool is_semver(std::string_view v) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    while (i < v.size() && std::isdigit(static_cast<unsigned char>(v[i]))) ++i;
    // An empty digit run covers "", "1..2" and a trailing dot as in "1.2."; the second test
    // refuses leading zeros such as "01" but lets a lone "0" through.
    if (i == start || (i - start > 1 && v[start] == '0')) return false;
    ++parts;
    if (i == v.size()) break;
    if (v[i] != '.' || parts == 3) return false;
    ++i;
  }
  return parts == 3;
}

// Checks form only: the exact lower-case scheme, at least one character after "://", and no spaces
// or control characters. Host and port are not parsed.
bool is_http_url(std::string_view url, std::string_view scheme) {
  std::string prefix = std::string(scheme) + "://";
  if (!url.starts_with(prefix) || url.size() <= prefix.size()) return false;
  // The unsigned type matters: where char is signed, bytes from 0x80 up would be negative and fail
  // the test against 0x20.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

std::vector<std::string> with_module(std::string_view module, std::initializer_list<std::string_view> ops) {
  std::vector<std::string> out;
  for (auto op : ops) out.push_back(std::string(module) + "|" + std::string(op));
  return out;
}

}  // namespace

// Flattens the lists into "module|operation" strings. The module prefix keeps equal operation
// names apart, as with "dialog|open" and "shell|open", so a new operation must go under its own
// module.
vs::app::PermissionSet permission_set() {
  std::vector<std::string> allowed;
  auto add = [&](std::vector<std::string> ops) { allowed.insert(allowed.end(), ops.begin(), ops.end()); };
  add(with_module("app", {"version", "name", "identifier", "bundle_type", "framework_version", "default_window_icon",
                          "register_listener", "remove_listener"}));
  add(with_module("event", {"emit", "emit_to", "listen", "unlisten"}));
  add(with_module("window",
                  {// read-only queries of window and monitor state
                   "available_monitors", "current_monitor", "primary_monitor", "monitor_from_point", "cursor_position",
                   "get_all_windows", "scale_factor", "inner_position", "outer_position", "inner_size", "outer_size",
                   "is_fullscreen", "is_minimized", "is_maximized", "is_focused", "is_decorated", "is_resizable",
                   "is_maximizable", "is_minimizable", "is_closable", "is_visible", "is_enabled", "is_always_on_top",
                   "title", "theme", "internal_toggle_maximize",
                   // changes the front end makes
                   "show", "hide", "close", "minimize", "toggle_maximize", "start_dragging", "set_focus", "set_size",
                   "center",
                   // the page's close handler (the close-requested listener)
                   "set_close_interception",
                   // the page's first screen is built: the window waiting for it appears
                   "page_ready"}));
  add(with_module("webview", {"get_all_webviews", "position", "size", "internal_toggle_devtools"}));
  add(with_module("dialog", {"ask", "confirm", "message", "open", "save"}));
  add(with_module("shell", {"open"}));
  add(with_module("opener", {"open_url", "reveal_item_in_dir"}));
  add(with_module("store", {"load", "get_store", "get", "set", "has", "delete", "clear", "reset", "keys", "values",
                            "entries", "length", "reload", "save"}));
  add(with_module("updater", {"check", "download", "install", "download_and_install"}));
  add(with_module("global_shortcut", {"register", "unregister", "is_registered"}));
  add(with_module("tray", {"create", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                           "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip",
                           "set_visible"}));
  add(with_module("menu", {"new", "create_default", "append", "prepend", "insert", "remove", "remove_at", "items",
                           "get", "popup", "set_as_app_menu", "set_as_window_menu", "set_as_help_menu_for_nsapp",
                           "set_as_windows_menu_for_nsapp", "text", "set_text", "is_enabled", "set_enabled",
                           "set_accelerator", "is_checked", "set_checked", "set_icon"}));
  add(with_module("image", {"new", "from_bytes", "from_path", "rgba", "size"}));
  add(with_module("path", {"resolve_directory", "resolve_resource", "resolve", "normalize", "join", "dirname", "extname", "basename",
                           "is_absolute"}));
  add(with_module("resources", {"close"}));
  return vs::app::PermissionSet(std::move(allowed), {"mailto:*", "tel:*", "http://*", "https://*"});
}

vs::Status check_updater_key(std::string_view key) {
  // An empty key is a success, which lets generate_context complete for a build without an
  // updater.
  if (key.empty()) return {};
  if (key.size() != 152) return vs::fail("updater public key must be 152 characters, got " + std::to_string(key.size()));
  std::string file;
  if (!decode_base64(key, file)) return vs::fail("updater public key is not base64");
  std::size_t nl = file.find('\n');
  if (nl == std::string::npos || !file.starts_with("untrusted comment:")) {
    return vs::fail("updater public key is not a minisign public key file");
  }
  // Trailing line ends must go before the length test below, which wants exactly the 56 characters
  // of the key line.
  std::string line = file.substr(nl + 1);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  std::string raw;
  // 56 characters without padding decode to 42 bytes: the two-byte "Ed" tag, an 8-byte key id and
  // the 32-byte Ed25519 key. The decode has to stay ahead of the tests on raw, which it fills.
  if (line.size() != 56 || !decode_base64(line, raw) || raw.size() != 42 || raw.substr(0, 2) != "Ed") {
    return vs::fail("updater public key does not hold an Ed25519 minisign key line");
  }
  return {};
}

vs::Result<vs::app::AppContext> generate_context(vs::app::AssetTable assets) {
  vs::app::AppContext ctx;
  ctx.info = vs::app::AppInfo{kProductName, kAppVersion, kAppIdentifier};
  ctx.names = vs::app::ProductNames{kPageScheme, kIpcHandler, kPageGlobal, kProgramName};
  ctx.description = "Local-first desktop issue sorvel for Jira, Linear, and local workflows";
  ctx.authors = VS_BUILD_APP_AUTHORS;
  if (!is_semver(ctx.info.version)) return vs::fail("version \"" + ctx.info.version + "\" is not a semantic version");
  if (!is_http_url(kDevServerUrl, "http")) return vs::fail("development server address does not parse");

  vs::app::WindowConfig main;
  main.label = "main";
  main.title = kProductName;
  main.start_page = "index.html";
  main.width = 1000;
  main.height = 900;
  main.min_width = 800;
  main.min_height = 700;
  main.resizable = true;
  // On Linux the window keeps its native title bar: the custom one is drawn only under
  // Windows, so an undecorated window here could be neither moved nor closed.
  main.decorations = true;
  main.visible = true;
  main.focus = true;
  main.background = "#0a0a0a";  // the page's background
  // The window is copied into the list here, so its fields must be set above this line.
  ctx.windows.push_back(main);

  ctx.permissions = permission_set();
  ctx.assets = assets;
  ctx.deep_link_scheme = kDeepLinkScheme;
  ctx.sidecars = {kMcpSidecar};
  ctx.dev_server_url = kDevServerUrl;

  // An empty endpoint is allowed and leaves the endpoint list as it was. Endpoint and key are
  // checked separately, so one being set does not require the other.
  std::string endpoint = endpoints::updater_endpoint();
  if (!endpoint.empty()) {
    if (!is_http_url(endpoint, "https")) return vs::fail("updater endpoint must be an https:// address");
    ctx.updater.endpoints = {endpoint};
  }
  ctx.updater.public_key = VS_BUILD_UPDATER_PUBKEY;
  VS_TRY(check_updater_key(ctx.updater.public_key));
  return ctx;
}

}  // namespace desktop
