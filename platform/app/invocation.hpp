#pragma once
// One call from the page: the command name, its argument object, and the responder that
// answers it exactly once. Copies of a Responder share one answer slot; the first answer
// wins, later ones are ignored, and a call whose last responder goes away unanswered is
// rejected then, so the page's promise never hangs.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/json/json.hpp"

namespace vs::app {

// JSON text that is already written (a long list serialised straight from its rows). It is
// spliced into the reply as it stands: neither parsed nor turned into a value tree, so the
// writer must produce one well-formed JSON value. The reply is written around the text in
// its own buffer: a text with 32 bytes of spare capacity is not copied again.
struct RawJson {
  std::string text;
};

class Responder {
 public:
  // Receives the reply text ({"ok":true,"value":V} or {"ok":false,"error":E}) once, on
  // whichever thread answered. The sink posts it to the page.
  using Sink = std::function<void(std::string reply)>;

  Responder() = default;
  Responder(std::string command, Sink sink);

  // Each returns false when the call was already answered (the new answer is dropped).
  bool resolve(json::Value value) const;
  bool resolve(RawJson value) const;
  bool reject(json::Value error) const;
  bool reject_text(std::string_view text) const { return reject(json::Value(std::string(text))); }

  bool answered() const;
  bool valid() const { return slot_ != nullptr; }

  static std::string ok_reply(const json::Value& value);
  static std::string ok_reply_text(std::string_view json_text);  // the text as it stands
  static std::string error_reply(const json::Value& error);

 private:
  struct Slot;
  std::shared_ptr<Slot> slot_;
};

struct Invocation {
  std::string command;
  json::Value args = json::Value::object();  // always an object
  Responder responder;
};

}  // namespace vs::app
