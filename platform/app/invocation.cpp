#include "platform/app/invocation.hpp"
#include "platform/app/log_prefix.hpp"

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
      vs::log::line(log_prefix() + fmt::format("command {} was dropped without an answer", command));
      send(error_reply(json::Value("command " + command + " was dropped without an answer")));
    }
  }
};

Responder::Responder(std::string command, Sink sink) : slot_(std::make_shared<Slot>()) {
  slot_->command = std::move(command);
  slot_->sink = std::move(sink);
}

// The reply object is written around the value's text rather than built as a tree: a
// tree would hold a deep copy of the value. The bytes are those of dumping the tree.
namespace {

constexpr std::string_view kOkPrefix = R"({"ok":true,"value":)";
constexpr std::string_view kErrorPrefix = R"({"ok":false,"error":)";

std::string wrap(std::string_view prefix, std::string_view text) {
  std::string reply;
  reply.reserve(prefix.size() + text.size() + 1);
  reply += prefix;
  reply += text;
  reply += '}';
  return reply;
}

}  // namespace

std::string Responder::ok_reply(const json::Value& value) { return wrap(kOkPrefix, json::dump(value)); }

std::string Responder::ok_reply_text(std::string_view json_text) { return wrap(kOkPrefix, json_text); }

std::string Responder::error_reply(const json::Value& error) { return wrap(kErrorPrefix, json::dump(error)); }

bool Responder::resolve(json::Value value) const {
  if (!slot_ || slot_->answered.load()) return false;
  return slot_->send(ok_reply(value));
}

bool Responder::resolve(RawJson value) const {
  if (!slot_ || slot_->answered.load()) return false;
  // Wrapped in the text's own buffer: a long list written with spare capacity is then not
  // copied once more.
  std::string& text = value.text;
  text.insert(0, kOkPrefix);
  text += '}';
  return slot_->send(std::move(text));
}

bool Responder::reject(json::Value error) const {
  if (!slot_ || slot_->answered.load()) return false;
  return slot_->send(error_reply(error));
}

bool Responder::answered() const { return slot_ && slot_->answered.load(); }

}  // namespace vs::app
