/*
 * Checks the constants the application starts with, without starting it: the identity and main
 * window from generate_context, the operations and link targets that permission_set lets the page
 * use, and the updater keys that check_updater_key accepts. The tests share no state and call
 * these functions directly, so a deliberate change of configuration has to be repeated here.
 */
#include "desktop/app_config.hpp"

#include <gtest/gtest.h>

TEST(AppConfig, IdentityAndMainWindow) {
  auto ctx = desktop::generate_context({});
  ASSERT_TRUE(ctx.has_value()) << ctx.error().message;
  EXPECT_EQ(ctx->info.version, VS_VERSION);
  EXPECT_EQ(ctx->info.identifier, "com.vornsorvel.app");
  EXPECT_EQ(ctx->info.name, "Vorn Sorvel");
  // A failed ASSERT ends the test, so windows[0] below is never read from an empty list.
  ASSERT_EQ(ctx->windows.size(), 1u);
  const auto& w = ctx->windows[0];
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.title, "Vorn Sorvel");
  EXPECT_EQ(std::make_pair(w.width, w.height), std::make_pair(1000, 900));
  EXPECT_EQ(std::make_pair(w.min_width, w.min_height), std::make_pair(800, 700));
  EXPECT_TRUE(w.decorations) << "native title bar on Linux";
  EXPECT_EQ(ctx->deep_link_scheme, "vornsorvel");
  EXPECT_EQ(ctx->sidecars, std::vector<std::string>{"bin/vorn-sorvel-mcp"});
  EXPECT_LE(ctx->updater.endpoints.size(), 1u);
}

TEST(AppConfig, PermissionSetAllowsWhatTheFrontEndUsesOnly) {
  auto p = desktop::permission_set();
  for (const char* op : {"window|show", "window|hide", "window|set_focus", "window|set_size", "window|center",
                         "window|close", "window|set_close_interception", "window|page_ready", "app|version",
                         "event|emit",
                         "dialog|open", "dialog|confirm", "shell|open", "opener|open_url", "updater|check",
                         "global_shortcut|register", "tray|create", "tray|set_menu", "image|from_bytes",
                         "app|default_window_icon", "store|get"}) {
    EXPECT_TRUE(p.allows(op)) << op;
  }
  // Close relatives of allowed operations stay refused: shell|open passes but shell|execute does
  // not, global_shortcut|register passes but global_shortcut|unregister_all does not.
  for (const char* op : {"window|set_position", "window|set_title", "window|unminimize", "window|maximize",
                         "window|set_decorations", "window|create", "shell|execute", "shell|spawn",
                         "global_shortcut|unregister_all", "deep_link|get_current", "window_state|save_window_state",
                         "webview|create_webview", "fs|read_file"}) {
    EXPECT_FALSE(p.allows(op)) << op;
  }
  EXPECT_TRUE(p.url_in_scope("https://example.com"));
  EXPECT_TRUE(p.url_in_scope("tel:+1"));
  EXPECT_FALSE(p.url_in_scope("file:///etc/passwd"));
  EXPECT_FALSE(p.url_in_scope("vornterm://composer"));
}

TEST(AppConfig, UpdaterKeyForm) {
  // A real minisign public key file ("untrusted comment: ..." and the key line), base64.
  const std::string file = "untrusted comment: minisign public key 0123456789ABCDEF\n"
                           "RWQBI0VniavN7zLGyOWQ9J6nldFSYfYr3n2T5gF8mDcbh2Go6cF2Oq9Y\n";
  static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string enc;
  // Packs three bytes into 24 bits and emits four 6-bit characters; a byte past the end counts as
  // zero and its character becomes '='. The 113 bytes here make 37 full groups and one of two
  // bytes, so 38 * 4 = 152 characters.
  for (std::size_t i = 0; i < file.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(file[i]) << 16;
    if (i + 1 < file.size()) n |= static_cast<unsigned char>(file[i + 1]) << 8;
    if (i + 2 < file.size()) n |= static_cast<unsigned char>(file[i + 2]);
    enc += b64[(n >> 18) & 63];
    enc += b64[(n >> 12) & 63];
    enc += i + 1 < file.size() ? b64[(n >> 6) & 63] : '=';
    enc += i + 2 < file.size() ? b64[n & 63] : '=';
  }
  ASSERT_EQ(enc.size(), 152u);
  EXPECT_TRUE(desktop::check_updater_key(enc).has_value()) << desktop::check_updater_key(enc).error().message;
  EXPECT_TRUE(desktop::check_updater_key("").has_value()) << "empty: no updater configured";
  // Still 152 characters, but shifted by one, so the '=' now stands before the last character.
  EXPECT_FALSE(desktop::check_updater_key(enc.substr(1) + "A").has_value());
  // The right length and valid base64, but it decodes to 114 zero bytes instead of two text lines.
  EXPECT_FALSE(desktop::check_updater_key(std::string(152, 'A')).has_value());
  EXPECT_FALSE(desktop::check_updater_key("short").has_value());
}
