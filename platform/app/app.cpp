/*
 * Assembles a GTK application whose windows show a WebKit page served from embedded assets, and
 * runs it until exit. AppBuilder::build checks the configuration, creates the App and installs its
 * facilities; App::run then enters the GLib loop, and the first activation creates the web
 * context, the windows and the setup state. Page messages arrive in handle_ipc_message and are
 * answered through a Responder, while events travel back to pages through deliver. Ending normally
 * goes through request_exit and, after a short delay, finish_exit. The flags activated_ and
 * exiting_ make startup and shutdown happen once.
 */
#include "platform/app/app.hpp"
#include "platform/app/log_prefix.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <utility>

#include "platform/app/builtin_ops.hpp"
#include "platform/app/glib_ptr.hpp"
#include "platform/app/main_loop.hpp"
#include "platform/app/url_policy.hpp"
#include "platform/app/window.hpp"
#include "platform/log/log.hpp"
#include "platform/paths/runtime_profile.hpp"

namespace vs::app {

namespace {

constexpr guint kExitGraceMs = 150;

// The order must follow the Slot values, because slot_name indexes this array with them. A
// misplaced entry would put the wrong name in a facility's failure message.
constexpr std::array<std::string_view, kSlotCount> kSlotNames{
    "single instance", "dialogs",         "shell",        "updater",          "URL opener",
    "deep links",      "key-value store", "window state", "global shortcuts",
};

// The request's bytes live in a heap string until GLib lets go of them.
void free_string(gpointer data) { delete static_cast<std::string*>(data); }

// Answers one request for the page scheme; user is the App registered with the scheme in
// on_activate. A missing path is served as "/", and an asset that cannot be served finishes the
// request with a not-found error.
void on_app_scheme(WebKitURISchemeRequest* request, gpointer user) {
  auto* app = static_cast<App*>(user);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto served = serve_asset(app->context().assets, path != nullptr ? path : "/");
  if (!served) {
    GErrorPtr error(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, served.error().message.c_str()));
    webkit_uri_scheme_request_finish_error(request, error.get());
    return;
  }
  // WebKit may read the stream after this function has returned, so the bytes cannot stay in a
  // local. The GBytes owns the string through free_string; the smart pointers below drop only this
  // function's own references.
  auto* body = new std::string(std::move(served->bytes));
  GBytesPtr bytes(g_bytes_new_with_free_func(body->data(), body->size(), free_string, body));
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(bytes.get()));
  GObjectPtr<WebKitURISchemeResponse> owned_response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(bytes.get()))));
  WebKitURISchemeResponse* response = owned_response.get();
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  webkit_uri_scheme_response_set_content_type(response, served->mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The policy travels with each asset served. nosniff holds the browser to the declared type, and
  // no-cache makes it revalidate before reusing a stored copy.
  soup_message_headers_append(headers, "Content-Security-Policy",
                              content_security_policy(app->context().names.page_scheme).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-cache");
  soup_message_headers_append(headers, "Content-Type", served->mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// The first matching path in table order decides, for example "/assets/icon-128.png". If that
// asset cannot be unpacked or decoded the result is null and no later one is tried. The caller
// owns the returned reference.
GdkPixbuf* load_icon(AssetTable assets) {
  for (const auto& asset : assets) {
    std::string_view path = asset.path;
    if (!path.starts_with("/assets/icon") || !path.ends_with(".png")) continue;
    auto bytes = decompress_asset(asset);
    if (!bytes) return nullptr;
    GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
    GdkPixbuf* pixbuf = nullptr;
    if (loader != nullptr &&
        gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes->data()), bytes->size(), nullptr) &&
        gdk_pixbuf_loader_close(loader.get(), nullptr)) {
      pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
      // The loader owns the pixbuf it returns, so without this extra reference the image would go
      // away with the loader at the end of the block.
      if (pixbuf != nullptr) g_object_ref(pixbuf);
    }
    return pixbuf;
  }
  return nullptr;
}

}  // namespace

// The index is not checked, so slot must be below kSlotCount.
std::string_view slot_name(Slot slot) { return kSlotNames[static_cast<std::size_t>(slot)]; }

struct App::Native {
  // Declared first so it goes last: the runtime's threads may still hold the application.
  std::shared_ptr<rt::Runtime> runtime;
  GObjectPtr<GtkApplication> gtk_app;
  GObjectPtr<WebKitWebContext> web_context;
  GObjectPtr<GdkPixbuf> default_icon;
  // Zero means that no signal source is installed; run tests for it before removing one.
  guint on_int = 0;
  guint on_term = 0;
};

// ---- builder ----

AppBuilder::AppBuilder() = default;
AppBuilder::~AppBuilder() = default;
AppBuilder::AppBuilder(AppBuilder&&) noexcept = default;
AppBuilder& AppBuilder::operator=(AppBuilder&&) noexcept = default;

// Giving a slot twice replaces the earlier facility. build installs in slot order, whatever the
// order of these calls.
AppBuilder& AppBuilder::facility(Slot slot, std::unique_ptr<Facility> facility) {
  facilities_[static_cast<std::size_t>(slot)] = std::move(facility);
  return *this;
}
AppBuilder& AppBuilder::invoke_handler(CommandHandler handler) {
  handler_ = std::move(handler);
  return *this;
}
AppBuilder& AppBuilder::setup(SetupHook hook) {
  setup_ = std::move(hook);
  return *this;
}
// Lets WebDriver sessions drive the program and, unless unique_in_automation is also set, allows
// several copies at once.
AppBuilder& AppBuilder::automation(bool enabled) {
  automation_ = enabled;
  return *this;
}
// Off, the signal handlers are in place before the loop starts. On, they are installed at the end
// of the first activation, and not at all if the setup hook fails.
AppBuilder& AppBuilder::signals_after_setup(bool enabled) {
  signals_after_setup_ = enabled;
  return *this;
}
// Matters only with automation on and a second-launch handler set; see the choice of flags in run.
AppBuilder& AppBuilder::unique_in_automation(bool enabled) {
  unique_in_automation_ = enabled;
  return *this;
}
AppBuilder& AppBuilder::launch_args(std::vector<std::string> args) {
  launch_args_ = std::move(args);
  return *this;
}

// A builder is good for one successful build. The checks leave it untouched, but after them the
// handler, hook, launch arguments and facilities are moved into the App.
Result<std::unique_ptr<App>> AppBuilder::build(AppContext context) {
  if (context.info.identifier.empty() || !g_application_id_is_valid(context.info.identifier.c_str())) {
    return fail("invalid application identifier \"" + context.info.identifier + "\"");
  }
  if (context.windows.empty()) return fail("no window configured");
  const ProductNames& names = context.names;
  // The scheme is parsed back from "scheme:" and must come out unchanged, so a name the parser
  // would alter is refused here rather than failing when pages load.
  if (uri_scheme(names.page_scheme + ":") != names.page_scheme || names.ipc_handler.empty() ||
      names.page_global.empty() || names.program.empty()) {
    return fail("the page scheme, IPC handler, page object and program name must all be given");
  }
  for (std::size_t i = 0; i < context.windows.size(); ++i) {
    // Starting at i + 1 compares each pair once: three windows give (0,1), (0,2) and (1,2). Labels
    // must differ because windows are looked up and events are addressed by them.
    for (std::size_t j = i + 1; j < context.windows.size(); ++j) {
      if (context.windows[i].label == context.windows[j].label) {
        return fail("two windows share the label \"" + context.windows[i].label + "\"");
      }
    }
  }
  // Unlike gtk_init, this reports a missing display instead of ending the process. It comes after
  // the configuration checks, so those errors show up without a display too.
  if (!gtk_init_check(nullptr, nullptr)) return fail("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)");

  set_log_program(context.names.program);
  std::unique_ptr<App> app(new App());
  app->context_ = std::move(context);
  app->handler_ = std::move(handler_);
  app->setup_ = std::move(setup_);
  app->automation_ = automation_;
  app->signals_after_setup_ = signals_after_setup_;
  app->unique_in_automation_ = unique_in_automation_;
  app->launch_args_ = std::move(launch_args_);
  app->native_->runtime = std::make_shared<rt::Runtime>();
  auto core = std::make_shared<AppCore>(app->context_.info, app->native_->runtime, std::make_shared<MainLoopExecutor>());
  app->handle_ = AppHandle(core);
  // The hooks hold a plain pointer. The App sits on the heap, so its address survives the move of
  // the unique_ptr to the caller, but the hooks must not be called once the App is destroyed.
  App* raw = app.get();
  core->set_hooks(HostHooks{
      .deliver = [raw](const std::string& label, const std::string& event,
                       const json::Value& payload) { raw->deliver(label, event, payload); },
      .exit = [raw](int code) { raw->request_exit(code); },
      .show_window = [raw](const std::string& label) { raw->show_window(label); },
  });

  install_core_builtins(*app);
  for (std::size_t i = 0; i < kSlotCount; ++i) {
    app->facilities_[i] = std::move(facilities_[i]);
    if (!app->facilities_[i]) continue;  // an empty slot is simply absent
    // The facility is stored before install runs. A failure drops the whole App, and facilities
    // installed before it are destroyed without their exit being called.
    if (auto installed = app->facilities_[i]->install(*app); !installed) {
      return fail(std::string(slot_name(static_cast<Slot>(i))) + " facility failed: " + installed.error().message);
    }
  }
  return app;
}

// ---- app ----

App::App() : native_(std::make_unique<Native>()) {}

// A borrowed pointer, null before the first activation and when no icon could be loaded.
GdkPixbuf* App::default_window_icon() const { return native_->default_icon.get(); }

App::~App() {
  // Windows go first, as they were created from the GTK application and web context that native_
  // holds.
  windows_.clear();
  // The runtime joins its threads here; posted main-thread work that never ran is dropped.
  native_.reset();
}

// Blocks until the loop ends. A second-launch handler must be set before this call, because the
// flags below are chosen from it.
int App::run(RunEventCallback callback) {
  run_callback_ = std::move(callback);
  // Several copies must run at once under WebDriver; otherwise uniqueness is the
  // single-instance facility's choice.
  GApplicationFlags flags = G_APPLICATION_NON_UNIQUE;
  // With a handler set, automation on and unique_in_automation off, the program still runs as
  // non-unique.
  if (second_launch_ && (!automation_ || unique_in_automation_)) flags = G_APPLICATION_HANDLES_COMMAND_LINE;
  native_->gtk_app.reset(gtk_application_new(context_.info.identifier.c_str(), flags));
  g_signal_connect(native_->gtk_app.get(), "activate", G_CALLBACK(+[](GApplication*, gpointer self) {
                     static_cast<App*>(self)->on_activate();
                   }),
                   this);
  g_signal_connect(native_->gtk_app.get(), "command-line",
                   G_CALLBACK(+[](GApplication* gapp, GApplicationCommandLine* cmd, gpointer self) -> int {
                     auto* app = static_cast<App*>(self);
                     // The first process receives its own command line here as a local one and
                     // turns it into an activation. A remote one comes from a later launch, whose
                     // arguments go to the handler without the program name at index 0.
                     if (!g_application_command_line_get_is_remote(cmd)) {
                       g_application_activate(gapp);
                       return 0;
                     }
                     gint argc = 0;
                     GStrvPtr argv(g_application_command_line_get_arguments(cmd, &argc));
                     std::vector<std::string> args;
                     for (gint i = 1; i < argc; ++i) args.emplace_back(argv.get()[i]);
                     if (app->second_launch_) app->second_launch_(std::move(args));
                     return 0;
                   }),
                   this);

  // Our own flags are never handed to GApplication (it refuses options it does not know);
  // a second launch forwards only its plain arguments.
  std::vector<std::string> argv_store{context_.names.program};
  // With launch arguments "--quiet" and "note:1", only the program name and "note:1" are passed
  // on. A non-unique run passes just the program name, since GApplication would take plain
  // arguments for files to open and refuse them.
  if (flags & G_APPLICATION_HANDLES_COMMAND_LINE) {
    for (const auto& a : launch_args_) {
      if (!a.starts_with("-")) argv_store.push_back(a);
    }
  }
  if (!signals_after_setup_) take_signals();
  std::vector<char*> argv;
  // These pointers refer into argv_store, which must not grow or change from here on. The closing
  // null follows the argv convention and is not counted in the length passed below.
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);
  int status =
      g_application_run(G_APPLICATION(native_->gtk_app.get()), static_cast<int>(argv_store.size()), argv.data());
  // The sources carry a plain pointer to this App, so they are removed before run returns.
  // exchange clears each id so that it cannot be removed twice.
  if (native_->on_int != 0) g_source_remove(std::exchange(native_->on_int, 0));
  if (native_->on_term != 0) g_source_remove(std::exchange(native_->on_term, 0));
  if (!exiting_) return status;  // ended without our exit path (a second instance handing over)
  return exit_code_;
}

// SIGINT and SIGTERM take the exit path (final exit event, facilities' exit), with the
// shell's status for a signal.
void App::take_signals() {
  // GLib runs this callback from the main loop, not inside the signal handler, so it may call GTK.
  // SIGINT gives 128 + 2 = 130 and SIGTERM 128 + 15 = 143. Staying installed means a repeated
  // signal meets the exiting_ check instead of killing the process during shutdown.
  native_->on_int = g_unix_signal_add(SIGINT, +[](gpointer self) -> gboolean {
    static_cast<App*>(self)->request_exit(128 + SIGINT);
    return G_SOURCE_CONTINUE;
  }, this);
  native_->on_term = g_unix_signal_add(SIGTERM, +[](gpointer self) -> gboolean {
    static_cast<App*>(self)->request_exit(128 + SIGTERM);
    return G_SOURCE_CONTINUE;
  }, this);
}

void App::on_activate() {
  if (activated_) {
    // A later activation (for example a second launch without its own handler) brings
    // the main window back.
    show_window("main");
    return;
  }
  activated_ = true;

  // WebKit keeps cookies, local storage and caches per installation beside the database.
  WebKitWebsiteDataManager* data = nullptr;
  // Without a data root the program still starts, with web storage held in memory only.
  if (auto root = runtime_profile::app_data_root(context_.info.identifier); root) {
    std::string base = (*root / "webview").string();
    std::string cache = (std::filesystem::path(g_get_user_cache_dir()) / context_.info.identifier / "webview").string();
    data = webkit_website_data_manager_new("base-data-directory", base.c_str(), "base-cache-directory", cache.c_str(),
                                           nullptr);
  } else {
    vs::log::line(log_prefix() + fmt::format("no data directory for the web view ({}); its storage is not kept",
                   root.error().message));
    data = webkit_website_data_manager_new_ephemeral();
  }
  native_->web_context.reset(webkit_web_context_new_with_website_data_manager(data));
  // The context keeps its own reference to the data manager; this one releases ours at the end of
  // the function.
  GObjectPtr<WebKitWebsiteDataManager> data_owned(data);
  WebKitWebContext* ctx = native_->web_context.get();
  // One local page, served from memory: browser-sized caches buy nothing here.
  webkit_web_context_set_cache_model(ctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  std::string scheme(context_.names.page_scheme);
  // Registered before any window exists, so the first page load already finds its handler. Marking
  // the scheme secure makes WebKit treat its pages like https ones, and CORS-enabled lets pages
  // make cross-origin requests to it.
  webkit_web_context_register_uri_scheme(ctx, scheme.c_str(), on_app_scheme, this, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());

  if (automation_) {
    webkit_web_context_set_automation_allowed(ctx, TRUE);
    g_signal_connect(ctx, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       auto* app = static_cast<App*>(self);
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, app->context_.info.name.c_str());
                       unsigned major = 0;
                       unsigned minor = 0;
                       unsigned micro = 0;
                       // Parts missing from the version stay at zero: "2.4" is reported as 2.4.0.
                       std::sscanf(app->context_.info.version.c_str(), "%u.%u.%u", &major, &minor, &micro);
                       webkit_application_info_set_version(info, major, minor, micro);
                       webkit_automation_session_set_application_info(session, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                                          // Every session drives the program's one main window.
                                          return static_cast<App*>(self)->web_view("main");
                                        }),
                                        self);
                     }),
                     this);
  }

  native_->default_icon.reset(load_icon(context_.assets));
  if (native_->default_icon) gtk_window_set_default_icon(native_->default_icon.get());

  for (const auto& config : context_.windows) {
    windows_.push_back(std::make_unique<Window>(*this, config, native_->gtk_app.get(), ctx, automation_));
  }
  // Facilities are told once all windows exist and before any page starts loading, so they can
  // look up any window here.
  for (auto& facility : facilities_) {
    if (facility) facility->windows_created(*this);
  }
  // windows_ was filled in the order of context_.windows, so one index serves both. Windows
  // configured as not visible load their page but stay hidden.
  for (std::size_t i = 0; i < windows_.size(); ++i) {
    windows_[i]->load_start_page();
    if (context_.windows[i].visible) windows_[i]->show_when_ready(context_.windows[i].focus);
  }

  // The setup hook runs before the loop serves anything else, so no command runs before
  // the shared state is registered.
  if (setup_) {
    Status ok;
    // An exception must not unwind through GLib's C frames, so it is turned into an ordinary
    // failure.
    try {
      ok = setup_(*this);
    } catch (const std::exception& e) {
      ok = fail(e.what());
    }
    if (!ok) {
      vs::log::linef("Failed to setup app: {}", ok.error().message);
      // The loop is ended directly, with no exit_requested event and no grace period. Setting
      // exiting_ makes run return 101 rather than GApplication's own status, and the ready event
      // is not sent.
      exiting_ = true;
      exit_code_ = 101;
      finish_exit();
      return;
    }
  }
  if (signals_after_setup_) take_signals();
  if (run_callback_) run_callback_(handle_, RunEvent{RunEventKind::ready, 0});
}

// Gives null for an unknown label, and for any label before the first activation has created the
// windows.
GtkWindow* App::gtk_window(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->label() == label) return w->gtk();
  }
  return nullptr;
}

WebKitWebView* App::web_view(std::string_view label) const {
  for (const auto& w : windows_) {
    if (w->label() == label) return w->view();
  }
  return nullptr;
}

void App::show_window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label() == label) w->show(true);
  }
}

// Takes the path of an ordinary close request, so interception and the last-window rule apply here
// too.
void App::close_window(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label() == label) {
      handle_close_request(*w);
      return;
    }
  }
}

// Blocks in a nested loop until the dialog is dismissed. Pending shows are cancelled first,
// because that loop would otherwise let a window appear while the error is on screen.
void App::run_error_dialog(std::string_view primary, std::string_view detail) {
  for (auto& w : windows_) {
    w->cancel_pending_show();
    if (w->gtk() != nullptr) gtk_widget_hide(GTK_WIDGET(w->gtk()));
  }
  const std::string primary_text(primary);
  const std::string detail_text(detail);
  // The text is passed through "%s" so that a percent sign in a message is not read as a format
  // directive.
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s",
                                             primary_text.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", detail_text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), context_.info.name.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

void App::page_ready(std::string_view label) {
  for (auto& w : windows_) {
    if (w->label() == label) w->page_ready();
  }
}

void App::set_close_interception(std::string_view label, bool enabled) {
  for (auto& w : windows_) {
    if (w->label() == label) w->close_interception = enabled;
  }
}

void App::set_second_launch_handler(std::function<void(std::vector<std::string>)> handler) {
  second_launch_ = std::move(handler);
}

Status App::open_external(std::string_view uri) {
  if (!is_external_openable(uri)) return fail("only http, https, mailto and tel addresses may be opened");
  std::string text(uri);
  GErrorPtr error;
  if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, error.out())) {
    return fail(error.message_or("the system could not open the address"));
  }
  return {};
}

// Expects an object such as {"cmd": "name", "args": {...}}, where args may be missing or null. A
// malformed message is rejected through the sink, so the page's call does not stay unanswered.
void App::handle_ipc_message(Window& window, std::string_view message, Responder::Sink sink) {
  auto parsed = json::parse(message);
  std::optional<std::string> cmd;
  std::string problem;
  if (!parsed) {
    problem = parsed.error().message;
  } else if (!parsed->is_object()) {
    problem = "expected an object";
  } else if (auto c = json::text(*parsed, "cmd"); !c) {
    problem = c.error().message;
  } else {
    cmd = std::move(*c);
  }
  if (!cmd) {
    Responder("", std::move(sink)).reject_text("invalid IPC message: " + problem);
    return;
  }
  Invocation inv;
  inv.command = *cmd;
  inv.responder = Responder(*cmd, std::move(sink));
  // This copy stays usable after inv has been moved or used by a handler, so the rejections below
  // can still be sent.
  Responder responder = inv.responder;
  if (const json::Value* args = json::find(*parsed, "args"); args != nullptr && !args->is_null()) {
    if (!args->is_object()) {
      responder.reject_text("invalid IPC message: args must be an object");
      return;
    }
    inv.args = *args;
  }

  // Built-in names are matched first, so the application's handler cannot take one over. Only this
  // branch passes on the window label and the permissions.
  if (is_builtin_name(inv.command)) {
    builtins_.dispatch(std::move(inv), window.label(), context_.permissions);
    return;
  }
  std::string name = inv.command;
  bool handled = false;
  try {
    // True means the handler has taken charge of the answer. False, or having no handler at all,
    // ends in the "not found" rejection.
    handled = handler_ && handler_(inv, handle_);
  } catch (const std::exception& e) {
    vs::log::line(log_prefix() + fmt::format("command {} failed: {}", name, e.what()));
    responder.reject_text("command " + name + " failed: " + e.what());
    return;
  }
  if (!handled) responder.reject_text("command " + name + " not found");
}

void App::handle_close_request(Window& window) {
  if (exiting_) return;
  // The window stays open; its page receives the event and decides what happens next.
  if (window.close_interception) {
    json::Value payload = json::Value::object();
    payload["label"] = window.label();
    handle_.emit_to(window.label(), "window://close-requested", payload);
    return;
  }
  // No close handler: closing the last visible window ends the program (exit code 0).
  bool others_visible = std::any_of(windows_.begin(), windows_.end(), [&](const auto& w) {
    return w.get() != &window && w->gtk() != nullptr && gtk_widget_get_visible(GTK_WIDGET(w->gtk()));
  });
  if (others_visible) {
    // Hidden rather than destroyed, so show_window can bring it back. With two windows visible,
    // closing the first hides it and closing the second ends the program.
    gtk_widget_hide(GTK_WIDGET(window.gtk()));
    return;
  }
  request_exit(0);
}

void App::deliver(const std::string& label, const std::string& event, const json::Value& payload) {
  const std::string client = "window[" + json::dump(json::Value(context_.names.page_global)) + "]";
  // Yields a script like window["x"]&&window["x"].__dispatch("event",{...}); and does nothing
  // while the page object is missing. JSON encoding quotes the names and payload, so quotes inside
  // them cannot break the script.
  std::string script = client + "&&" + client + ".__dispatch(" + json::dump(json::Value(event)) + "," +
                       json::dump(payload) + ");";
  for (auto& w : windows_) {
    // An empty label addresses all windows.
    if (!label.empty() && w->label() != label) continue;
    if (!w->shows_own_page()) continue;  // events never reach a page that is not ours
    w->evaluate(script);
  }
}

void App::request_exit(int code) {
  // The first request wins: after request_exit(130), a later request_exit(0) changes nothing. The
  // flag is set before the callback runs, so a callback that asks for exit again returns here.
  if (exiting_) return;
  exiting_ = true;
  exit_code_ = code;
  if (run_callback_) run_callback_(handle_, RunEvent{RunEventKind::exit_requested, code});
  // The loop ends a moment later, so that answers already on their way (exit_application's
  // own null) still reach the page.
  g_timeout_add(kExitGraceMs, +[](gpointer self) -> gboolean {
    static_cast<App*>(self)->finish_exit();
    return G_SOURCE_REMOVE;
  }, this);
}

void App::finish_exit() {
  // Facilities record what they keep (window state, say) while the windows still exist.
  if (run_callback_) run_callback_(handle_, RunEvent{RunEventKind::exit, exit_code_});
  // Facilities leave in the reverse of their install order, so a later one can still use those
  // installed before it.
  for (auto it = facilities_.rbegin(); it != facilities_.rend(); ++it) {
    if (*it) (*it)->exit(*this);
  }
  for (auto& w : windows_) w->destroy();
  // Makes g_application_run return, after which run hands back exit_code_.
  if (native_->gtk_app) g_application_quit(G_APPLICATION(native_->gtk_app.get()));
}

}  // namespace vs::app
