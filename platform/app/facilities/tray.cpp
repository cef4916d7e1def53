#include "platform/app/facilities/tray.hpp"

#include <dlfcn.h>
#include <gtk/gtk.h>

#include <filesystem>

#include "platform/app/glib_ptr.hpp"
#include "platform/app/gtk_ptr.hpp"

namespace vs::app {

namespace {

// The few indicator functions we use, by their C signatures.
using AppIndicator = void;
// Table of the library's entry points, filled once on first use. An empty error means all five
// pointers are set. The library is not closed, since the pointers lead into it.
struct IndicatorApi {
  AppIndicator* (*create)(const gchar* id, const gchar* icon_name, int category) = nullptr;
  void (*set_status)(AppIndicator*, int status) = nullptr;
  void (*set_menu)(AppIndicator*, GtkMenu*) = nullptr;
  void (*set_icon_full)(AppIndicator*, const gchar* icon, const gchar* description) = nullptr;
  void (*set_title)(AppIndicator*, const gchar*) = nullptr;
  std::string error;

  static const IndicatorApi& get() {
    static const IndicatorApi api = load();
    return api;
  }
  static IndicatorApi load() {
    IndicatorApi a;
    void* lib = nullptr;
    std::string tried;
    // The first library that loads wins. The reasons of failed attempts are collected, so the
    // final error covers both names.
    for (const char* name : {"libayatana-appindicator3.so.1", "libappindicator3.so.1"}) {
      lib = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (lib != nullptr) break;
      const char* e = dlerror();
      if (!tried.empty()) tried += "; ";
      tried += e != nullptr ? e : name;
    }
    if (lib == nullptr) {
      a.error = "tray icons need libayatana-appindicator3 (" + tried + ")";
      return a;
    }
    a.create = reinterpret_cast<decltype(a.create)>(dlsym(lib, "app_indicator_new"));
    a.set_status = reinterpret_cast<decltype(a.set_status)>(dlsym(lib, "app_indicator_set_status"));
    a.set_menu = reinterpret_cast<decltype(a.set_menu)>(dlsym(lib, "app_indicator_set_menu"));
    a.set_icon_full = reinterpret_cast<decltype(a.set_icon_full)>(dlsym(lib, "app_indicator_set_icon_full"));
    a.set_title = reinterpret_cast<decltype(a.set_title)>(dlsym(lib, "app_indicator_set_title"));
    if (!a.create || !a.set_status || !a.set_menu || !a.set_icon_full || !a.set_title) {
      a.error = "the indicator library lacks a function the tray needs";
    }
    return a;
  }
};

// These three numbers are the library's enum values, written out because its headers are not
// included.
constexpr int kCategoryApplicationStatus = 0;
constexpr int kStatusPassive = 0;
constexpr int kStatusActive = 1;
// A name from the icon theme, used when the caller does not ask for the program's own icon.
constexpr const char* kFallbackIconName = "application-x-executable";

}  // namespace

struct TrayIcons::Icon {
  GtkWidgetPtr<GtkWidget> menu;
  GObjectPtr<AppIndicator> indicator;  // declared after the menu: it is let go of first
  // Borrowed pointers into menu, by item id; they are valid only as long as that menu, so
  // fill_menu replaces both together.
  std::map<std::string, GtkWidget*> items;
  std::optional<std::string> title, tooltip;
  // Hides the icon before the indicator is released. The check covers an Icon whose indicator
  // could not be created.
  ~Icon() {
    const IndicatorApi& api = IndicatorApi::get();
    if (indicator) api.set_status(indicator.get(), kStatusPassive);
  }
};

namespace {

// Travels with one menu item's signal handler. emit points at the function inside TrayIcons, so
// that object must outlive its menus; the id is a copy of its own.
struct ItemData {
  std::function<void(const std::string&, const json::Value&)>* emit;
  std::string id;
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* d = static_cast<ItemData*>(data);
  json::Value payload = json::Value::object();
  payload["id"] = d->id;
  (*d->emit)("tray://menu-click", payload);
}

// GLib calls this when the signal connection goes away, which includes the end of the menu item,
// so ItemData lives exactly as long as its handler.
void free_item(gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }

// Builds a whole new menu and swaps it in; an existing one is not edited. An empty list gives an
// empty menu.
void fill_menu(TrayIcons::Icon& icon, std::vector<TrayMenuItem> items,
               std::function<void(const std::string&, const json::Value&)>* emit) {
  GtkWidget* menu = gtk_menu_new();
  // A new widget has a floating reference. Sinking it gives this function a real one, which passes
  // to icon.menu at the end.
  g_object_ref_sink(menu);
  icon.items.clear();
  for (auto& item : items) {
    GtkWidget* w = gtk_menu_item_new_with_label(item.text.c_str());
    gtk_widget_set_sensitive(w, item.enabled ? TRUE : FALSE);
    g_signal_connect_data(w, "activate", G_CALLBACK(on_item_activate), new ItemData{emit, item.id}, free_item,
                          static_cast<GConnectFlags>(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), w);
    // With duplicate ids both items show and send the same id, but the map keeps the later one,
    // which is the one activate reaches.
    icon.items[item.id] = w;
  }
  gtk_widget_show_all(menu);
  // The indicator gets the new menu before the reset below lets go of the old one, so it is not
  // left pointing at a released menu.
  IndicatorApi::get().set_menu(icon.indicator.get(), GTK_MENU(menu));
  icon.menu.reset(menu);
}

// The indicator has one text here for both settings: the title wins, then the tooltip, then an
// empty text. With tooltip "Sync" and title "Mail" it shows "Mail"; clearing the title brings
// "Sync" back. A title set to an empty string still counts as set.
void show_title(TrayIcons::Icon& icon) {
  std::string t = icon.title.value_or(icon.tooltip.value_or(""));
  IndicatorApi::get().set_title(icon.indicator.get(), t.c_str());
}

}  // namespace

TrayIcons::TrayIcons(std::function<void(const std::string&, const json::Value&)> emit,
                     std::function<GdkPixbuf*()> default_icon, std::string identifier)
    : emit_(std::move(emit)), default_icon_(std::move(default_icon)), identifier_(std::move(identifier)) {}

// The menu items point at emit_, so the icons are dropped here while it still exists, whatever the
// order of the members.
TrayIcons::~TrayIcons() { icons_.clear(); }

const std::string& TrayIcons::unavailable() const { return IndicatorApi::get().error; }

// Writes the default window icon to disk on first need and returns its path. Only a success is
// remembered: later calls return the same path without writing again, while a failure is tried
// anew.
Result<std::string> TrayIcons::default_icon_path() {
  if (!icon_path_.empty()) return icon_path_;
  GdkPixbuf* pixbuf = default_icon_ ? default_icon_() : nullptr;
  if (pixbuf == nullptr) return fail("the program has no default window icon");
  // The indicator takes a file, not pixels: the icon goes to the user's cache folder.
  std::filesystem::path dir = std::filesystem::path(g_get_user_cache_dir()) / identifier_ / "tray";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) return fail("cannot create " + dir.string() + ": " + ec.message());
  std::string path = (dir / "icon.png").string();
  GErrorPtr error;
  if (!gdk_pixbuf_save(pixbuf, path.c_str(), "png", error.out(), nullptr)) {
    return fail(error.message_or("cannot write the tray icon"));
  }
  icon_path_ = path;
  return icon_path_;
}

Status TrayIcons::create(const std::string& id, const std::optional<std::string>& tooltip, bool default_icon,
                         std::vector<TrayMenuItem> menu) {
  if (!unavailable().empty()) return fail(unavailable());
  if (id.empty()) return fail("a tray icon needs an id");
  // An icon with the same id is replaced. It has to go first, because emplace below would keep an
  // existing entry and discard the new icon.
  icons_.erase(id);
  std::string icon_name = kFallbackIconName;
  if (default_icon) {
    VS_TRY_DECL(auto path, default_icon_path());
    icon_name = path;
  }
  const IndicatorApi& api = IndicatorApi::get();
  // The identifier in front keeps equal ids of different programs apart: "app" and "main" give
  // "app-main".
  std::string indicator_id = identifier_ + "-" + id;
  auto icon = std::make_unique<Icon>();
  icon->indicator.reset(api.create(indicator_id.c_str(), icon_name.c_str(), kCategoryApplicationStatus));
  if (!icon->indicator) return fail("the indicator could not be created");
  // Sets the same icon again, this time with the identifier as its description, which create has
  // no parameter for.
  api.set_icon_full(icon->indicator.get(), icon_name.c_str(), identifier_.c_str());
  icon->tooltip = tooltip;
  show_title(*icon);
  fill_menu(*icon, std::move(menu), &emit_);  // an indicator without a menu is never shown
  api.set_status(icon->indicator.get(), kStatusActive);
  icons_.emplace(id, std::move(icon));
  return {};
}

bool TrayIcons::exists(const std::string& id) const { return icons_.contains(id); }

// Erasing destroys the Icon, which also hides it. An unknown id counts as success, unlike in the
// setters below.
Status TrayIcons::remove(const std::string& id) {
  icons_.erase(id);
  return {};
}

// Declares a reference named icon to the entry, or returns a "not found" failure from the calling
// method. It expands to several statements, so it must stand alone in a block, not as the body of
// an if.
#define VS_TRAY_FIND(icon, id)                                   \
  auto icon##_it = icons_.find(id);                              \
  if (icon##_it == icons_.end()) return fail("tray icon " + (id) + " not found"); \
  Icon& icon = *icon##_it->second

Status TrayIcons::set_menu(const std::string& id, std::vector<TrayMenuItem> menu) {
  VS_TRAY_FIND(icon, id);
  fill_menu(icon, std::move(menu), &emit_);
  return {};
}

Status TrayIcons::set_tooltip(const std::string& id, const std::optional<std::string>& tooltip) {
  VS_TRAY_FIND(icon, id);
  icon.tooltip = tooltip;
  show_title(icon);
  return {};
}

Status TrayIcons::set_title(const std::string& id, const std::optional<std::string>& title) {
  VS_TRAY_FIND(icon, id);
  icon.title = title;
  show_title(icon);
  return {};
}

Status TrayIcons::set_visible(const std::string& id, bool visible) {
  VS_TRAY_FIND(icon, id);
  // Hiding keeps the indicator, its menu and its texts, so showing it again needs no rebuild.
  IndicatorApi::get().set_status(icon.indicator.get(), visible ? kStatusActive : kStatusPassive);
  return {};
}

Status TrayIcons::set_icon(const std::string& id, bool default_icon) {
  VS_TRAY_FIND(icon, id);
  std::string name = kFallbackIconName;
  if (default_icon) {
    VS_TRY_DECL(auto path, default_icon_path());
    name = path;
  }
  IndicatorApi::get().set_icon_full(icon.indicator.get(), name.c_str(), identifier_.c_str());
  return {};
}

// Triggers a menu item from code. It goes through the same "activate" signal as a click, so the
// page gets the usual event. Returns false for an unknown icon or item and for a disabled item,
// which a user could not click either.
bool TrayIcons::activate(const std::string& id, const std::string& item_id) {
  auto it = icons_.find(id);
  if (it == icons_.end()) return false;
  auto item = it->second->items.find(item_id);
  if (item == it->second->items.end() || !gtk_widget_is_sensitive(item->second)) return false;
  gtk_menu_item_activate(GTK_MENU_ITEM(item->second));
  return true;
}

#undef VS_TRAY_FIND

namespace {

void reject_args(const Invocation& inv, const Error& e) {
  inv.responder.reject_text("invalid args for command " + inv.command + ": " + e.message);
}

// [{id, text, enabled?}]
Result<std::vector<TrayMenuItem>> read_menu(const json::Value& args, bool required) {
  // The first bad entry fails the whole list, so a menu is not built from half of it. The flag
  // decides whether a missing "menu" is an error: tray|set_menu needs one, tray|create does not.
  VS_TRY_DECL(auto list, required ? json::array(args, "menu") : json::opt_array(args, "menu"));
  std::vector<TrayMenuItem> out;
  // No list was given and none was required; the icon then gets an empty menu.
  if (list == nullptr) return out;
  for (const json::Value& item : *list) {
    if (!item.is_object()) return fail("field `menu`: expected a list of {id, text}");
    VS_TRY_DECL(auto id, json::text(item, "id"));
    VS_TRY_DECL(auto text, json::text(item, "text"));
    VS_TRY_DECL(auto enabled, json::opt_boolean(item, "enabled"));
    out.push_back(TrayMenuItem{id, text, enabled.value_or(true)});
  }
  return out;
}

// "default" (the default window icon) or null; other image forms are not built.
Result<bool> read_icon(const json::Value& args) {
  const json::Value* icon = json::find(args, "icon");
  // False selects the fallback theme icon, so leaving out the icon is not an error.
  if (icon == nullptr || icon->is_null()) return false;
  if (icon->is_string() && icon->get<std::string>() == "default") return true;
  return fail("field `icon`: only \"default\" (the default window icon) or null is supported by this host");
}

}  // namespace

// Creates the one TrayIcons object and registers the commands on it. The commands share ownership
// of it, but hold app by reference where they need the window icon, so app must outlive them.
void install_tray(App& app) {
  AppHandle handle = app.handle();
  auto icons = std::make_shared<TrayIcons>(
      [handle](const std::string& event, const json::Value& payload) { handle.emit(event, payload); },
      [&app] { return app.default_window_icon(); }, app.context().info.identifier);
  // Kept by the shared-state registry for the life of the application.
  handle.manage(icons);
  Builtins& b = app.builtins();

  // Reports only the size of the icon, not its pixels, or null when the program has none.
  b.add("app|default_window_icon", [&app](Invocation inv, const std::string&) {
    GdkPixbuf* icon = app.default_window_icon();
    if (icon == nullptr) return (void)inv.responder.resolve(nullptr);
    json::Value v = json::Value::object();
    v["width"] = gdk_pixbuf_get_width(icon);
    v["height"] = gdk_pixbuf_get_height(icon);
    inv.responder.resolve(v);
  });

  // Turns a Status into the command's reply: null on success, otherwise the error's message.
  auto answer = [](const Invocation& inv, const Status& s) {
    if (s) inv.responder.resolve(nullptr);
    else inv.responder.reject_text(s.error().message);
  };

  // All arguments are read before create runs, so a bad one is rejected while an existing icon
  // with this id is still untouched.
  b.add("tray|create", [icons, answer](Invocation inv, const std::string&) {
    auto id = json::text(inv.args, "id");
    if (!id) return reject_args(inv, id.error());
    auto tooltip = json::opt_text(inv.args, "tooltip");
    if (!tooltip) return reject_args(inv, tooltip.error());
    auto icon = read_icon(inv.args);
    if (!icon) return reject_args(inv, icon.error());
    auto menu = read_menu(inv.args, false);
    if (!menu) return reject_args(inv, menu.error());
    auto left = json::opt_boolean(inv.args, "showMenuOnLeftClick");
    if (!left) return reject_args(inv, left.error());
    // The indicator opens its menu on every click; showMenuOnLeftClick has nothing to change.
    answer(inv, icons->create(*id, *tooltip, *icon, std::move(*menu)));
  });
  b.add("tray|get_by_id", [icons](Invocation inv, const std::string&) {
    auto id = json::text(inv.args, "id");
    if (!id) return reject_args(inv, id.error());
    inv.responder.resolve(icons->exists(*id));
  });
  b.add("tray|remove_by_id", [icons, answer](Invocation inv, const std::string&) {
    auto id = json::text(inv.args, "id");
    if (!id) return reject_args(inv, id.error());
    answer(inv, icons->remove(*id));
  });
  b.add("tray|set_menu", [icons, answer](Invocation inv, const std::string&) {
    auto id = json::text(inv.args, "id");
    if (!id) return reject_args(inv, id.error());
    auto menu = read_menu(inv.args, true);
    if (!menu) return reject_args(inv, menu.error());
    answer(inv, icons->set_menu(*id, std::move(*menu)));
  });
  b.add("tray|set_tooltip", [icons, answer](Invocation inv, const std::string&) {
    auto id = json::text(inv.args, "id");
    if (!id) return reject_args(inv, id.error());
    auto tooltip = json::opt_text(inv.args, "tooltip");
    if (!tooltip) return reject_args(inv, tooltip.error());
    // An empty optional clears the tooltip; what shows then is the title, if one is set.
    answer(inv, icons->set_tooltip(*id, *tooltip));
  });
  b.add("tray|set_title", [icons, answer](Invocation inv, const std::string&) {
    auto id = json::text(inv.args, "id");
    if (!id) return reject_args(inv, id.error());
    auto title = json::opt_text(inv.args, "title");
    if (!title) return reject_args(inv, title.error());
    answer(inv, icons->set_title(*id, *title));
  });
  b.add("tray|set_visible", [icons, answer](Invocation inv, const std::string&) {
    auto id = json::text(inv.args, "id");
    if (!id) return reject_args(inv, id.error());
    auto visible = json::boolean(inv.args, "visible");
    if (!visible) return reject_args(inv, visible.error());
    answer(inv, icons->set_visible(*id, *visible));
  });
  b.add("tray|set_icon", [icons, answer](Invocation inv, const std::string&) {
    auto id = json::text(inv.args, "id");
    if (!id) return reject_args(inv, id.error());
    auto icon = read_icon(inv.args);
    if (!icon) return reject_args(inv, icon.error());
    answer(inv, icons->set_icon(*id, *icon));
  });
  b.add("tray|set_show_menu_on_left_click", [icons](Invocation inv, const std::string&) {
    auto id = json::text(inv.args, "id");
    if (!id) return reject_args(inv, id.error());
    auto enabled = json::boolean(inv.args, "enabled");
    if (!enabled) return reject_args(inv, enabled.error());
    // There is nothing to switch, but an unknown id still has to fail as it does in the other
    // setters.
    if (!icons->exists(*id)) return (void)inv.responder.reject_text("tray icon " + *id + " not found");
    inv.responder.resolve(nullptr);  // the indicator always opens its menu on a click
  });
}

}  // namespace vs::app
