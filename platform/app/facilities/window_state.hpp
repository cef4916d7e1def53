#pragma once
// Window state kept across runs in ".window-state.json" in the application data folder:
// size, position, maximised, visible, decorations and full screen of every window,
// recorded at the final exit and applied when the windows are created. A window is never
// restored hidden: a quit from the tray while it was hidden would otherwise start the
// program with no window to see.
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "platform/app/app.hpp"

typedef struct _GtkWindow GtkWindow;

namespace vs::app {

inline constexpr std::string_view kWindowStateFile = ".window-state.json";

struct WindowState {
  int width = 0, height = 0;  // inner size, logical pixels, while neither maximised nor full screen
  int x = 0, y = 0;
  bool has_position = false;
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;
};
using WindowStates = std::map<std::string, WindowState, std::less<>>;

// A file that does not parse yields no states (the defaults of the configuration apply).
WindowStates parse_window_states(std::string_view text);
std::string dump_window_states(const WindowStates& states);
WindowStates load_window_states(const std::filesystem::path& file);
Status save_window_states(const std::filesystem::path& file, const WindowStates& states);

// Follows one window's size, position and flags while it runs (GTK signals).
class WindowStateTracker {
 public:
  explicit WindowStateTracker(GtkWindow* window);
  ~WindowStateTracker();
  WindowStateTracker(const WindowStateTracker&) = delete;
  WindowStateTracker& operator=(const WindowStateTracker&) = delete;

  // Applies a saved state before the window is shown (never hides it).
  void apply(const WindowState& state);
  // The state as last seen while the window was shown.
  WindowState current() const;

 private:
  static int on_configure(void* widget, void* event, void* self);
  static int on_state(void* widget, void* event, void* self);
  void sample();
  struct Unref {  // GLib stays out of this header
    void operator()(GtkWindow* window) const;
  };
  std::unique_ptr<GtkWindow, Unref> window_;  // the window may be destroyed before the tracker goes
  WindowState state_;
};

std::unique_ptr<Facility> make_window_state_facility();
// For tests: the state file at another place.
std::unique_ptr<Facility> make_window_state_facility(std::filesystem::path file);

}  // namespace vs::app
