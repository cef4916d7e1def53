#pragma once
// The application handle: what commands, facilities and background threads hold to reach
// the running application. Cheap to copy, usable from any thread; work that touches the
// window or the page is posted to the main thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/app/state.hpp"
#include "platform/json/json.hpp"
#include "platform/rt/executor.hpp"
#include "platform/rt/runtime.hpp"

namespace vs::app {

struct AppInfo {
  std::string name;        // product name, "Vorn Sorvel"
  std::string version;     // "0.12.2"
  std::string identifier;  // "com.vornsorvel.app"
};

// What the framework names on the product's behalf; the program fills these in.
struct ProductNames {
  std::string page_scheme;  // URI scheme of the program's own pages
  std::string ipc_handler;  // the page's message handler: window.webkit.messageHandlers.<name>
  std::string page_global;  // the client object the page sees: window.<name>
  std::string program;      // argv[0], the client's `host` and the log prefix "[<program>]"
};

// What the window layer plugs in. Every hook is called on the main thread only.
struct HostHooks {
  // Runs __dispatch(event, payload) in the page of the window `label` (empty: every window).
  std::function<void(const std::string& label, const std::string& event, const json::Value& payload)> deliver;
  // Starts the exit path with this code.
  std::function<void(int code)> exit;
  // Shows, restores and focuses the window `label`.
  std::function<void(const std::string& label)> show_window;
};

class AppCore {
 public:
  AppCore(AppInfo info, std::shared_ptr<rt::Runtime> runtime, std::shared_ptr<rt::Executor> main);

  const AppInfo& info() const { return info_; }
  StateRegistry& states() { return states_; }
  rt::Runtime& runtime() { return *runtime_; }
  rt::Executor& main() { return *main_; }

  // Set once by the window layer before the loop runs.
  void set_hooks(HostHooks hooks);
  const HostHooks& hooks() const { return hooks_; }

  using ListenerId = std::uint64_t;
  using Listener = std::function<void(const std::string& event, const json::Value& payload)>;
  ListenerId listen(std::string event, Listener fn);
  void unlisten(ListenerId id);
  // Calls the back end's listeners of `event` (on the calling thread).
  void notify_listeners(const std::string& event, const json::Value& payload);

 private:
  AppInfo info_;
  std::shared_ptr<rt::Runtime> runtime_;
  std::shared_ptr<rt::Executor> main_;
  StateRegistry states_;
  HostHooks hooks_;
  std::mutex listeners_mu_;
  std::map<ListenerId, std::pair<std::string, Listener>> listeners_;
  ListenerId next_listener_ = 1;
};

class AppHandle {
 public:
  AppHandle() = default;
  explicit AppHandle(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}

  bool valid() const { return core_ != nullptr; }
  const AppInfo& info() const { return core_->info(); }
  StateRegistry& states() const { return core_->states(); }
  template <class T>
  std::shared_ptr<T> state() const {
    return core_->states().get<T>();
  }
  template <class T>
  bool manage(std::shared_ptr<T> state) const {
    return core_->states().manage<T>(std::move(state));
  }
  rt::Runtime& runtime() const { return core_->runtime(); }
  // Runs `task` on the GTK main thread, later.
  void post_main(std::function<void()> task) const { core_->main().post(std::move(task)); }

  // Sends an event to every window's page and to the back end's listeners.
  void emit(std::string event, json::Value payload = nullptr) const;
  // Sends an event to the page of one window (and to the back end's listeners).
  void emit_to(std::string label, std::string event, json::Value payload = nullptr) const;
  // Asks the application to exit with `code`; the final exit event follows on the main thread.
  void exit(int code) const;
  // Shows, restores and focuses a window (label "main").
  void show_window(std::string label = "main") const;

  AppCore::ListenerId listen(std::string event, AppCore::Listener fn) const {
    return core_->listen(std::move(event), std::move(fn));
  }
  void unlisten(AppCore::ListenerId id) const { core_->unlisten(id); }

  AppCore& core() const { return *core_; }

 private:
  std::shared_ptr<AppCore> core_;
};

}  // namespace vs::app
