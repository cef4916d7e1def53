#pragma once
// One top-level window and its web view (internal to platform/app).
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "platform/app/app.hpp"
#include "platform/app/glib_ptr.hpp"
#include "platform/app/gtk_ptr.hpp"

namespace vs::app {

class Window {
 public:
  Window(App& app, const WindowConfig& config, GtkApplication* gtk_app, WebKitWebContext* context,
         bool automation);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  const std::string& label() const { return label_; }
  GtkWindow* gtk() const { return window_.get(); }
  WebKitWebView* view() const { return view_; }

  // The view shows one of the program's own pages.
  bool shows_own_page() const;
  void load_start_page();
  void show(bool focus);
  // Shows the window once its page reports its first screen built (page_ready), so the
  // window's first frame is the page's; a page that fails to load, or loads and never
  // reports, still gets its window (at the load's end, or after a short wait).
  void show_when_ready(bool focus);
  // The page has its first screen in the document: a pending show happens now.
  void page_ready();
  // Forgets a show_when_ready that has not happened yet.
  void cancel_pending_show();
  // Runs script in the page's main world; results are ignored.
  void evaluate(const std::string& script);
  // Destroys the GTK window now (exit path).
  void destroy();

  bool close_interception = false;

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_ipc(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);
  static gboolean on_load_failed(WebKitWebView*, WebKitLoadEvent, gchar*, GError*, gpointer self);
  static gboolean on_show_timeout(gpointer self);
  // Moves the view from the off-screen window into the real one.
  void unstage();
  static GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer self);
  static gboolean on_web_process_terminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer self);

  App& app_;
  std::string label_;
  std::string start_uri_;
  GObjectPtr<WebKitUserContentManager> content_;  // outlives the window that uses it
  GtkWidgetPtr<GtkWindow> window_;
  GtkWidgetPtr<GtkWidget> staging_;  // off-screen parent of the view while the page builds its first screen
  WebKitWebView* view_ = nullptr;  // owned by window_ (by staging_ while it waits there)
  bool show_pending_ = false;
  bool focus_pending_ = false;
  bool load_failed_ = false;
  guint show_timeout_ = 0;
  guint grace_timeout_ = 0;
};

}  // namespace vs::app
