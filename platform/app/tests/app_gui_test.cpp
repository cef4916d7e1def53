// The framework's life cycle on a real display: facility order, setup, run events, exit
// codes and the close path. (Page and IPC behaviour is covered by the e2e tests.)
#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <csignal>
#include <deque>
#include <string>
#include <vector>

#include "platform/app/app.hpp"

using namespace vs::app;

namespace {

std::vector<std::string> life_log;

class Recorder final : public Facility {
 public:
  explicit Recorder(std::string name) : name_(std::move(name)) {}
  std::string_view name() const override { return name_; }
  vs::Status install(App&) override {
    life_log.push_back("install " + name_);
    return {};
  }
  void windows_created(App& app) override {
    life_log.push_back("windows " + name_ + (app.gtk_window("main") != nullptr ? " main" : " none"));
  }
  void exit(App&) override { life_log.push_back("exit " + name_); }

 private:
  std::string name_;
};

AppContext context() {
  AppContext ctx;
  ctx.info = AppInfo{"Vorn Sorvel", "0.12.2", "com.vornsorvel.apptest"};
  ctx.names = ProductNames{"vornsorvel-app", "vornIpc", "__VORN_SORVEL__", "vorn-sorvel"};
  WindowConfig main;
  main.label = "main";
  main.title = "Vorn Sorvel";
  main.visible = false;  // nothing to see; the life cycle is what counts
  ctx.windows.push_back(main);
  return ctx;
}

RunEventCallback recording_callback() {
  return [](const AppHandle&, const RunEvent& e) {
    switch (e.kind) {
      case RunEventKind::ready: life_log.push_back("ready"); break;
      case RunEventKind::exit_requested: life_log.push_back("exit_requested " + std::to_string(e.code)); break;
      case RunEventKind::exit: life_log.push_back("exit " + std::to_string(e.code)); break;
    }
  };
}

// Ends the program with `code` after `ms`, from the main loop.
void exit_after(App* app, guint ms, int code) {
  struct Exit {
    App* app;
    int code;
  };
  g_timeout_add_full(G_PRIORITY_DEFAULT, ms, +[](gpointer d) -> gboolean {
    auto* e = static_cast<Exit*>(d);
    e->app->handle().exit(e->code);
    return G_SOURCE_REMOVE;
  }, new Exit{app, code}, +[](gpointer d) { delete static_cast<Exit*>(d); });
}

}  // namespace

TEST(AppLifeCycle, FacilitiesInSlotOrderSetupThenExitWithTheRequestedCode) {
  life_log.clear();
  AppBuilder builder;
  // Given out of order; installed in slot order.
  builder.facility(Slot::global_shortcuts, std::make_unique<Recorder>("shortcuts"));
  builder.facility(Slot::single_instance, std::make_unique<Recorder>("single"));
  builder.facility(Slot::shell, std::make_unique<Recorder>("shell"));
  builder.setup([](App& app) -> vs::Status {
    life_log.push_back("setup");
    app.handle().exit(7);
    return {};
  });
  auto app = builder.build(context());
  ASSERT_TRUE(app.has_value()) << app.error().message;
  EXPECT_EQ((*app)->run(recording_callback()), 7);
  EXPECT_EQ(life_log, (std::vector<std::string>{"install single", "install shell", "install shortcuts",
                                             "windows single main", "windows shell main", "windows shortcuts main",
                                             "setup", "ready", "exit_requested 7", "exit 7", "exit shortcuts",
                                             "exit shell", "exit single"}));
}

TEST(AppLifeCycle, FailingSetupEndsWith101WithoutReady) {
  life_log.clear();
  AppBuilder builder;
  builder.setup([](App&) -> vs::Status { return vs::fail("disk full"); });
  auto app = builder.build(context());
  ASSERT_TRUE(app.has_value());
  testing::internal::CaptureStderr();
  int code = (*app)->run(recording_callback());
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(code, 101);
  EXPECT_NE(err.find("Failed to setup app: disk full"), std::string::npos) << err;
  EXPECT_EQ(life_log, (std::vector<std::string>{"exit 101"}));
}

TEST(AppLifeCycle, ClosingTheLastWindowWithoutAHandlerExitsWithZero) {
  life_log.clear();
  AppBuilder builder;
  builder.setup([](App& app) -> vs::Status {
    app.handle().post_main([&app] { app.close_window("main"); });
    return {};
  });
  auto app = builder.build(context());
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ((*app)->run(recording_callback()), 0);
  EXPECT_EQ(life_log, (std::vector<std::string>{"ready", "exit_requested 0", "exit 0"}));
}

TEST(AppLifeCycle, CloseInterceptionKeepsTheWindowAndTheLoop) {
  life_log.clear();
  AppBuilder builder;
  builder.setup([](App& app) -> vs::Status {
    app.set_close_interception("main", true);
    app.handle().listen("window://close-requested", [&app](const std::string& event, const vs::json::Value& p) {
      life_log.push_back(event + " " + p.value("label", ""));
      app.handle().exit(3);
    });
    app.handle().post_main([&app] { app.close_window("main"); });
    return {};
  });
  auto app = builder.build(context());
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ((*app)->run(recording_callback()), 3);
  EXPECT_EQ(life_log, (std::vector<std::string>{"ready", "window://close-requested main", "exit_requested 3", "exit 3"}));
}

TEST(AppLifeCycle, SigtermTakesTheExitPath) {
  life_log.clear();
  AppBuilder builder;
  builder.facility(Slot::window_state, std::make_unique<Recorder>("state"));
  builder.setup([](App&) -> vs::Status {
    std::raise(SIGTERM);  // handled by the loop, not the default action
    return {};
  });
  auto app = builder.build(context());
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ((*app)->run(recording_callback()), 128 + SIGTERM);
  EXPECT_EQ(life_log, (std::vector<std::string>{"install state", "windows state main", "ready", "exit_requested 143",
                                             "exit 143", "exit state"}));
}

TEST(AppLifeCycle, BuildRefusesBadContexts) {
  AppContext no_window = context();
  no_window.windows.clear();
  EXPECT_FALSE(AppBuilder().build(no_window).has_value());
  AppContext twins = context();
  twins.windows.push_back(twins.windows.front());
  auto r = AppBuilder().build(twins);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("share the label"), std::string::npos);
  AppContext bad_id = context();
  bad_id.info.identifier = "not an id";
  EXPECT_FALSE(AppBuilder().build(bad_id).has_value());
}

// The window waits for its page: hidden while the page loads, shown once the load has
// ended (here it fails: the test program serves no pages), so it never appears blank.
TEST(AppWindow, AShownWindowAppearsOnceItsPageHasLoaded) {
  struct Seen {
    bool visible_at_setup = true;
    int maps = 0;
    bool loading_at_map = true;
  };
  static Seen seen;
  seen = Seen{};
  AppContext ctx = context();
  ctx.windows.front().visible = true;
  AppBuilder builder;
  builder.setup([](App& app) -> vs::Status {
    GtkWindow* window = app.gtk_window("main");
    seen.visible_at_setup = gtk_widget_get_visible(GTK_WIDGET(window)) != 0;
    g_signal_connect(window, "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                       auto* a = static_cast<App*>(data);
                       ++seen.maps;
                       seen.loading_at_map = webkit_web_view_is_loading(a->web_view("main")) != 0;
                       // A little longer, so a second show would be seen.
                       exit_after(a, 300, 0);
                     }),
                     &app);
    exit_after(&app, 20000, 9);  // never shown
    return {};
  });
  auto app = builder.build(ctx);
  ASSERT_TRUE(app.has_value()) << app.error().message;
  EXPECT_EQ((*app)->run(recording_callback()), 0);
  EXPECT_FALSE(seen.visible_at_setup);
  EXPECT_EQ(seen.maps, 1);
  EXPECT_FALSE(seen.loading_at_map);
}

// Asked for before the page is ready (a second launch, the tray), the window comes at
// once and the deferred show does not show it again after the page hid it.
TEST(AppWindow, AnExplicitShowBeforeTheLoadEndsIsNotUndone) {
  static bool visible_after_show = false;
  static bool visible_at_end = true;
  visible_after_show = false;
  visible_at_end = true;
  AppContext ctx = context();
  ctx.windows.front().visible = true;
  AppBuilder builder;
  builder.setup([](App& app) -> vs::Status {
    app.show_window("main");
    GtkWindow* window = app.gtk_window("main");
    visible_after_show = gtk_widget_get_visible(GTK_WIDGET(window)) != 0;
    gtk_widget_hide(GTK_WIDGET(window));
    g_signal_connect(app.web_view("main"), "load-changed",
                     G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event != WEBKIT_LOAD_FINISHED) return;
                       g_timeout_add(300, +[](gpointer d) -> gboolean {
                         auto* a = static_cast<App*>(d);
                         visible_at_end = gtk_widget_get_visible(GTK_WIDGET(a->gtk_window("main"))) != 0;
                         a->handle().exit(0);
                         return G_SOURCE_REMOVE;
                       }, data);
                     }),
                     &app);
    return {};
  });
  auto app = builder.build(ctx);
  ASSERT_TRUE(app.has_value()) << app.error().message;
  EXPECT_EQ((*app)->run(recording_callback()), 0);
  EXPECT_TRUE(visible_after_show);
  EXPECT_FALSE(visible_at_end);
}

namespace {

// Pages served from the program's scheme, compressed the way the build step does it.
struct Pages {
  std::deque<std::vector<unsigned char>> blobs;
  std::vector<EmbeddedAsset> entries;

  void add(const char* path, const std::string& raw) {
    std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(raw.size()) + 16);
    size_t size = out.size();
    EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, raw.size(),
                                      reinterpret_cast<const uint8_t*>(raw.data()), &size, out.data()));
    out.resize(size);
    blobs.push_back(std::move(out));
    entries.push_back(EmbeddedAsset{path, blobs.back().data(), blobs.back().size(), raw.size()});
  }
  AssetTable table() const { return AssetTable(entries.data(), entries.size()); }
};

using Ms = std::chrono::duration<double, std::milli>;

}  // namespace

// The window waits for the page to say its first screen is built, which a real page does
// after its load has ended (the first render comes after the script has run) and once
// that screen's frame is painted: the page is drawn while its window is still hidden, so
// the window's first frame is that screen, not a blank view. A page that loads and never
// says so still gets its window once a grace has passed.
TEST(AppWindow, AShownWindowWaitsForThePageToReportItsFirstScreen) {
  struct Case {
    const char* name;
    const char* script;   // the page's own script, run after its load
    double earliest_ms;   // the map, counted from the load's end
    double latest_ms;
  };
  const Case cases[] = {
      {"reports its first screen later",
       "addEventListener('load', () => setTimeout(() => window.__VORN_SORVEL__.invoke('window|page_ready'), 600));",
       500, 1400},
      // Frame callbacks run only in a view WebKit draws: the page paints before its window is shown.
      {"reports from its first frame",
       "addEventListener('load', () => requestAnimationFrame(() => window.__VORN_SORVEL__.invoke('window|page_ready')));",
       0, 1400},
      {"never reports", "", 1400, 2900},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    struct Seen {
      std::chrono::steady_clock::time_point loaded{};
      bool load_seen = false;
      int maps = 0;
      double map_after_load_ms = -1;
    };
    static Seen seen;
    seen = Seen{};
    Pages pages;
    pages.add("/index.html",
              "<!doctype html><html><head><script src=\"/assets/page.js\"></script></head>"
              "<body><p>first screen</p></body></html>");
    pages.add("/assets/page.js", c.script);
    AppContext ctx = context();
    ctx.windows.front().visible = true;
    ctx.assets = pages.table();
    ctx.permissions = PermissionSet({"window|page_ready"}, {});
    AppBuilder builder;
    builder.setup([](App& app) -> vs::Status {
      g_signal_connect(app.web_view("main"), "load-changed",
                       G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                         if (event != WEBKIT_LOAD_FINISHED || seen.load_seen) return;
                         seen.load_seen = true;
                         seen.loaded = std::chrono::steady_clock::now();
                       }),
                       nullptr);
      g_signal_connect(app.gtk_window("main"), "map", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                         if (++seen.maps == 1 && seen.load_seen) {
                           seen.map_after_load_ms = Ms(std::chrono::steady_clock::now() - seen.loaded).count();
                         }
                         // A little longer, so a second show would be seen.
                         exit_after(static_cast<App*>(data), 300, 0);
                       }),
                       &app);
      exit_after(&app, 20000, 9);  // never shown
      return {};
    });
    auto app = builder.build(ctx);
    ASSERT_TRUE(app.has_value()) << app.error().message;
    EXPECT_EQ((*app)->run(recording_callback()), 0);
    EXPECT_EQ(seen.maps, 1);
    EXPECT_TRUE(seen.load_seen);
    EXPECT_GE(seen.map_after_load_ms, c.earliest_ms);
    EXPECT_LE(seen.map_after_load_ms, c.latest_ms);
  }
}
