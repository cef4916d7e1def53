#pragma once
// Tray icons through libayatana-appindicator (loaded at run time; libappindicator3 as a
// fallback). The indicator protocol has no click events: the icon opens its menu on any
// click, so "tray://click" and "tray://double-click" are never sent; menu choices send
// "tray://menu-click" {id}. The tooltip is shown as the indicator's title.
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/app/app.hpp"

typedef struct _GdkPixbuf GdkPixbuf;

namespace vs::app {

struct TrayMenuItem {
  std::string id;
  std::string text;
  bool enabled = true;
};

class TrayIcons {
 public:
  // `emit` sends an event to the page; `default_icon` gives the default window icon (or
  // nullptr), which exists only once the application runs.
  TrayIcons(std::function<void(const std::string& event, const json::Value& payload)> emit,
            std::function<GdkPixbuf*()> default_icon, std::string identifier);
  ~TrayIcons();

  // "" when the indicator library is loaded, else why not.
  const std::string& unavailable() const;

  // An id that exists already is replaced (a reloaded page creates its icon anew).
  Status create(const std::string& id, const std::optional<std::string>& tooltip, bool default_icon,
                std::vector<TrayMenuItem> menu);
  bool exists(const std::string& id) const;
  Status remove(const std::string& id);
  Status set_menu(const std::string& id, std::vector<TrayMenuItem> menu);
  Status set_tooltip(const std::string& id, const std::optional<std::string>& tooltip);
  Status set_title(const std::string& id, const std::optional<std::string>& title);
  Status set_visible(const std::string& id, bool visible);
  Status set_icon(const std::string& id, bool default_icon);
  // As if the user chose the item (tests, keyboard navigation).
  bool activate(const std::string& id, const std::string& item_id);

  struct Icon;

 private:
  std::function<void(const std::string&, const json::Value&)> emit_;
  std::function<GdkPixbuf*()> default_icon_;
  std::string identifier_;
  std::string icon_path_;  // the default icon written out for the indicator
  std::map<std::string, std::unique_ptr<Icon>> icons_;
  Result<std::string> default_icon_path();
};

// tray|* operations and app|default_window_icon. The builder has no slot for the tray:
// the program installs it after building.
void install_tray(App& app);

}  // namespace vs::app
