#pragma once
// Our desktop application framework on GTK 3 + WebKitGTK 4.1: a builder that takes
// facilities in a fixed order, the configured windows with their web views, the program's
// own URI scheme serving the embedded front end, the IPC bridge (IPC.md), built-in module
// operations checked against the permission set, shared state by type, a setup hook, a
// run-event callback that sees the final exit, and exit with a code.
//
// Threads: everything here runs on the GTK main thread except AppHandle, which any thread
// may use (it posts to the main thread).
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/app/assets.hpp"
#include "platform/app/builtins.hpp"
#include "platform/app/handle.hpp"
#include "platform/app/invocation.hpp"
#include "platform/app/permissions.hpp"
#include "platform/error/error.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _GdkPixbuf GdkPixbuf;

namespace vs::app {

struct WindowConfig {
  std::string label = "main";
  std::string title;
  std::string start_page = "index.html";  // inside the program's own scheme
  int width = 800, height = 600;          // initial inner size, logical pixels
  int min_width = 0, min_height = 0;      // 0: no minimum
  bool resizable = true;
  bool decorations = true;
  bool visible = true;
  bool focus = true;
  // The view's colour before the page paints (a GDK colour, "#0a0a0a"); empty: WebKit's white.
  std::string background{};
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;
  std::string public_key;
};

// Everything the application is built from, fixed at build time.
struct AppContext {
  AppInfo info;
  ProductNames names;
  std::string description;
  std::string authors;
  std::vector<WindowConfig> windows;
  PermissionSet permissions;
  AssetTable assets;
  std::string deep_link_scheme;           // registered by the deep-link facility
  UpdaterConfig updater;                  // read by the updater facility
  std::vector<std::string> sidecars;      // programs shipped beside this one ("bin/vorn-sorvel-mcp")
  std::string dev_server_url;             // development builds only; unused by release builds
};

class App;

// Facility slots, installed in this order whatever order they were given in.
enum class Slot {
  single_instance,
  dialogs,
  shell,
  updater,
  url_opener,
  deep_links,
  kv_store,
  window_state,
  global_shortcuts,
};
inline constexpr std::size_t kSlotCount = 9;
std::string_view slot_name(Slot slot);

class Facility {
 public:
  virtual ~Facility() = default;
  virtual std::string_view name() const = 0;
  // When the application is built, in slot order: add built-in handlers, state, options.
  virtual Status install(App&) { return {}; }
  // Main thread, once the windows exist and before they are shown and setup runs.
  virtual void windows_created(App&) {}
  // Main thread, at the final exit, after the run-event callback.
  virtual void exit(App&) {}
};

enum class RunEventKind { ready, exit_requested, exit };
struct RunEvent {
  RunEventKind kind;
  int code = 0;  // the requested exit code (exit_requested, exit)
};
using RunEventCallback = std::function<void(const AppHandle&, const RunEvent&)>;

// The program's command handler: true when it took the call (and will answer it), false
// when the name is not one of its commands.
using CommandHandler = std::function<bool(Invocation& inv, const AppHandle& app)>;
using SetupHook = std::function<Status(App& app)>;

class AppBuilder {
 public:
  AppBuilder();
  ~AppBuilder();
  AppBuilder(AppBuilder&&) noexcept;
  AppBuilder& operator=(AppBuilder&&) noexcept;

  AppBuilder& facility(Slot slot, std::unique_ptr<Facility> facility);
  AppBuilder& invoke_handler(CommandHandler handler);
  AppBuilder& setup(SetupHook hook);
  // WebDriver automation: allowed only when the program's own flag asked for it.
  AppBuilder& automation(bool enabled);
  // Automation that still takes the application's bus name, so that a test's second
  // launch reaches this copy (test-hook builds only; see desktop/app_setup.cpp).
  AppBuilder& unique_in_automation(bool enabled);
  // Arguments of this launch other than the program's own flags (URLs, for example).
  AppBuilder& launch_args(std::vector<std::string> args);
  // The loop takes SIGINT and SIGTERM over (the exit path) only once the setup hook has
  // returned; until then the program's own handling of them stays. For a setup hook that
  // can block, since the loop's handlers only run when the loop turns again.
  AppBuilder& signals_after_setup(bool enabled);

  Result<std::unique_ptr<App>> build(AppContext context);

 private:
  std::array<std::unique_ptr<Facility>, kSlotCount> facilities_;
  CommandHandler handler_;
  SetupHook setup_;
  bool automation_ = false;
  bool signals_after_setup_ = false;
  bool unique_in_automation_ = false;
  std::vector<std::string> launch_args_;
};

class Window;  // one top-level window with its web view (window.cpp)

class App {
 public:
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Runs the event loop until the exit path ends; returns the exit code.
  int run(RunEventCallback callback);

  AppHandle handle() const { return handle_; }
  const AppContext& context() const { return context_; }
  Builtins& builtins() { return builtins_; }
  bool automation() const { return automation_; }
  const std::vector<std::string>& launch_args() const { return launch_args_; }
  Facility* facility(Slot slot) const { return facilities_[static_cast<std::size_t>(slot)].get(); }

  // Windows by label (nullptr when absent). Main thread only.
  GtkWindow* gtk_window(std::string_view label) const;
  WebKitWebView* web_view(std::string_view label) const;
  // The default window icon (from the embedded icon asset), or nullptr. Owned by the app.
  GdkPixbuf* default_window_icon() const;

  // Starts the exit path with `code` (the first request wins).
  void request_exit(int code);
  // Shows, restores and focuses a window.
  void show_window(std::string_view label);
  // As the window's close button: a close request while interception is on, else closing.
  void close_window(std::string_view label);
  // Hands an address to the system's handler; only http, https, mailto and tel.
  Status open_external(std::string_view uri);
  // A start-up failure the user can act on: the windows stay hidden and a modal error
  // dialog (title: the product name) shows `primary` over `detail`; returns once the user
  // has closed it. Main thread only.
  void run_error_dialog(std::string_view primary, std::string_view detail);

  // The page in `label` has its first screen built: a window waiting for it is shown.
  void page_ready(std::string_view label);

  // While on, the close button of `label` emits "window://close-requested" instead of closing.
  void set_close_interception(std::string_view label, bool enabled);

  // Called once for a second launch while this instance runs (single-instance facility).
  void set_second_launch_handler(std::function<void(std::vector<std::string> args)> handler);

  // Internal: the window layer calls these.
  void handle_ipc_message(Window& window, std::string_view message, Responder::Sink sink);
  void handle_close_request(Window& window);

 private:
  friend class AppBuilder;
  App();
  void on_activate();
  void take_signals();
  void deliver(const std::string& label, const std::string& event, const json::Value& payload);
  void finish_exit();

  struct Native;
  std::unique_ptr<Native> native_;
  AppContext context_;
  std::array<std::unique_ptr<Facility>, kSlotCount> facilities_;
  CommandHandler handler_;
  SetupHook setup_;
  RunEventCallback run_callback_;
  Builtins builtins_;
  AppHandle handle_;
  bool automation_ = false;
  bool signals_after_setup_ = false;
  bool unique_in_automation_ = false;
  std::vector<std::string> launch_args_;
  std::vector<std::unique_ptr<Window>> windows_;
  std::function<void(std::vector<std::string>)> second_launch_;
  bool activated_ = false;
  bool exiting_ = false;
  int exit_code_ = 0;
};

}  // namespace vs::app
