#include "platform/app/invocation.hpp"

#include <utility>

#include "platform/log/log.hpp"

namespace vs::app {

struct Responder::Slot {
  std::string command;
  Sink sink;
  std::atomic<bool> answered{false};

  bool send(std::string reply) {
    if (answered.exchange(true)) return false;
    if (sink) sink(std::move(reply));
    return true;
  }

  ~Slot() {
    if (!answered.load()) {
      vs::log::linef("[vorn-sorvel] command {} was dropped without an answer", command);
      send(error_reply(json::Value("command " + command + " was dropped without an answer")));
    }
  }
};

Responder::Responder(std::string command, Sink sink) : slot_(std::make_shared<Slot>()) {
  slot_->command = std::move(command);
  slot_->sink = std::move(sink);
}

std::string Responder::ok_reply(const json::Value& value) {
  json::Value reply = json::Value::object();
  reply["ok"] = true;
  reply["value"] = value;
  return json::dump(reply);
}

std::string Responder::error_reply(const json::Value& error) {
  json::Value reply = json::Value::object();
  reply["ok"] = false;
  reply["error"] = error;
  return json::dump(reply);
}

bool Responder::resolve(json::Value value) const {
  if (!slot_ || slot_->answered.load()) return false;
  return slot_->send(ok_reply(value));
}

bool Responder::reject(json::Value error) const {
  if (!slot_ || slot_->answered.load()) return false;
  return slot_->send(error_reply(error));
}

bool Responder::answered() const { return slot_ && slot_->answered.load(); }

}  // namespace vs::app
