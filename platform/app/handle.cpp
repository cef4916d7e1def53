/*
 * Carries events and window requests from any holder of a handle to the main executor. AppHandle's
 * methods only post a task and return, so their effects come later; the task calls the host's hook
 * if one is set and, for events, then runs the in-process listeners. Listeners sit in a map under
 * a mutex.
 */
#include "platform/app/handle.hpp"
#include "platform/app/log_prefix.hpp"

#include <vector>

#include "platform/log/log.hpp"

namespace vs::app {

AppCore::AppCore(AppInfo info, std::shared_ptr<rt::Runtime> runtime, std::shared_ptr<rt::Executor> main)
    : info_(std::move(info)), runtime_(std::move(runtime)), main_(std::move(main)) {}

void AppCore::set_hooks(HostHooks hooks) { hooks_ = std::move(hooks); }

AppCore::ListenerId AppCore::listen(std::string event, Listener fn) {
  std::lock_guard lock(listeners_mu_);
  ListenerId id = next_listener_++;
  listeners_.emplace(id, std::make_pair(std::move(event), std::move(fn)));
  return id;
}

void AppCore::unlisten(ListenerId id) {
  std::lock_guard lock(listeners_mu_);
  listeners_.erase(id);
}

// Because the matches are copied, a listener removed during this round may still run once more. A
// standard exception from one is logged and the remaining ones still run.
void AppCore::notify_listeners(const std::string& event, const json::Value& payload) {
  std::vector<Listener> matching;
  {
    // Copied out so that a listener may listen or unlisten without deadlock.
    std::lock_guard lock(listeners_mu_);
    for (auto& [id, entry] : listeners_) {
      if (entry.first == event) matching.push_back(entry.second);
    }
  }
  for (auto& fn : matching) {
    try {
      fn(event, payload);
    } catch (const std::exception& e) {
      vs::log::line(log_prefix() + fmt::format("listener of {} failed: {}", event, e.what()));
    }
  }
}

void AppHandle::emit(std::string event, json::Value payload) const { emit_to("", std::move(event), std::move(payload)); }

void AppHandle::emit_to(std::string label, std::string event, json::Value payload) const {
  // The task holds its own shared reference, so the core outlives a handle destroyed before the
  // task runs.
  auto core = core_;
  core->main().post([core, label = std::move(label), event = std::move(event), payload = std::move(payload)] {
    if (core->hooks().deliver) core->hooks().deliver(label, event, payload);
    // Listeners are matched by event name alone; the label goes only to the deliver hook.
    core->notify_listeners(event, payload);
  });
}

void AppHandle::exit(int code) const {
  auto core = core_;
  core->main().post([core, code] {
    if (core->hooks().exit) {
      core->hooks().exit(code);
    } else {
      vs::log::line(log_prefix() + fmt::format("exit({}) requested before the application runs", code));
    }
  });
}

void AppHandle::show_window(std::string label) const {
  auto core = core_;
  core->main().post([core, label = std::move(label)] {
    if (core->hooks().show_window) core->hooks().show_window(label);
  });
}

}  // namespace vs::app
