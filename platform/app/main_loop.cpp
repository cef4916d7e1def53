#include "platform/app/main_loop.hpp"
#include "platform/app/log_prefix.hpp"

#include <glib.h>

#include <exception>

#include "platform/log/log.hpp"

namespace vs::app {

namespace {

gboolean run_posted(gpointer data) {
  auto* task = static_cast<std::function<void()>*>(data);
  try {
    (*task)();
  } catch (const std::exception& e) {
    vs::log::line(log_prefix() + fmt::format("main-thread task failed: {}", e.what()));
  } catch (...) {
    vs::log::line(log_prefix() + "main-thread task failed");
  }
  return G_SOURCE_REMOVE;
}

void delete_task(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void MainLoopExecutor::post(std::function<void()> task) {
  // An idle source on the default context runs on the thread that owns it (the GTK main
  // thread) and keeps FIFO order among tasks of the same priority.
  GSource* source = g_idle_source_new();
  g_source_set_priority(source, G_PRIORITY_DEFAULT);
  g_source_set_callback(source, run_posted, new std::function<void()>(std::move(task)), delete_task);
  g_source_attach(source, nullptr);
  g_source_unref(source);
}

}  // namespace vs::app
