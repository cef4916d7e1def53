/*
 * Turns shortcut texts from the page into X11 key grabs, and key presses back into page events. A
 * register call opens the X connection if there is none, parses the text into modifiers and a
 * keysym name, finds the keycode and grabs it, and stores the grab under the text as given. The
 * GLib main loop watches the connection's socket; when it is readable, the waiting key events are
 * matched against the stored grabs and the handler of a fresh press is called. The connection, its
 * watch and the grabs belong to one object and end with it.
 */
#include "platform/app/facilities/global_shortcut.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <dlfcn.h>
#include <glib-unix.h>
#include <glib.h>

// Xlib's macro would hide vs::Status below.
#undef Status

#include <map>
#include <vector>

namespace vs::app {

namespace {

// libX11, loaded once; nullptr members when it is missing.
struct X11Api {
  void* lib = nullptr;
  decltype(&XOpenDisplay) open_display = nullptr;
  decltype(&XCloseDisplay) close_display = nullptr;
  decltype(&XDefaultRootWindow) default_root = nullptr;
  decltype(&XConnectionNumber) connection_number = nullptr;
  decltype(&XStringToKeysym) string_to_keysym = nullptr;
  decltype(&XKeysymToKeycode) keysym_to_keycode = nullptr;
  decltype(&XGrabKey) grab_key = nullptr;
  decltype(&XUngrabKey) ungrab_key = nullptr;
  decltype(&XSync) sync = nullptr;
  decltype(&XSetErrorHandler) set_error_handler = nullptr;
  decltype(&XPending) pending = nullptr;
  decltype(&XNextEvent) next_event = nullptr;
  decltype(&XkbSetDetectableAutoRepeat) detectable_auto_repeat = nullptr;
  std::string error;

  // The static runs load once, so a failed load is remembered too and later calls get the same
  // error.
  static const X11Api& get() {
    static const X11Api api = load();
    return api;
  }

  static X11Api load() {
    X11Api a;
    a.lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (a.lib == nullptr) {
      const char* e = dlerror();
      a.error = std::string("libX11 is not available: ") + (e != nullptr ? e : "dlopen failed");
      return a;
    }
    bool ok = true;
    // Takes the pointer type from the field it fills, so the signatures come from the X headers
    // while these calls need no link to libX11. A missing name clears ok, and the other lookups
    // still run.
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(a.lib, name));
      if (fn == nullptr) ok = false;
    };
    sym(a.open_display, "XOpenDisplay");
    sym(a.close_display, "XCloseDisplay");
    sym(a.default_root, "XDefaultRootWindow");
    sym(a.connection_number, "XConnectionNumber");
    sym(a.string_to_keysym, "XStringToKeysym");
    sym(a.keysym_to_keycode, "XKeysymToKeycode");
    sym(a.grab_key, "XGrabKey");
    sym(a.ungrab_key, "XUngrabKey");
    sym(a.sync, "XSync");
    sym(a.set_error_handler, "XSetErrorHandler");
    sym(a.pending, "XPending");
    sym(a.next_event, "XNextEvent");
    sym(a.detectable_auto_repeat, "XkbSetDetectableAutoRepeat");
    if (!ok) a.error = "libX11 lacks a function the global shortcuts need";
    return a;
  }
};

// Caps Lock and Num Lock must not stop a shortcut, so every grab comes in four variants.
constexpr unsigned kLockVariants[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// Bits kept from an event's state before it is compared with a grab; the lock bits fall out.
// Ctrl+Shift+J with Num Lock on arrives as 4 | 1 | 16 = 21, and 21 & 77 leaves 5, the value stored
// for the grab.
constexpr unsigned kRelevantMods = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

// Xlib hands its error handler no user pointer, so the code travels through this global: add
// clears it before grabbing and reads it after a sync.
int g_grab_error = 0;
// Replaces Xlib's default handler for a while, which would end the process on a refused grab.
int on_x_error(Display*, XErrorEvent* e) {
  g_grab_error = e->error_code;
  return 0;
}

unsigned x_modifiers(unsigned ours) {
  unsigned m = 0;
  if (ours & kShortcutShift) m |= ShiftMask;
  if (ours & kShortcutControl) m |= ControlMask;
  if (ours & kShortcutAlt) m |= Mod1Mask;
  if (ours & kShortcutSuper) m |= Mod4Mask;
  return m;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(g_ascii_tolower(c));
  return out;
}

// Gives the name XStringToKeysym knows for a key, or nothing for an unknown one. Besides single
// characters it takes codes such as "KeyJ" and "Digit5", F1 to F24 and the names in the table.
std::optional<std::string> key_name(std::string_view key) {
  if (key.size() == 1) {
    char c = key[0];
    if (g_ascii_isalpha(c)) return std::string(1, static_cast<char>(g_ascii_tolower(c)));
    if (g_ascii_isdigit(c)) return std::string(1, c);
    static const std::map<char, std::string> symbols = {
        {',', "comma"}, {'.', "period"}, {'/', "slash"},     {';', "semicolon"}, {'\'', "apostrophe"},
        {'[', "bracketleft"}, {']', "bracketright"}, {'\\', "backslash"}, {'-', "minus"}, {'=', "equal"},
        {'`', "grave"}, {'+', "plus"}};
    if (auto it = symbols.find(c); it != symbols.end()) return it->second;
    return std::nullopt;
  }
  std::string k = lower(key);
  if (k.starts_with("key") && k.size() == 4 && g_ascii_isalpha(k[3])) return std::string(1, k[3]);
  if (k.starts_with("digit") && k.size() == 6 && g_ascii_isdigit(k[5])) return std::string(1, k[5]);
  if (k[0] == 'f' && k.size() <= 3) {
    int n = std::atoi(k.c_str() + 1);
    // Comparing the number's own text with the input refuses leading zeros and trailing
    // characters: "F12" gives 12 and matches, while "F05" gives 5, and "5" is not "05".
    if (n >= 1 && n <= 24 && std::to_string(n) == k.substr(1)) return "F" + std::to_string(n);
  }
  static const std::map<std::string, std::string> named = {
      {"space", "space"},       {"enter", "Return"},      {"return", "Return"},   {"tab", "Tab"},
      {"escape", "Escape"},     {"esc", "Escape"},        {"backspace", "BackSpace"}, {"delete", "Delete"},
      {"del", "Delete"},        {"insert", "Insert"},     {"home", "Home"},       {"end", "End"},
      {"pageup", "Prior"},      {"pagedown", "Next"},     {"up", "Up"},           {"down", "Down"},
      {"left", "Left"},         {"right", "Right"},       {"arrowup", "Up"},      {"arrowdown", "Down"},
      {"arrowleft", "Left"},    {"arrowright", "Right"},  {"plus", "plus"},       {"minus", "minus"},
      {"comma", "comma"},       {"period", "period"},     {"slash", "slash"},     {"backquote", "grave"},
      {"semicolon", "semicolon"}, {"equal", "equal"},     {"printscreen", "Print"},
  };
  if (auto it = named.find(k); it != named.end()) return it->second;
  return std::nullopt;
}

}  // namespace

// Splits at the plus signs, trims the parts, and reads the last as the key and the others as
// modifiers. "CommandOrControl+Shift+J" gives modifiers 2 | 1 = 3 and keysym "j". A lone "F5" is
// accepted with modifiers 0.
Result<ParsedShortcut> parse_shortcut(std::string_view text) {
  ParsedShortcut out;
  std::vector<std::string> parts;
  std::size_t start = 0;
  // "Ctrl++" means Ctrl and the plus key: a '+' right after a separator is the key.
  for (std::size_t i = 0; i <= text.size(); ++i) {
    // In "Ctrl++" the plus at 4 ends "Ctrl" and sets start to 5; the plus at 5 is not past start,
    // so it stays, and the end of the text at 6 closes the part "+".
    if (i == text.size() || (text[i] == '+' && i > start)) {
      std::string_view part = text.substr(start, i - start);
      while (!part.empty() && g_ascii_isspace(part.front())) part.remove_prefix(1);
      while (!part.empty() && g_ascii_isspace(part.back())) part.remove_suffix(1);
      parts.emplace_back(part);
      start = i + 1;
    }
  }
  // An empty text or one that ends in a separator, such as "Ctrl+", leaves an empty last part.
  if (parts.empty() || parts.back().empty()) return fail("invalid shortcut \"" + std::string(text) + "\"");
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string m = lower(parts[i]);
    if (m == "shift") out.modifiers |= kShortcutShift;
    else if (m == "control" || m == "ctrl" || m == "commandorcontrol" || m == "cmdorctrl") out.modifiers |= kShortcutControl;
    else if (m == "alt" || m == "option") out.modifiers |= kShortcutAlt;
    else if (m == "super" || m == "meta" || m == "command" || m == "cmd") out.modifiers |= kShortcutSuper;
    else return fail("invalid shortcut \"" + std::string(text) + "\": unknown modifier \"" + parts[i] + "\"");
  }
  auto key = key_name(parts.back());
  if (!key) return fail("invalid shortcut \"" + std::string(text) + "\": unknown key \"" + parts.back() + "\"");
  out.keysym_name = *key;
  return out;
}

// The watch holds a raw pointer to this object, so it must stay at one address; the unique_ptr
// that owns it can move without moving the object.
struct GlobalShortcuts::Impl {
  const X11Api& x = X11Api::get();
  Display* display = nullptr;
  ::Window root = 0;
  guint watch = 0;
  struct Grab {
    KeyCode keycode;
    unsigned mods;
    std::function<void()> on_press;
    bool held = false;
  };
  // Keyed by the text the caller gave, not by its parsed form: add, remove and contains need the
  // same spelling.
  std::map<std::string, Grab> grabs;

  // A null display means open gave up early and there is nothing to undo. Otherwise the watch goes
  // before the connection, so the main loop does not poll a closed descriptor.
  ~Impl() {
    if (display == nullptr) return;
    for (auto& [name, g] : grabs) ungrab(g);
    x.sync(display, False);
    if (watch != 0) g_source_remove(watch);
    x.close_display(display);
  }

  void ungrab(const Grab& g) {
    for (unsigned v : kLockVariants) x.ungrab_key(display, g.keycode, g.mods | v, root);
  }

  // Runs until the queue is empty. XPending also reads what the socket holds, so next_event has an
  // event ready and does not block the main loop.
  void drain() {
    while (x.pending(display) > 0) {
      XEvent event;
      x.next_event(display, &event);
      if (event.type != KeyPress && event.type != KeyRelease) continue;
      unsigned mods = event.xkey.state & kRelevantMods;
      if (event.type == KeyRelease) {
        // The modifiers may be let go first, so a release ends the hold by key alone.
        for (auto& [name, g] : grabs) {
          if (g.keycode == event.xkey.keycode) g.held = false;
        }
        continue;
      }
      for (auto& [name, g] : grabs) {
        if (g.keycode != event.xkey.keycode || g.mods != mods) continue;
        if (!g.held) {  // auto-repeat sends more presses while the key is held
          g.held = true;
          // The copy keeps the callable alive should the handler replace or remove its own entry;
          // the break below then leaves the loop without advancing through the changed map.
          auto fn = g.on_press;
          if (fn) fn();
        }
        break;
      }
    }
  }

  static gboolean on_readable(gint, GIOCondition, gpointer self) {
    static_cast<Impl*>(self)->drain();
    return G_SOURCE_CONTINUE;
  }
};

GlobalShortcuts::GlobalShortcuts(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
GlobalShortcuts::~GlobalShortcuts() = default;

Result<std::unique_ptr<GlobalShortcuts>> GlobalShortcuts::open() {
  auto impl = std::make_unique<Impl>();
  if (!impl->x.error.empty()) return fail(impl->x.error);
  const char* display_name = g_getenv("DISPLAY");
  if (display_name == nullptr || *display_name == '\0') return fail("global shortcuts need an X11 display (DISPLAY is not set)");
  impl->display = impl->x.open_display(nullptr);
  if (impl->display == nullptr) return fail(std::string("cannot open the X display ") + display_name);
  impl->root = impl->x.default_root(impl->display);
  Bool supported = False;
  // In its default mode X sends a release ahead of each repeated press, which would end the hold
  // in drain and call the handler again and again.
  impl->x.detectable_auto_repeat(impl->display, True, &supported);
  impl->watch = g_unix_fd_add(impl->x.connection_number(impl->display), G_IO_IN, &Impl::on_readable, impl.get());
  return std::unique_ptr<GlobalShortcuts>(new GlobalShortcuts(std::move(impl)));
}

Status GlobalShortcuts::add(const std::string& shortcut, std::function<void()> on_press) {
  if (auto it = impl_->grabs.find(shortcut); it != impl_->grabs.end()) {
    // A known text only gets the new handler; its grab and hold state stay as they are.
    it->second.on_press = std::move(on_press);
    return {};
  }
  VS_TRY_DECL(auto parsed, parse_shortcut(shortcut));
  const X11Api& x = impl_->x;
  KeySym sym = x.string_to_keysym(parsed.keysym_name.c_str());
  KeyCode code = sym == NoSymbol ? 0 : x.keysym_to_keycode(impl_->display, sym);
  // Covers both an unknown keysym and a key the layout lacks. Keycode 0 must not reach XGrabKey,
  // where it is AnyKey and asks for all keys.
  if (code == 0) return fail("the key of \"" + shortcut + "\" is not on this keyboard");
  Impl::Grab grab{code, x_modifiers(parsed.modifiers), std::move(on_press)};

  // A grab another program holds comes back as an asynchronous BadAccess; sync to see it.
  x.sync(impl_->display, False);
  g_grab_error = 0;
  auto previous = x.set_error_handler(on_x_error);
  for (unsigned v : kLockVariants) x.grab_key(impl_->display, code, grab.mods | v, impl_->root, True, GrabModeAsync, GrabModeAsync);
  x.sync(impl_->display, False);
  int error = g_grab_error;
  if (error != 0) {
    // Some variants may have been granted before one was refused, so all four are given back. The
    // temporary handler stays until the sync has brought in any error from this.
    impl_->ungrab(grab);
    x.sync(impl_->display, False);
  }
  x.set_error_handler(previous);
  if (error != 0) return fail("the shortcut \"" + shortcut + "\" is taken by another program");
  impl_->grabs.emplace(shortcut, std::move(grab));
  // The syncs may have moved key events from the socket into Xlib's queue, where the watch does
  // not see them, so they are handled now.
  impl_->drain();
  return {};
}

Status GlobalShortcuts::remove(const std::string& shortcut) {
  auto it = impl_->grabs.find(shortcut);
  if (it == impl_->grabs.end()) return {};
  impl_->ungrab(it->second);
  impl_->x.sync(impl_->display, False);
  impl_->grabs.erase(it);
  return {};
}

bool GlobalShortcuts::contains(const std::string& shortcut) const { return impl_->grabs.contains(shortcut); }

namespace {

class GlobalShortcutFacility final : public Facility {
 public:
  std::string_view name() const override { return "global shortcuts"; }

  Status install(App& app) override {
    AppHandle handle = app.handle();
    // The commands capture this, so the facility must outlive their registration.
    app.builtins().add("global_shortcut|register", [this, handle](Invocation inv, const std::string&) {
      auto shortcut = json::text(inv.args, "shortcut");
      if (!shortcut) return reject_args(inv, shortcut.error());
      auto shortcuts = ensure_open();
      if (!shortcuts) return (void)inv.responder.reject_text(shortcuts.error().message);
      std::string name = *shortcut;
      auto added = (*shortcuts)->add(name, [handle, name] {
        json::Value payload = json::Value::object();
        payload["shortcut"] = name;
        payload["state"] = "Pressed";
        handle.emit("global-shortcut://pressed", payload);
      });
      if (!added) return (void)inv.responder.reject_text(added.error().message);
      inv.responder.resolve(nullptr);
    });
    app.builtins().add("global_shortcut|unregister", [this](Invocation inv, const std::string&) {
      auto shortcut = json::text(inv.args, "shortcut");
      if (!shortcut) return reject_args(inv, shortcut.error());
      if (shortcuts_) {
        if (auto removed = shortcuts_->remove(*shortcut); !removed) {
          return (void)inv.responder.reject_text(removed.error().message);
        }
      }
      inv.responder.resolve(nullptr);
    });
    app.builtins().add("global_shortcut|is_registered", [this](Invocation inv, const std::string&) {
      auto shortcut = json::text(inv.args, "shortcut");
      if (!shortcut) return reject_args(inv, shortcut.error());
      inv.responder.resolve(shortcuts_ != nullptr && shortcuts_->contains(*shortcut));
    });
    return {};
  }

  void exit(App&) override { shortcuts_.reset(); }

 private:
  static void reject_args(const Invocation& inv, const Error& e) {
    inv.responder.reject_text("invalid args for command " + inv.command + ": " + e.message);
  }
  // Opens the connection on the first register call, so a program that registers nothing needs no
  // X display. A failed open leaves shortcuts_ null, and the next register tries again.
  Result<GlobalShortcuts*> ensure_open() {
    if (!shortcuts_) {
      VS_TRY_DECL(auto opened, GlobalShortcuts::open());
      shortcuts_ = std::move(opened);
    }
    return shortcuts_.get();
  }
  std::unique_ptr<GlobalShortcuts> shortcuts_;
};

}  // namespace

std::unique_ptr<Facility> make_global_shortcut_facility() { return std::make_unique<GlobalShortcutFacility>(); }

}  // namespace vs::app
