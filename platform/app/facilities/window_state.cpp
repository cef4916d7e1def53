/*
 * Saves each configured window's geometry and flags as JSON and puts them back at the next start.
 * The facility settles the file path in install, which must precede the other two steps;
 * windows_created loads the file and gives each window a tracker, applying the saved state if
 * there is one. From then on GTK signals keep the tracker's state current, and exit merges the
 * trackers' states into the file. Parsing is lenient throughout, so damaged entries fall back to
 * defaults instead of stopping the start.
 */
#include "platform/app/facilities/window_state.hpp"
#include "platform/app/log_prefix.hpp"

#include <gtk/gtk.h>

#include "platform/app/glib_ptr.hpp"
#include "platform/app/work_area.hpp"
#include "platform/app/window_fit.hpp"
#include "platform/log/log.hpp"
#include "platform/paths/runtime_profile.hpp"

namespace vs::app {

namespace {

// Gives the fallback for a missing key, a null, a wrong type or a number beyond 100000 either way.
// A width of 250000 thus becomes 0, which apply ignores, and later sums such as s.x + 40 cannot
// overflow.
template <class T>
T value_or(const json::Value& obj, const char* key, T fallback) {
  const json::Value* v = json::find(obj, key);
  if (v == nullptr || v->is_null()) return fallback;
  if constexpr (std::is_same_v<T, bool>) {
    return v->is_boolean() ? v->get<bool>() : fallback;
  } else {
    if (!v->is_number_integer()) return fallback;
    auto n = v->get<long long>();
    if (n < -100000 || n > 100000) return fallback;
    return static_cast<T>(n);
  }
}

}  // namespace

WindowStates parse_window_states(std::string_view text) {
  WindowStates out;
  auto parsed = json::parse(text);
  if (!parsed || !parsed->is_object()) return out;
  for (const auto& [label, v] : parsed->items()) {
    // One malformed entry is dropped while the other windows keep theirs.
    if (!v.is_object()) continue;
    WindowState s;
    s.width = value_or(v, "width", 0);
    s.height = value_or(v, "height", 0);
    s.has_position = json::find(v, "x") != nullptr && json::find(v, "y") != nullptr;
    s.x = value_or(v, "x", 0);
    s.y = value_or(v, "y", 0);
    s.maximized = value_or(v, "maximized", false);
    s.visible = value_or(v, "visible", true);
    s.decorated = value_or(v, "decorated", true);
    s.fullscreen = value_or(v, "fullscreen", false);
    out.emplace(label, s);
  }
  return out;
}

std::string dump_window_states(const WindowStates& states) {
  json::Value root = json::Value::object();
  for (const auto& [label, s] : states) {
    json::Value v = json::Value::object();
    v["width"] = s.width;
    v["height"] = s.height;
    // Leaves the keys out when no position is known, so that reading the file back does not turn
    // the unset 0, 0 into a real place.
    if (s.has_position) {
      v["x"] = s.x;
      v["y"] = s.y;
    }
    v["maximized"] = s.maximized;
    v["visible"] = s.visible;
    v["decorated"] = s.decorated;
    v["fullscreen"] = s.fullscreen;
    root[label] = v;
  }
  return json::dump(root);
}

WindowStates load_window_states(const std::filesystem::path& file) {
  gchar* raw = nullptr;
  gsize length = 0;
  // A missing file, as on a first run, counts as having no saved states and is not an error.
  if (!g_file_get_contents(file.c_str(), &raw, &length, nullptr)) return {};
  GCharPtr text(raw);
  WindowStates states = parse_window_states(std::string_view(text.get(), length));
  return states;
}

Status save_window_states(const std::filesystem::path& file, const WindowStates& states) {
  std::string text = dump_window_states(states);
  std::error_code ec;
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) return fail(ec.message());
  GErrorPtr error;
  // Temporary file in the same folder, then renamed over the old one.
  if (!g_file_set_contents(file.c_str(), text.data(), static_cast<gssize>(text.size()), error.out())) {
    return fail(error.message_or("write failed"));
  }
  return {};
}

void WindowStateTracker::Unref::operator()(GtkWindow* window) const { g_object_unref(window); }

// The handlers receive this object as a raw pointer, so it must stay at one address until the
// destructor disconnects them. The default size seeds the state in case no event is ever sampled;
// GTK gives -1 for an unset size, which apply passes over.
WindowStateTracker::WindowStateTracker(GtkWindow* window) : window_(GTK_WINDOW(g_object_ref(window))) {
  g_signal_connect(window_.get(), "configure-event", G_CALLBACK(on_configure), this);
  g_signal_connect(window_.get(), "window-state-event", G_CALLBACK(on_state), this);
  int w = 0, h = 0;
  gtk_window_get_default_size(window_.get(), &w, &h);
  state_.width = w;
  state_.height = h;
  state_.decorated = gtk_window_get_decorated(window_.get()) != 0;
}

// Runs before window_ drops its reference, so the object is still there to disconnect from even if
// the window was already destroyed.
WindowStateTracker::~WindowStateTracker() {
  g_signal_handlers_disconnect_by_data(window_.get(), this);
}

int WindowStateTracker::on_configure(void*, void*, void* self) {
  static_cast<WindowStateTracker*>(self)->sample();
  // FALSE lets GTK and other handlers see the event too.
  return FALSE;
}

// Keeps the flags that sample consults to decide whether a reported size is the normal one.
int WindowStateTracker::on_state(void*, void* event, void* self) {
  auto* t = static_cast<WindowStateTracker*>(self);
  auto* e = static_cast<GdkEventWindowState*>(event);
  t->state_.maximized = (e->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  t->state_.fullscreen = (e->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

void WindowStateTracker::sample() {
  if (!gtk_widget_get_visible(GTK_WIDGET(window_.get()))) return;
  state_.decorated = gtk_window_get_decorated(window_.get()) != 0;
  // With 1200x800 stored, a sample taken while maximized at 1920x1080 changes nothing, so the next
  // run can leave the maximized state at 1200x800.
  if (state_.maximized || state_.fullscreen) return;  // keep the size to come back to
  gtk_window_get_size(window_.get(), &state_.width, &state_.height);
  gtk_window_get_position(window_.get(), &state_.x, &state_.y);
  state_.has_position = true;
}

// Sets the normal size and place first and maximizes or goes full screen last, so that the window
// has a geometry to return to. Size and place are also copied into state_, so they are saved again
// even if no sample follows.
void WindowStateTracker::apply(const WindowState& s) {
  if (s.width > 0 && s.height > 0) {
    // A size saved on a larger monitor (or before the first size fitted the screen) is
    // cut to the work area it comes back on.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_.get()));
    const WorkArea area = s.has_position ? work_area_for(display, &s.x, &s.y) : work_area_for(display);
    const WindowSize size = fit_to_work_area({s.width, s.height, 0, 0}, area.width, area.height);
    gtk_window_set_default_size(window_.get(), size.width, size.height);
    gtk_window_resize(window_.get(), size.width, size.height);
    state_.width = size.width;
    state_.height = size.height;
  }
  if (s.has_position) {
    // Only onto a monitor that is still there, so that a window never comes back off screen.
    GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window_.get()));
    // GDK returns a nearby monitor when none holds the point, so its bounds are checked as well.
    // With a second monitor at x 1920 gone, a saved x of 2000 probes 2040, outside 0 to 1919, and
    // the window is not moved. Probing slightly inside the corner still accepts a window at x -10.
    GdkMonitor* monitor = gdk_display_get_monitor_at_point(display, s.x + 40, s.y + 20);
    GdkRectangle area{};
    if (monitor != nullptr) gdk_monitor_get_geometry(monitor, &area);
    if (monitor != nullptr && s.x + 40 >= area.x && s.x + 40 < area.x + area.width && s.y + 20 >= area.y &&
        s.y + 20 < area.y + area.height) {
      gtk_window_move(window_.get(), s.x, s.y);
      state_.x = s.x;
      state_.y = s.y;
      state_.has_position = true;
    }
  }
  gtk_window_set_decorated(window_.get(), s.decorated ? TRUE : FALSE);
  if (s.maximized) gtk_window_maximize(window_.get());
  if (s.fullscreen) gtk_window_fullscreen(window_.get());
  // s.visible is recorded but never applied: the window is never restored hidden.
}

WindowState WindowStateTracker::current() const {
  WindowState s = state_;
  // Visibility is read at the moment of the call; no signal handler tracks it.
  s.visible = gtk_widget_get_visible(GTK_WIDGET(window_.get())) != 0;
  return s;
}

namespace {

class WindowStateFacility final : public Facility {
 public:
  explicit WindowStateFacility(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}
  std::string_view name() const override { return "window state"; }

  Status install(App& app) override {
    if (!file_) {
      VS_TRY_DECL(auto root, runtime_profile::app_data_root(app.context().info.identifier));
      file_ = root / std::string(kWindowStateFile);
    }
    return {};
  }

  // Only windows from the configuration get a tracker. One without a saved entry keeps its
  // configured look and is still recorded at exit.
  void windows_created(App& app) override {
    WindowStates saved = load_window_states(*file_);
    for (const auto& config : app.context().windows) {
      GtkWindow* w = app.gtk_window(config.label);
      if (w == nullptr) continue;
      auto tracker = std::make_unique<WindowStateTracker>(w);
      if (auto it = saved.find(config.label); it != saved.end()) tracker->apply(it->second);
      trackers_.emplace(config.label, std::move(tracker));
    }
  }

  void exit(App&) override {
    // The exit path hides the windows before this runs; the tracked state is what the
    // user last saw.
    WindowStates states = load_window_states(*file_);
    for (const auto& [label, tracker] : trackers_) {
      WindowState s = tracker->current();
      s.visible = true;
      states[label] = s;
    }
    // A failed save is logged and the exit goes on; the earlier states then apply at the next
    // start.
    if (auto saved = save_window_states(*file_, states); !saved) {
      vs::log::line(log_prefix() + fmt::format("window state not saved: {}", saved.error().message));
    }
    trackers_.clear();
  }

 private:
  std::optional<std::filesystem::path> file_;
  std::map<std::string, std::unique_ptr<WindowStateTracker>> trackers_;
};

}  // namespace

// Without a path, install derives it from the application's identifier.
std::unique_ptr<Facility> make_window_state_facility() { return std::make_unique<WindowStateFacility>(std::nullopt); }
std::unique_ptr<Facility> make_window_state_facility(std::filesystem::path file) {
  return std::make_unique<WindowStateFacility>(std::move(file));
}

}  // namespace vs::app
