#pragma once
// System-wide keyboard shortcuts through an X11 key grab on the root window. libX11 is
// loaded at run time; its headers stay inside global_shortcut.cpp.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/app/app.hpp"

namespace vs::app {

enum ShortcutModifier : unsigned {
  kShortcutShift = 1,
  kShortcutControl = 2,
  kShortcutAlt = 4,
  kShortcutSuper = 8,
};

struct ParsedShortcut {
  unsigned modifiers = 0;
  std::string keysym_name;  // as XStringToKeysym takes it: "j", "F5", "space"
};

// "CommandOrControl+Shift+J": modifiers, then one key. Names are matched without case.
Result<ParsedShortcut> parse_shortcut(std::string_view text);

// The grabs of this process. Main thread only; the X connection is read from the main loop.
class GlobalShortcuts {
 public:
  static Result<std::unique_ptr<GlobalShortcuts>> open();
  ~GlobalShortcuts();

  // Registering a shortcut again replaces its handler (a page reload registers anew).
  Status add(const std::string& shortcut, std::function<void()> on_press);
  Status remove(const std::string& shortcut);
  bool contains(const std::string& shortcut) const;

  struct Impl;

 private:
  explicit GlobalShortcuts(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// global_shortcut|register, |unregister, |is_registered; presses send
// "global-shortcut://pressed" {shortcut, state: "Pressed"}.
std::unique_ptr<Facility> make_global_shortcut_facility();

}  // namespace vs::app
