#pragma once
// A running application core without a window: commands post to a queue the test drains,
// replies are collected as text.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "desktop/ipc/command_table.hpp"
#include "platform/app/handle.hpp"
#include "platform/rt/executor.hpp"
#include "vs/version.hpp"

namespace vs::ipc::testing {

struct IpcFixture {
  std::shared_ptr<rt::QueueExecutor> main = std::make_shared<rt::QueueExecutor>();
  std::shared_ptr<app::AppCore> core = std::make_shared<app::AppCore>(
      app::AppInfo{"Vorn Sorvel", VS_VERSION, "com.vornsorvel.app"}, std::make_shared<rt::Runtime>(), main);
  app::AppHandle handle{core};
  CommandTable table;

  // An async row's task holds the core (and with it the runtime) until its closure is
  // gone; the runtime must not be destroyed on one of its own workers.
  ~IpcFixture() {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      main->run_all();
      if (core.use_count() <= 2) break;  // `core` and `handle`
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> replies;

  // Sends one call; returns whether the table took it. Replies land in `replies`.
  bool send(std::string name, json::Value args = json::Value::object()) {
    app::Invocation inv;
    inv.command = name;
    inv.args = std::move(args);
    inv.responder = app::Responder(name, [this](std::string r) {
      std::lock_guard lock(mu);
      replies.push_back(std::move(r));
      cv.notify_all();
    });
    app::Responder keep = inv.responder;
    bool handled = table.dispatch(inv, handle);
    if (!handled) keep.reject_text("command " + name + " not found");  // as the framework does
    return handled;
  }

  // Waits until `n` replies arrived (async rows answer from worker threads).
  std::vector<std::string> wait_replies(std::size_t n) {
    std::unique_lock lock(mu);
    cv.wait_for(lock, std::chrono::seconds(10), [&] { return replies.size() >= n; });
    return replies;
  }

  // Sends one call and returns its single reply text.
  std::string call(std::string name, json::Value args = json::Value::object()) {
    std::size_t before;
    {
      std::lock_guard lock(mu);
      before = replies.size();
    }
    send(std::move(name), std::move(args));
    auto all = wait_replies(before + 1);
    return all.size() > before ? all[before] : "(no reply)";
  }
};

}  // namespace vs::ipc::testing
