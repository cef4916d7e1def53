#pragma once
// Posting to the GTK main loop (the default GLib main context).
#include "platform/rt/executor.hpp"

namespace vs::app {

class MainLoopExecutor final : public rt::Executor {
 public:
  void post(std::function<void()> task) override;
};

}  // namespace vs::app
