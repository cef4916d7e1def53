#include "platform/app/window.hpp"
#include "platform/app/log_prefix.hpp"

#include "platform/app/bridge_script.hpp"
#include "platform/app/glib_ptr.hpp"
#include "platform/app/url_policy.hpp"
#include "platform/app/window_fit.hpp"
#include "platform/app/work_area.hpp"
#include "platform/log/log.hpp"

#include <utility>

namespace vs::app {

namespace {


// Holds one script reply (and the JS context its answer string is made in) until the
// answer is posted back to the main thread.
struct PendingReply {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

}  // namespace

Window::Window(App& app, const WindowConfig& config, GtkApplication* gtk_app, WebKitWebContext* context,
               bool automation)
    : app_(app), label_(config.label) {
  const ProductNames& names = app.context().names;
  start_uri_ = names.page_scheme + "://" + std::string(kAppHost) + "/" + config.start_page;

  content_.reset(webkit_user_content_manager_new());
  std::string script = bridge_script(names, app.context().info.version, label_);
  const std::string own_pages = names.page_scheme + "://*/*";
  const char* allow[] = {own_pages.c_str(), nullptr};
  WebKitUserScript* user_script =
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(content_.get(), user_script);
  webkit_user_script_unref(user_script);
  const std::string signal = "script-message-with-reply-received::" + names.ipc_handler;
  g_signal_connect(content_.get(), signal.c_str(), G_CALLBACK(on_ipc), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), names.ipc_handler.c_str(),
                                                                         nullptr);

  GObjectPtr<WebKitSettings> owned_settings(webkit_settings_new());
  WebKitSettings* settings = owned_settings.get();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, automation ? TRUE : FALSE);
  // Composited drawing. The non-composited path presents frames only now and then: a
  // view snapshot (WebDriver's screenshot) waits for the next presentation and, with the
  // page idle or the view reaching past the screen's edge, got none for minutes. Measured
  // under Xvfb, the web process's memory is the same either way (about 235 MB PSS with
  // automation on).
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                       content_.get(),
                                       "settings", settings, "is-controlled-by-automation", automation ? TRUE : FALSE,
                                       nullptr));
  g_signal_connect(view_, "decide-policy", G_CALLBACK(on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(on_load_changed), this);
  g_signal_connect(view_, "load-failed", G_CALLBACK(on_load_failed), this);
  g_signal_connect(view_, "create", G_CALLBACK(on_create), this);
  g_signal_connect(view_, "web-process-terminated", G_CALLBACK(on_web_process_terminated), this);

  GtkWindow* window = GTK_WINDOW(gtk_application_window_new(gtk_app));
  // Our own reference: the window stays ours to destroy even after GTK lets go of it.
  g_object_ref_sink(window);
  window_.reset(window);
  gtk_window_set_title(window_.get(), config.title.c_str());
  const WorkArea area = work_area_for(gtk_widget_get_display(GTK_WIDGET(window_.get())));
  const WindowSize size =
      fit_to_work_area({config.width, config.height, config.min_width, config.min_height}, area.width, area.height);
  gtk_window_set_default_size(window_.get(), size.width, size.height);
  gtk_window_set_resizable(window_.get(), config.resizable ? TRUE : FALSE);
  gtk_window_set_decorated(window_.get(), config.decorations ? TRUE : FALSE);
  if (size.min_width > 0 || size.min_height > 0) {
    // The minimum applies to the inner (content) size, which is the web view's.
    gtk_widget_set_size_request(GTK_WIDGET(view_), size.min_width, size.min_height);
  }
  if (GdkRGBA colour{}; !config.background.empty() && gdk_rgba_parse(&colour, config.background.c_str())) {
    // The page's own colour under its frames and in the window around the view: what shows
    // between the window's appearance and the view's first frame there, or during a resize,
    // is not a white flash.
    webkit_web_view_set_background_color(view_, &colour);
    GObjectPtr<GtkCssProvider> css(gtk_css_provider_new());
    GCharPtr text(gdk_rgba_to_string(&colour));
    const std::string rule = std::string("window { background-color: ") + text.get() + "; }";
    if (gtk_css_provider_load_from_data(css.get(), rule.c_str(), -1, nullptr)) {
      gtk_style_context_add_provider(gtk_widget_get_style_context(GTK_WIDGET(window_.get())),
                                     GTK_STYLE_PROVIDER(css.get()), GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    }
  }
  gtk_container_add(GTK_CONTAINER(window_.get()), GTK_WIDGET(view_));
  gtk_widget_show(GTK_WIDGET(view_));
  g_signal_connect(window_.get(), "delete-event", G_CALLBACK(on_delete), this);
  // Shown by anyone (a second launch, the page itself): the deferred show is moot.
  g_signal_connect_swapped(window_.get(), "show", G_CALLBACK(+[](gpointer self) {
                             auto* w = static_cast<Window*>(self);
                             w->cancel_pending_show();
                             w->unstage();
                           }),
                           this);
}

Window::~Window() { destroy(); }

WorkArea work_area_for(GdkDisplay* display, const int* x, const int* y) {
  if (display == nullptr) return {};
  GdkMonitor* monitor = nullptr;
  if (x != nullptr && y != nullptr) {
    monitor = gdk_display_get_monitor_at_point(display, *x, *y);
  } else if (GdkSeat* seat = gdk_display_get_default_seat(display); seat != nullptr) {
    if (GdkDevice* pointer = gdk_seat_get_pointer(seat); pointer != nullptr) {
      int px = 0, py = 0;
      gdk_device_get_position(pointer, nullptr, &px, &py);
      monitor = gdk_display_get_monitor_at_point(display, px, py);
    }
  }
  if (monitor == nullptr) monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return {};
  GdkRectangle rect{};
  gdk_monitor_get_workarea(monitor, &rect);
  return {rect.width, rect.height};
}

void Window::destroy() {
  cancel_pending_show();
  if (!window_) return;
  g_signal_handlers_disconnect_by_data(window_.get(), this);
  g_signal_handlers_disconnect_by_data(view_, this);
  g_signal_handlers_disconnect_by_data(content_.get(), this);
  view_ = nullptr;
  window_.reset();
  staging_.reset();
}

bool Window::shows_own_page() const {
  if (view_ == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && is_own_page(uri, app_.context().names.page_scheme);
}

void Window::load_start_page() { webkit_web_view_load_uri(view_, start_uri_.c_str()); }

void Window::unstage() {
  if (!staging_ || !window_) return;
  GtkWidget* view = GTK_WIDGET(view_);
  g_object_ref(view);
  gtk_container_remove(GTK_CONTAINER(staging_.get()), view);
  gtk_container_add(GTK_CONTAINER(window_.get()), view);
  g_object_unref(view);
  staging_.reset();
  // The window chose its focus while the view was away: keys typed at once must reach the page.
  gtk_widget_grab_focus(view);
}

void Window::show(bool focus) {
  cancel_pending_show();
  if (!window_) return;
  unstage();
  gtk_widget_show(GTK_WIDGET(window_.get()));
  gtk_window_deiconify(window_.get());
  if (focus) gtk_window_present(window_.get());
}

void Window::show_when_ready(bool focus) {
  if (!window_ || gtk_widget_get_visible(GTK_WIDGET(window_.get()))) return;
  show_pending_ = true;
  focus_pending_ = focus;
  // The view waits in an off-screen window: WebKit draws only a view it sees as shown, so
  // there it lays out and paints the first screen, and warms the compositor (the first
  // frame of a view costs about a quarter second here), while the real window is unmapped;
  // it moves into the real window when that is shown.
  if (!staging_) {
    int width = 0, height = 0;
    gtk_window_get_default_size(window_.get(), &width, &height);
    GtkWidget* staging = gtk_offscreen_window_new();
    g_object_ref_sink(staging);
    staging_.reset(staging);
    gtk_window_set_default_size(GTK_WINDOW(staging), width, height);
    GtkWidget* view = GTK_WIDGET(view_);
    g_object_ref(view);
    gtk_container_remove(GTK_CONTAINER(window_.get()), view);
    gtk_container_add(GTK_CONTAINER(staging), view);
    g_object_unref(view);
    gtk_widget_show(staging);
  }
  // A page that never finishes loading (a stalled resource) still gets its window.
  constexpr guint kLongestWaitMs = 3000;
  if (show_timeout_ == 0) show_timeout_ = g_timeout_add(kLongestWaitMs, on_show_timeout, this);
}

gboolean Window::on_show_timeout(gpointer self) {
  auto* w = static_cast<Window*>(self);
  w->show_timeout_ = 0;
  w->show(w->focus_pending_);
  return G_SOURCE_REMOVE;
}

void Window::page_ready() {
  if (show_pending_) show(focus_pending_);
}

void Window::cancel_pending_show() {
  show_pending_ = false;
  if (show_timeout_ != 0) g_source_remove(std::exchange(show_timeout_, 0));
  if (grace_timeout_ != 0) g_source_remove(std::exchange(grace_timeout_, 0));
}

void Window::evaluate(const std::string& script) {
  if (view_ == nullptr) return;
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

gboolean Window::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* w = static_cast<Window*>(self);
  w->app_.handle_close_request(*w);
  return TRUE;  // the app decides: emit the request or run the exit path
}

gboolean Window::on_ipc(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self) {
  auto* w = static_cast<Window*>(self);
  auto* pending = new PendingReply{webkit_script_message_reply_ref(reply),
                                   JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))};
  AppHandle handle = w->app_.handle();
  Responder::Sink sink = [handle, pending](std::string text) {
    handle.post_main([pending, text = std::move(text)] {
      GObjectPtr<JSCValue> answer(jsc_value_new_string(pending->context, text.c_str()));
      webkit_script_message_reply_return_value(pending->reply, answer.get());
      webkit_script_message_reply_unref(pending->reply);
      g_object_unref(pending->context);
      delete pending;
    });
  };

  // Only the program's own pages may call anything.
  if (!w->shows_own_page()) {
    const char* uri = webkit_web_view_get_uri(w->view_);
    vs::log::line(log_prefix() + fmt::format("IPC refused for a page outside the program: {}",
                   std::string(loggable_uri(uri != nullptr ? uri : ""))));
    Responder("", std::move(sink)).reject_text("IPC is answered only for the program's own pages");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    Responder("", std::move(sink)).reject_text("invalid IPC message: expected a JSON string");
    return TRUE;
  }
  GCharPtr text(jsc_value_to_string(value));
  std::string message(text != nullptr ? text.get() : "");
  w->app_.handle_ipc_message(*w, message, std::move(sink));
  return TRUE;
}

gboolean Window::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) {
  auto* w = static_cast<Window*>(self);
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: default handling
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* raw = webkit_uri_request_get_uri(request);
  std::string uri = raw != nullptr ? raw : "";

  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_own_page(uri, w->app_.context().names.page_scheme)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the view. A link the user followed goes to the system's
  // handler, when it is one of the addresses that may be opened there.
  webkit_policy_decision_ignore(decision);
  if (webkit_navigation_action_is_user_gesture(action) && is_external_openable(uri)) {
    if (auto opened = w->app_.open_external(uri); !opened) {
      vs::log::line(log_prefix() +
                    fmt::format("could not open {}: {}", std::string(loggable_uri(uri)), opened.error().message));
    }
  } else if (!uri.empty() && uri != "about:blank") {
    vs::log::line(log_prefix() + fmt::format("navigation blocked: {}", std::string(loggable_uri(uri))));
  }
  return TRUE;
}

void Window::on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
  auto* w = static_cast<Window*>(self);
  // A new page starts without a close handler; it must ask again once it has one.
  if (event == WEBKIT_LOAD_STARTED) {
    w->close_interception = false;
    w->load_failed_ = false;
  }
  if (event != WEBKIT_LOAD_FINISHED || !w->show_pending_) return;
  // A failed load shows the error page at once. A loaded page builds its first screen
  // after its load event (the script's first render); one that does not report it within
  // the grace is shown as it is.
  constexpr guint kReadyGraceMs = 1500;
  if (w->load_failed_) {
    w->show(w->focus_pending_);
  } else if (w->grace_timeout_ == 0) {
    w->grace_timeout_ = g_timeout_add(kReadyGraceMs, +[](gpointer self) -> gboolean {
      auto* win = static_cast<Window*>(self);
      win->grace_timeout_ = 0;
      win->show(win->focus_pending_);
      return G_SOURCE_REMOVE;
    }, w);
  }
}

gboolean Window::on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self) {
  static_cast<Window*>(self)->load_failed_ = true;
  return FALSE;  // the view shows its error page
}

GtkWidget* Window::on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // the program has one window; new windows are never opened
}

gboolean Window::on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
  auto* w = static_cast<Window*>(self);
  vs::log::line(log_prefix() + fmt::format("web process of window {} ended ({}); reloading",
                 w->label_, reason == WEBKIT_WEB_PROCESS_CRASHED ? "crashed" : "out of memory"));
  w->load_start_page();
  return FALSE;
}

}  // namespace vs::app
