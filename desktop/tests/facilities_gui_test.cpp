// Facilities against the real display, session bus and desktop files (run under Xvfb and
// a private D-Bus session).
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "desktop/screenshots.hpp"
#include "desktop/terminal_handoff.hpp"
#include "platform/app/facilities/deep_link_scheme.hpp"
#include "platform/app/facilities/global_shortcut.hpp"
#include "platform/app/facilities/tray.hpp"
#include "platform/app/facilities/window_state.hpp"

namespace {

namespace fs = std::filesystem;

// GLib reads the XDG folders once, so they point at a temporary home before any GLib call.
struct TempHome {
  fs::path root;
  TempHome() {
    // mkdtemp overwrites the six X characters in place, so it needs this writable local string and
    // not a temporary or a literal.
    std::string tmpl = (fs::temp_directory_path() / "vs-facilities-XXXXXX").string();
    root = mkdtemp(tmpl.data());
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CACHE_HOME", (root / "cache").c_str(), 1);
  }
  ~TempHome() { fs::remove_all(root); }
};
// Being at namespace scope, it is built during start-up, before a test body can call GLib, and
// removed after the last test. The tests share this one folder tree, so each has to use file names
// of its own.
TempHome g_home;

// A file that cannot be opened reads as an empty string, so the caller's comparison fails instead
// of this helper.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs the main loop until `done` or the timeout.
template <class Pred>
bool spin_until(Pred done, std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
  // The steady clock keeps the deadline right even if the wall clock is changed during the wait.
  auto end = std::chrono::steady_clock::now() + timeout;
  // The condition is tested before the loop runs, so one that already holds returns at once
  // without handling events.
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // FALSE means do not block: this handles what is pending and comes back. A blocking call could
    // sleep past the deadline when no event arrives.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    // Ten milliseconds between rounds keeps the wait from using a whole core.
    g_usleep(10'000);
  }
  return true;
}

// Handles events for a fixed time, for cases where there is no condition to wait for. The extra
// second on the timeout lets the predicate end the wait: for 200 ms the predicate turns true at
// 200 ms and the timeout would come only at 1200 ms.
void spin_for(std::chrono::milliseconds d) {
  auto end = std::chrono::steady_clock::now() + d;
  spin_until([&] { return std::chrono::steady_clock::now() > end; }, d + std::chrono::seconds(1));
}

class Gui : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite. gtk_init_check reports a missing display as
  // FALSE, where gtk_init would end the program.
  static void SetUpTestSuite() { ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display"; }
};

// A window of two colours, shown and painted.
GtkWidget* painted_window(const std::string& title, bool* drawn) {
  // The caller owns the window and destroys it. `drawn` must stay valid until then, since each
  // repaint writes to it.
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), 200, 120);
  // A corner other tests' windows (placed at the origin or centred) rarely cover: the
  // capture reads what the screen shows.
  gtk_window_move(GTK_WINDOW(window), 1060, 660);
  GtkWidget* area = gtk_drawing_area_new();
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK needs. That
  // works only without captures, so the flag travels as the signal's user data.
  g_signal_connect(area, "draw", G_CALLBACK(+[](GtkWidget* w, cairo_t* cr, gpointer flag) -> gboolean {
                     int width = gtk_widget_get_allocated_width(w);
                     int height = gtk_widget_get_allocated_height(w);
                     cairo_set_source_rgb(cr, 1, 0, 0);
                     // Red fills the left half and blue the right. At 200 by 120 that is 100 by
                     // 120 for each, which the pixel count in the capture test relies on.
                     cairo_rectangle(cr, 0, 0, width / 2.0, height);
                     cairo_fill(cr);
                     cairo_set_source_rgb(cr, 0, 0, 1);
                     cairo_rectangle(cr, width / 2.0, 0, width / 2.0, height);
                     cairo_fill(cr);
                     *static_cast<bool*>(flag) = true;
                     // TRUE stops further draw handlers, so nothing paints over the two colours.
                     return TRUE;
                   }),
                   drawn);
  gtk_container_add(GTK_CONTAINER(window), area);
  gtk_widget_show_all(window);
  return window;
}

TEST_F(Gui, CapturedPngOfARealWindowIsNotBlank) {
  // The process id keeps this title apart from windows that other runs of the test have open on
  // the same display.
  std::string title = "Capture Target " + std::to_string(getpid());
  bool drawn = false;
  GtkWidget* window = painted_window(title, &drawn);
  ASSERT_TRUE(spin_until([&] { return drawn; }));
  // The GdkWindow exists only once the widget is realized, which the wait for the first draw has
  // made sure of.
  gdk_window_raise(gtk_widget_get_window(window));
  // The draw handler having run does not mean the screen shows the result yet. The pause lets the
  // raise and the repaint take effect, and the sync after it waits until the X server has handled
  // the requests sent so far.
  spin_for(std::chrono::milliseconds(200));
  gdk_display_sync(gdk_display_get_default());

  // The listing names the owner, which is how another instance's window is told apart.
  auto listed = vs::app::capture::list_windows();
  ASSERT_TRUE(listed) << listed.error().message;
  auto ours = std::find_if(listed->begin(), listed->end(), [&](const auto& w) { return w.title == title; });
  ASSERT_NE(ours, listed->end());
  EXPECT_EQ(ours->pid, static_cast<std::uint32_t>(getpid()));

  // Nothing has made this folder yet, so the capture has to create it.
  fs::path out = g_home.root / "shots";
  setenv("VORN_MARKETING_OUT_DIR", out.c_str(), 1);
  setenv("VORN_APP_WINDOW_TITLE", title.c_str(), 1);
  // The blanks around the name are trimmed: " shot.png " is written as shots/shot.png.
  auto written = marketing_capture::capture_window_png_sync(" shot.png ");
  ASSERT_TRUE(written) << written.error().message;
  EXPECT_EQ(*written, (out / "shot.png").string());

  GError* error = nullptr;
  GdkPixbuf* png = gdk_pixbuf_new_from_file(written->c_str(), &error);
  ASSERT_NE(png, nullptr) << (error ? error->message : "");
  // The pixel walk below steps four bytes at a time, so it holds only for an image with an alpha
  // channel.
  EXPECT_EQ(gdk_pixbuf_get_n_channels(png), 4);
  EXPECT_GE(gdk_pixbuf_get_width(png), 150);
  int red = 0, blue = 0;
  const guchar* px = gdk_pixbuf_get_pixels(png);
  // Rows may be padded, so a row starts at y * stride, which can be more than y * width * 4.
  int stride = gdk_pixbuf_get_rowstride(png);
  for (int y = 0; y < gdk_pixbuf_get_height(png); ++y) {
    for (int x = 0; x < gdk_pixbuf_get_width(png); ++x) {
      const guchar* p = px + y * stride + x * 4;
      // The margins of about 50 allow for small colour differences while still refusing grey,
      // black, white or mixed pixels.
      if (p[0] > 200 && p[1] < 50 && p[2] < 50) ++red;
      if (p[0] < 50 && p[1] < 50 && p[2] > 200) ++blue;
    }
  }
  // Each colour should cover about half the image; a quarter leaves room for a border or a partly
  // covered corner. At 200 by 120 the area is 24000, so each needs more than 6000 pixels where a
  // full half has 12000. A blank or one-coloured image fails at least one of the two.
  int area = gdk_pixbuf_get_width(png) * gdk_pixbuf_get_height(png);
  EXPECT_GT(red, area / 4);
  EXPECT_GT(blue, area / 4);
  g_object_unref(png);

  // The wanted title is read from the environment at each capture, so changing the variable is
  // enough to make the next one fail. The message must quote the text that was looked for.
  setenv("VORN_APP_WINDOW_TITLE", "No Such Window Anywhere", 1);
  auto none = marketing_capture::capture_window_png_sync("x.png");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, "No desktop window title containing 'No Such Window Anywhere'");
  unsetenv("VORN_APP_WINDOW_TITLE");
  unsetenv("VORN_MARKETING_OUT_DIR");
  gtk_widget_destroy(window);
}

TEST(DeepLinkScheme, RegisteredAsTheDefaultHandlerThroughGio) {
  // GIO loads only entries whose program exists: a real one, in a folder with a space.
  fs::path exe = g_home.root / "Vorn Sorvel" / "vorn-sorvel";
  fs::create_directories(exe.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before its mode is changed.
  std::ofstream(exe) << "#!/bin/sh\n";
  // owner_all includes the execute bit; without it GIO would not count the file as a program.
  fs::permissions(exe, fs::perms::owner_all);
  auto reg = vs::app::register_url_scheme("vornsorvel", "com.vornsorvel.app", "Vorn Sorvel", exe);
  ASSERT_TRUE(reg) << reg.error().message;
  // The folder follows XDG_DATA_HOME, and the file name is the application id with
  // "-handler.desktop" added.
  EXPECT_EQ(reg->desktop_file, g_home.root / "data" / "applications" / "com.vornsorvel.app-handler.desktop");
  std::string entry = read_file(reg->desktop_file);
  // The program path is quoted because of its space, while %u stays outside the quotes so that it
  // is replaced by the URL as an argument of its own.
  EXPECT_NE(entry.find("Exec=\"" + exe.string() + "\" %u"), std::string::npos) << entry;
  EXPECT_NE(entry.find("MimeType=x-scheme-handler/vornsorvel;"), std::string::npos) << entry;

  // The default handler is recorded in the user's mimeapps.list, under the config folder and not
  // beside the desktop file.
  std::string mimeapps = read_file(g_home.root / "config" / "mimeapps.list");
  EXPECT_NE(mimeapps.find("x-scheme-handler/vornsorvel=com.vornsorvel.app-handler.desktop"), std::string::npos)
      << mimeapps;

  // A second registration rewrites the same entry and keeps one association.
  ASSERT_TRUE(vs::app::register_url_scheme("vornsorvel", "com.vornsorvel.app", "Vorn Sorvel", exe));
  // This asks GIO itself, so it shows that the entry and the association work together, not just
  // that the files hold the right text. The caller owns the returned object and has to release it.
  GAppInfo* handler = g_app_info_get_default_for_uri_scheme("vornsorvel");
  ASSERT_NE(handler, nullptr);
  EXPECT_STREQ(g_app_info_get_id(handler), "com.vornsorvel.app-handler.desktop");
  g_object_unref(handler);

  // A scheme with a space and a program path that is not absolute are both refused.
  EXPECT_FALSE(vs::app::register_url_scheme("vorn sorvel", "com.vornsorvel.app", "x", exe));
  EXPECT_FALSE(vs::app::register_url_scheme("vornsorvel", "com.vornsorvel.app", "x", "relative/path"));
}

TEST(TerminalHandoff, LinkReachesTheDesktopsHandlerForVornterm) {
  // A stand-in terminal program registered for "vornterm" that writes down what it got.
  fs::path got = g_home.root / "vornterm-got.txt";
  fs::path exe = g_home.root / "fake-vornterm";
  // The script writes to a .tmp file and then renames it. A rename on one file system is atomic,
  // so the polling below can never read a half-written file.
  std::ofstream(exe) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << got.string() << ".tmp' && mv '" << got.string()
                     << ".tmp' '" << got.string() << "'\n";
  fs::permissions(exe, fs::perms::owner_all);
  ASSERT_TRUE(vs::app::register_url_scheme("vornterm", "com.example.vornterm", "Vornterm", exe));

  // The text holds a space, "&" and "=", which would break the query apart if left as they are.
  // They come out as "+", "%26" and "%3D".
  std::string url = terminal_handoff::build_vornterm_url("ai-note", "a b&c=d", "ABC-1");
  ASSERT_TRUE(terminal_handoff::open_with_default_handler(url));
  // The handler is a separate process, so its file is polled for, with a limit. If the time runs
  // out, read_file gives an empty string and the comparison fails.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(got) && std::chrono::steady_clock::now() < end) g_usleep(20'000);
  EXPECT_EQ(read_file(got), "vornterm://ai-note?text=a+b%26c%3Dd&label=ABC-1");

  // Without a handler for the scheme the hand-off fails with GIO's text.
  auto none = terminal_handoff::open_with_default_handler("vornnothing://x");
  ASSERT_FALSE(none);
  EXPECT_FALSE(none.error().message.empty());
}

TEST(DeepLinkScheme, ExecArgumentsAreQuotedAsDesktopEntriesNeed) {
  EXPECT_EQ(vs::app::desktop_exec_argument("/usr/bin/vorn-sorvel"), "/usr/bin/vorn-sorvel");
  // A space puts the whole argument in double quotes; a path without special characters, as above,
  // stays bare.
  EXPECT_EQ(vs::app::desktop_exec_argument("/a b/c"), "\"/a b/c\"");
  // Without the C++ escapes the input is /a$b"c`d\e. The dollar sign, double quote, backtick and
  // backslash each gain a backslash inside the quotes.
  EXPECT_EQ(vs::app::desktop_exec_argument("/a$b\"c`d\\e"), "\"/a\\$b\\\"c\\`d\\\\e\"");
  // "%" starts a field code such as %u in an Exec line, so a literal one is doubled. By itself it
  // does not call for quotes.
  EXPECT_EQ(vs::app::desktop_exec_argument("/100%/x"), "/100%%/x");
  // The scheme is matched without regard to case, and the URL is handed on as it was written.
  // "vornsorvelx:y" only shares the prefix, so it is left out, as are options and file paths.
  EXPECT_EQ(vs::app::scheme_urls({"--x", "VornSorvel://open?ticket_id=1", "vornsorvelx:y", "/tmp/a"}, "vornsorvel"),
            std::vector<std::string>{"VornSorvel://open?ticket_id=1"});
}

TEST(GlobalShortcut, AcceleratorsParse) {
  struct Case {
    std::string text;
    bool ok;
    unsigned mods;
    std::string key;
  };
  // Letters come back in lower case, and other keys by their X keysym name: "J" gives "j", "Space"
  // gives "space". In "Control++" the last plus is the key itself, whereas "Ctrl+" has no key and
  // is refused. "KeyQ" is accepted as another spelling of Q.
  const std::vector<Case> cases = {
      {"CommandOrControl+Shift+J", true, vs::app::kShortcutControl | vs::app::kShortcutShift, "j"},
      {"Ctrl+Alt+K", true, vs::app::kShortcutControl | vs::app::kShortcutAlt, "k"},
      {"Super+F12", true, vs::app::kShortcutSuper, "F12"},
      {"Shift+Space", true, vs::app::kShortcutShift, "space"},
      {"Control++", true, vs::app::kShortcutControl, "plus"},
      {"Alt+KeyQ", true, vs::app::kShortcutAlt, "q"},
      {"Hyper+J", false, 0, ""},
      {"Ctrl+", false, 0, ""},
      {"Ctrl+NoSuchKey", false, 0, ""},
      {"", false, 0, ""},
  };
  for (const auto& c : cases) {
    auto p = vs::app::parse_shortcut(c.text);
    EXPECT_EQ(bool(p), c.ok) << c.text;
    // A wrong refusal has already been reported above; this keeps the test from reading a result
    // that holds no value.
    if (p && c.ok) {
      EXPECT_EQ(p->modifiers, c.mods) << c.text;
      EXPECT_EQ(p->keysym_name, c.key) << c.text;
    }
  }
}

TEST_F(Gui, GlobalShortcutFiresOncePerPress) {
  auto shortcuts = vs::app::GlobalShortcuts::open();
  ASSERT_TRUE(shortcuts) << shortcuts.error().message;
  int presses = 0;
  ASSERT_TRUE((*shortcuts)->add("CommandOrControl+Alt+K", [&] { ++presses; }));
  EXPECT_TRUE((*shortcuts)->contains("CommandOrControl+Alt+K"));

  // Sends a real key press through the X server with xdotool, found on the PATH. It returns false
  // when the program cannot be started or ends with a failure.
  auto press = [] {
    gchar* argv[] = {const_cast<gchar*>("xdotool"), const_cast<gchar*>("key"), const_cast<gchar*>("ctrl+alt+k"),
                     nullptr};
    gint status = 0;
    GError* error = nullptr;
    gboolean ran = g_spawn_sync(nullptr, argv, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, nullptr,
                                &status, &error);
    if (error != nullptr) g_error_free(error);
    return ran && status == 0;
  };
  // Other tests may type on the same display at the same time, which can spoil one
  // key sequence; a lost press is tried again, an extra one would show in the count.
  auto press_once = [&] {
    // The count is compared with its value before the first attempt. With one press counted so
    // far, exactly two must follow: three would mean the callback fired twice.
    int before = presses;
    for (int attempt = 0; attempt < 4; ++attempt) {
      // A failing xdotool is not tried again, since only a lost key press is worth repeating.
      if (!press()) return false;
      if (spin_until([&] { return presses > before; }, std::chrono::seconds(2))) return presses == before + 1;
    }
    return false;
  };
  ASSERT_TRUE(press_once());
  ASSERT_TRUE(press_once());
  EXPECT_EQ(presses, 2);

  ASSERT_TRUE((*shortcuts)->remove("CommandOrControl+Alt+K"));
  EXPECT_FALSE((*shortcuts)->contains("CommandOrControl+Alt+K"));
  ASSERT_TRUE(press());
  // That nothing happens cannot be waited for, so a late callback gets 300 ms to show itself
  // before the count is checked.
  spin_for(std::chrono::milliseconds(300));
  EXPECT_EQ(presses, 2);
}

TEST_F(Gui, TrayMenuChoicesBecomeEvents) {
  std::vector<std::pair<std::string, std::string>> events;
  // The fill colour is read as red, green, blue and alpha, one byte each, so this icon is fully
  // opaque.
  GdkPixbuf* icon = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, 32, 32);
  gdk_pixbuf_fill(icon, 0x3366ccff);
  {
    // The tray lives in an inner scope, so it is gone before the icon is released and before the
    // final event count. Its icon callback hands out the same pointer each time without adding a
    // reference.
    vs::app::TrayIcons tray([&](const std::string& e, const vs::json::Value& p) { events.emplace_back(e, vs::json::dump(p)); },
                            [icon] { return icon; }, "com.vornsorvel.test");
    ASSERT_EQ(tray.unavailable(), "");
    ASSERT_TRUE(tray.create("main-tray", "Vorn Sorvel", true,
                            {{"show", "Show Vorn Sorvel", true}, {"quit", "Quit Vorn Sorvel", true}, {"off", "Off", false}}));
    // The icon is written out as a file, in a cache folder named after the application id.
    EXPECT_TRUE(fs::exists(g_home.root / "cache" / "com.vornsorvel.test" / "tray" / "icon.png"));
    EXPECT_TRUE(tray.exists("main-tray"));
    // activate stands in for a click on the menu item and reports whether an enabled item with
    // that id was found.
    EXPECT_TRUE(tray.activate("main-tray", "quit"));
    EXPECT_FALSE(tray.activate("main-tray", "off"));  // disabled items do nothing
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "tray://menu-click");
    EXPECT_EQ(events[0].second, R"({"id":"quit"})");

    ASSERT_TRUE(tray.set_menu("main-tray", {{"again", "Again", true}}));
    // set_menu replaces the whole menu, so an id from the old one no longer works.
    EXPECT_FALSE(tray.activate("main-tray", "quit"));
    EXPECT_TRUE(tray.activate("main-tray", "again"));
    EXPECT_TRUE(tray.set_tooltip("main-tray", std::nullopt));
    EXPECT_TRUE(tray.set_visible("main-tray", false));
    // Calls for a tray id that was never created report false.
    EXPECT_FALSE(tray.set_title("other", "x"));
    // Creating the same id again replaces the icon.
    ASSERT_TRUE(tray.create("main-tray", std::nullopt, false, {}));
    EXPECT_TRUE(tray.remove("main-tray"));
    EXPECT_FALSE(tray.exists("main-tray"));
  }
  // Just the "quit" and "again" clicks made events. The disabled item, the replaced one, and
  // hiding, recreating or removing the icon added none.
  EXPECT_EQ(events.size(), 2u);
  g_object_unref(icon);
}

TEST(WindowStateFile, ReadsWhatItWritesAndShrugsOffGarbage) {
  vs::app::WindowStates states;
  // The values are matched to fields by position, so adding or moving a field in WindowState
  // shifts them: here 1024 is the width and 20 the y.
  states["main"] = vs::app::WindowState{1024, 768, 10, 20, true, true, false, true, false};
  auto back = vs::app::parse_window_states(vs::app::dump_window_states(states));
  ASSERT_EQ(back.count("main"), 1u);
  EXPECT_EQ(back["main"].width, 1024);
  EXPECT_EQ(back["main"].y, 20);
  EXPECT_TRUE(back["main"].maximized);
  EXPECT_FALSE(back["main"].visible);
  // Text that is not JSON gives an empty map instead of an error.
  EXPECT_TRUE(vs::app::parse_window_states("{not json").empty());
  // A bad field falls back to its default without costing the window its entry: "wide" is not a
  // number, 1e12 does not fit an int, and 1 is not a boolean. With no x and y given, has_position
  // stays false.
  auto odd = vs::app::parse_window_states(R"({"main":{"width":"wide","height":1e12,"maximized":1},"x":3})");
  ASSERT_EQ(odd.count("main"), 1u);
  EXPECT_EQ(odd["main"].width, 0);
  EXPECT_EQ(odd["main"].height, 0);
  EXPECT_FALSE(odd["main"].maximized);
  EXPECT_FALSE(odd["main"].has_position);

  // The "state" folder does not exist yet, so saving has to create it.
  fs::path file = g_home.root / "state" / ".window-state.json";
  ASSERT_TRUE(vs::app::save_window_states(file, states));
  EXPECT_EQ(vs::app::load_window_states(file).count("main"), 1u);
  // A missing file, as on a first start, counts as no saved states.
  EXPECT_TRUE(vs::app::load_window_states(g_home.root / "missing.json").empty());
}

TEST_F(Gui, WindowStateIsAppliedAndFollowed) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  vs::app::WindowStateTracker tracker(GTK_WINDOW(window));
  vs::app::WindowState saved{640, 480, 100, 120, true, false, false, true, false};
  // The state is applied before the window is shown, so that it opens at the saved size.
  tracker.apply(saved);
  gtk_widget_show(window);
  EXPECT_TRUE(gtk_widget_get_visible(window));  // a state saved hidden never hides the window
  // The window's real size arrives through events, so the tracker can report it only after the
  // main loop has run.
  ASSERT_TRUE(spin_until([&] {
    auto s = tracker.current();
    return s.width == 640 && s.height == 480;
  }));
  // Resizing from outside the tracker shows that it follows later changes and does not just repeat
  // what was applied.
  gtk_window_resize(GTK_WINDOW(window), 700, 500);
  EXPECT_TRUE(spin_until([&] { return tracker.current().width == 700; }));
  // The window goes before the tracker, whose destructor runs at the end of the test and so has to
  // cope with a destroyed window.
  gtk_widget_destroy(window);
}

}  // namespace
