/*
 * Answers the app, event and window operations that pages call, and opens external addresses
 * through two small facilities. Window operations share one path: target_window resolves the
 * label, window_op stops if there is no such window, and the wrapped function works on the GTK
 * window and answers through the responder. window_query answers with the function's result and
 * window_action with null, while a function given straight to window_op must answer on each of its
 * own paths. Handlers that use the App hold it by reference, so it must outlive them.
 */
#include "platform/app/builtin_ops.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include "platform/app/glib_ptr.hpp"
#include "platform/app/url_policy.hpp"

namespace vs::app {

namespace {

using json::Value;

// The window a call addresses: its `label` argument, else the calling page's window.
GtkWindow* target_window(App& app, const Invocation& inv, const std::string& caller, std::string& label_out) {
  auto label = json::opt_text(inv.args, "label");
  // A label that cannot be read is an error; a label that is absent is a valid empty result and
  // falls back to the caller's window below.
  if (!label) {
    inv.responder.reject_text("invalid args for command " + inv.command + ": " + label.error().message);
    return nullptr;
  }
  label_out = label->value_or(caller);
  GtkWindow* w = app.gtk_window(label_out);
  // A null return means the call has already been rejected, so callers must return without
  // answering again.
  if (w == nullptr) inv.responder.reject_text("window " + label_out + " not found");
  return w;
}

// An unrealized window has no GdkWindow. Reporting no state bits for it makes the minimized,
// fullscreen and always-on-top queries answer false instead of passing null to GDK.
GdkWindowState window_state(GtkWindow* w) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  return gdk != nullptr ? gdk_window_get_state(gdk) : static_cast<GdkWindowState>(0);
}

// One window operation: find the window, run `op`, answer with what it returns.
template <class Op>
BuiltinHandler window_op(App& app, Op op) {
  // The handler keeps its own copy of op. The label passed on is the resolved one, which differs
  // from the caller when a page addresses another window.
  return [&app, op](Invocation inv, const std::string& caller) {
    std::string label;
    GtkWindow* w = target_window(app, inv, caller, label);
    if (w == nullptr) return;
    op(inv, w, label);
  };
}

template <class Query>
BuiltinHandler window_query(App& app, Query query) {
  // The query's result goes straight into resolve, so its return type must be one that a JSON
  // value can be made from.
  return window_op(app, [query](Invocation& inv, GtkWindow* w, const std::string&) { inv.responder.resolve(query(w)); });
}

template <class Action>
BuiltinHandler window_action(App& app, Action action) {
  // The answer says that the action was requested. The window manager may carry it out later, so a
  // state query sent right after can still report the old state.
  return window_op(app, [action](Invocation& inv, GtkWindow* w, const std::string&) {
    action(w);
    inv.responder.resolve(nullptr);
  });
}

Value size_value(int width, int height) {
  Value v = Value::object();
  v["width"] = width;
  v["height"] = height;
  return v;
}

Value position_value(int x, int y) {
  Value v = Value::object();
  v["x"] = x;
  v["y"] = y;
  return v;
}

// Centres the window in the monitor's work area, which leaves out panels and docks. With a work
// area of 1920 by 1040 at 0,0 and a window of 800 by 600, the window moves to 560,220.
void center_window(GtkWindow* w) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(w));
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
  // A realized window stays on the monitor it is on. An unrealized one has no position yet and
  // takes the primary monitor.
  GdkMonitor* monitor = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk)
                                       : gdk_display_get_primary_monitor(display);
  // A display may have no primary monitor, so the first one is tried next. With no monitor at all
  // the window is left where it is.
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area;
  gdk_monitor_get_workarea(monitor, &area);
  int width = 0, height = 0;
  gtk_window_get_size(w, &width, &height);
  // The work area's origin is added because it need not be 0,0 on a second monitor. A window
  // larger than the area gives a negative margin, which is raised to 0 so that its top left corner
  // stays reachable.
  gtk_window_move(w, area.x + std::max(0, (area.width - width) / 2), area.y + std::max(0, (area.height - height) / 2));
}

BuiltinHandler open_handler(App& app, std::string key, bool check_scope) {
  // The key and the flag are copied into the handler, so it does not depend on the facility that
  // created it.
  return [&app, key, check_scope](Invocation inv, const std::string&) {
    auto uri = json::text(inv.args, key);
    if (!uri) {
      inv.responder.reject_text("invalid args for command " + inv.command + ": " + uri.error().message);
      return;
    }
    // Without check_scope the permission set's URL scope is not consulted, and the scheme test
    // below is the only limit.
    bool in_scope = !check_scope || app.context().permissions.url_in_scope(*uri);
    // Both tests must pass: an address inside the scope is still refused if its scheme is not an
    // openable one. The two refusals share one text.
    if (!is_external_openable(*uri) || !in_scope) {
      inv.responder.reject_text(inv.command + ": only http, https, mailto and tel addresses may be opened");
      return;
    }
    // A failure to start the opening is passed to the page as a rejection, so null means that
    // open_external reported success.
    if (auto opened = app.open_external(*uri); !opened) {
      inv.responder.reject_text(opened.error().message);
      return;
    }
    inv.responder.resolve(nullptr);
  };
}

// One class serves both facilities, which differ in operation name, argument key and scope check.
// The name is kept as a view, so it must point to text that outlives the object, as the literals
// passed at the end of this file do.
class OpenFacility final : public Facility {
 public:
  OpenFacility(std::string_view name, std::string operation, std::string key, bool check_scope)
      : name_(name), operation_(std::move(operation)), key_(std::move(key)), check_scope_(check_scope) {}
  std::string_view name() const override { return name_; }
  Status install(App& app) override {
    app.builtins().add(operation_, open_handler(app, key_, check_scope_));
    return {};
  }

 private:
  std::string_view name_;
  std::string operation_;
  std::string key_;
  bool check_scope_;
};

}  // namespace

// Registers the handlers under "module|operation" names. Adding one of these names again later
// replaces the handler set here.
void install_core_builtins(App& app) {
  Builtins& b = app.builtins();

  // ---- app ----
  b.add("app|version", [&app](Invocation inv, const std::string&) { inv.responder.resolve(app.context().info.version); });
  b.add("app|name", [&app](Invocation inv, const std::string&) { inv.responder.resolve(app.context().info.name); });
  b.add("app|identifier",
        [&app](Invocation inv, const std::string&) { inv.responder.resolve(app.context().info.identifier); });
  b.add("app|default_window_icon", [&app](Invocation inv, const std::string&) {
    // The page gets the icon's width and height, not its pixels, or null when no icon is set.
    GdkPixbuf* icon = app.default_window_icon();
    if (icon == nullptr) {
      inv.responder.resolve(nullptr);
      return;
    }
    inv.responder.resolve(size_value(gdk_pixbuf_get_width(icon), gdk_pixbuf_get_height(icon)));
  });
  b.add("app|framework_version", [](Invocation inv, const std::string&) {
    // These functions report the WebKitGTK library loaded at run time, which can be newer than the
    // headers used for the build.
    inv.responder.resolve(fmt::format("vs_app 1 (WebKitGTK {}.{}.{})", webkit_get_major_version(),
                                      webkit_get_minor_version(), webkit_get_micro_version()));
  });

  // ---- event ----
  b.add("event|emit", [&app](Invocation inv, const std::string&) {
    auto event = json::text(inv.args, "event");
    if (!event) {
      inv.responder.reject_text("invalid args for command event|emit: " + event.error().message);
      return;
    }
    // The payload is optional, and a missing one is sent to listeners as null.
    const Value* payload = json::find(inv.args, "payload");
    app.handle().emit(*event, payload != nullptr ? *payload : Value(nullptr));
    inv.responder.resolve(nullptr);
  });
  b.add("event|emit_to", [&app](Invocation inv, const std::string&) {
    auto target = json::text(inv.args, "target");
    // An error in target is carried over into event, so one check covers both arguments and target
    // may be dereferenced once event is valid.
    auto event = target ? json::text(inv.args, "event") : vs::Result<std::string>(std::unexpected(target.error()));
    if (!event) {
      inv.responder.reject_text("invalid args for command event|emit_to: " + event.error().message);
      return;
    }
    const Value* payload = json::find(inv.args, "payload");
    app.handle().emit_to(*target, *event, payload != nullptr ? *payload : Value(nullptr));
    inv.responder.resolve(nullptr);
  });

  // ---- window actions ----
  b.add("window|show", window_action(app, [&app](GtkWindow* w) {
          // Showing undoes a hide and deiconifying undoes a minimize. The two states are separate,
          // so both calls are needed to bring the window back.
          gtk_widget_show(GTK_WIDGET(w));
          gtk_window_deiconify(w);
          (void)app;
        }));
  b.add("window|hide", window_action(app, [](GtkWindow* w) { gtk_widget_hide(GTK_WIDGET(w)); }));
  b.add("window|set_focus", window_action(app, [](GtkWindow* w) {
          // A hidden window is shown first, then present raises it and asks for the focus.
          gtk_widget_show(GTK_WIDGET(w));
          gtk_window_present(w);
        }));
  b.add("window|minimize", window_action(app, [](GtkWindow* w) { gtk_window_iconify(w); }));
  // Shared by two operation names, so both act alike. The direction depends on the state GTK knows
  // at the time of the call.
  auto toggle = [](GtkWindow* w) {
    if (gtk_window_is_maximized(w)) gtk_window_unmaximize(w);
    else gtk_window_maximize(w);
  };
  b.add("window|toggle_maximize", window_action(app, toggle));
  b.add("window|internal_toggle_maximize", window_action(app, toggle));
  b.add("window|center", window_action(app, center_window));
  b.add("window|close", [&app](Invocation inv, const std::string& caller) {
    std::string label;
    // The window pointer serves only as proof that the window exists; closing goes by label.
    if (target_window(app, inv, caller, label) == nullptr) return;
    inv.responder.resolve(nullptr);  // answered first: closing may end the program
    app.close_window(label);
  });
  b.add("window|set_size", window_op(app, [](Invocation& inv, GtkWindow* w, const std::string&) {
          auto width = json::number(inv.args, "width");
          // If width cannot be read, height takes over its error, so the single check below
          // reports whichever argument failed first.
          auto height = width ? json::number(inv.args, "height") : width;
          if (!height) {
            inv.responder.reject_text("invalid args for command window|set_size: " + height.error().message);
            return;
          }
          // The limits are tested before the casts to int. Both ends are included, so 1 and 100000
          // are accepted.
          if (*width < 1 || *height < 1 || *width > 100000 || *height > 100000) {
            inv.responder.reject_text("window|set_size: width and height must be between 1 and 100000");
            return;
          }
          // These are GTK's logical pixels with no scale applied, whereas inner_size reports
          // device pixels. At scale 2, a size of 800 by 600 is reported as 1600 by 1200.
          gtk_window_resize(w, static_cast<int>(*width), static_cast<int>(*height));
          inv.responder.resolve(nullptr);
        }));
  b.add("window|page_ready", window_op(app, [&app](Invocation& inv, GtkWindow*, const std::string& label) {
          // The call is answered before the App is told, so the page's promise does not depend on
          // what page_ready goes on to do.
          inv.responder.resolve(nullptr);
          app.page_ready(label);
        }));
  b.add("window|set_close_interception", window_op(app, [&app](Invocation& inv, GtkWindow*, const std::string& label) {
          auto enabled = json::boolean(inv.args, "enabled");
          if (!enabled) {
            inv.responder.reject_text("invalid args for command window|set_close_interception: " +
                                      enabled.error().message);
            return;
          }
          // The setting belongs to the resolved label, so a page can switch interception for
          // another window by naming it.
          app.set_close_interception(label, *enabled);
          inv.responder.resolve(nullptr);
        }));

  // ---- window queries ----
  b.add("window|is_visible", window_query(app, [](GtkWindow* w) { return gtk_widget_get_visible(GTK_WIDGET(w)) != 0; }));
  b.add("window|is_minimized",
        window_query(app, [](GtkWindow* w) { return (window_state(w) & GDK_WINDOW_STATE_ICONIFIED) != 0; }));
  b.add("window|is_maximized", window_query(app, [](GtkWindow* w) { return gtk_window_is_maximized(w) != 0; }));
  b.add("window|is_focused", window_query(app, [](GtkWindow* w) { return gtk_window_is_active(w) != 0; }));
  b.add("window|is_fullscreen",
        window_query(app, [](GtkWindow* w) { return (window_state(w) & GDK_WINDOW_STATE_FULLSCREEN) != 0; }));
  b.add("window|is_decorated", window_query(app, [](GtkWindow* w) { return gtk_window_get_decorated(w) != 0; }));
  b.add("window|is_resizable", window_query(app, [](GtkWindow* w) { return gtk_window_get_resizable(w) != 0; }));
  // Answers from the resizable flag, so it matches is_resizable.
  b.add("window|is_maximizable", window_query(app, [](GtkWindow* w) { return gtk_window_get_resizable(w) != 0; }));
  // This is a fixed answer, but the label is still resolved first, so an unknown window is
  // rejected.
  b.add("window|is_minimizable", window_query(app, [](GtkWindow*) { return true; }));
  b.add("window|is_closable", window_query(app, [](GtkWindow* w) { return gtk_window_get_deletable(w) != 0; }));
  b.add("window|is_enabled", window_query(app, [](GtkWindow* w) { return gtk_widget_is_sensitive(GTK_WIDGET(w)) != 0; }));
  b.add("window|is_always_on_top",
        window_query(app, [](GtkWindow* w) { return (window_state(w) & GDK_WINDOW_STATE_ABOVE) != 0; }));
  b.add("window|title", window_query(app, [](GtkWindow* w) {
          // GTK returns null for a window without a title, and a std::string must not be built
          // from null.
          const char* t = gtk_window_get_title(w);
          return std::string(t != nullptr ? t : "");
        }));
  b.add("window|theme", window_query(app, [](GtkWindow*) {
          gboolean dark = FALSE;
          gchar* raw_theme = nullptr;
          // g_object_get returns a new copy of the theme name, which the GCharPtr below frees.
          g_object_get(gtk_settings_get_default(), "gtk-application-prefer-dark-theme", &dark, "gtk-theme-name",
                       &raw_theme, nullptr);
          GCharPtr theme(raw_theme);
          // The preference flag alone is enough; otherwise the theme name decides. g_strrstr is
          // case-sensitive, hence the two spellings: "Adwaita-dark" counts as dark even with the
          // flag off.
          bool is_dark = dark || (theme != nullptr && g_strrstr(theme.get(), "dark") != nullptr) ||
                         (theme != nullptr && g_strrstr(theme.get(), "Dark") != nullptr);
          return std::string(is_dark ? "dark" : "light");
        }));
  b.add("window|scale_factor",
        window_query(app, [](GtkWindow* w) { return static_cast<double>(gtk_widget_get_scale_factor(GTK_WIDGET(w))); }));
  b.add("window|inner_size", window_query(app, [](GtkWindow* w) {
          // GTK measures in logical pixels, and the scale factor turns them into device pixels.
          // The size and position queries below do the same.
          int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
          int width = 0, height = 0;
          gtk_window_get_size(w, &width, &height);
          return size_value(width * scale, height * scale);
        }));
  b.add("window|outer_size", window_query(app, [](GtkWindow* w) {
          int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
          GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
          // There is no frame to measure before the window is realized, so the answer is 0 by 0.
          if (gdk == nullptr) return size_value(0, 0);
          GdkRectangle frame;
          // The frame extents take in the window manager's title bar and borders, which the inner
          // size leaves out.
          gdk_window_get_frame_extents(gdk, &frame);
          return size_value(frame.width * scale, frame.height * scale);
        }));
  b.add("window|inner_position", window_query(app, [](GtkWindow* w) {
          int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
          GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
          int x = 0, y = 0;
          // The origin is that of the window's own area in root coordinates. x and y keep their
          // zeros when the window is not realized.
          if (gdk != nullptr) gdk_window_get_origin(gdk, &x, &y);
          return position_value(x * scale, y * scale);
        }));
  b.add("window|outer_position", window_query(app, [](GtkWindow* w) {
          int scale = gtk_widget_get_scale_factor(GTK_WIDGET(w));
          GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(w));
          if (gdk == nullptr) return position_value(0, 0);
          GdkRectangle frame;
          gdk_window_get_frame_extents(gdk, &frame);
          // This is the corner of the frame, so it can lie above and to the left of inner_position
          // by the size of the decorations.
          return position_value(frame.x * scale, frame.y * scale);
        }));
  b.add("window|get_all_windows", [&app](Invocation inv, const std::string&) {
    Value labels = Value::array();
    for (const auto& w : app.context().windows) labels.push_back(w.label);
    inv.responder.resolve(labels);
  });
}

std::unique_ptr<Facility> make_shell_facility() {
  // This operation reads "path" and skips the scope check, while the opener below reads "url" and
  // applies it.
  return std::make_unique<OpenFacility>("shell", "shell|open", "path", false);
}

std::unique_ptr<Facility> make_url_opener_facility() {
  return std::make_unique<OpenFacility>("URL opener", "opener|open_url", "url", true);
}

}  // namespace vs::app
