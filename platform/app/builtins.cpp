/*
 * Routes a call to its handler by name. The permission check comes before the lookup, so a
 * forbidden name gets the same answer whether or not it has a handler. An exception from a handler
 * is logged and becomes a rejection.
 */
#include "platform/app/builtins.hpp"
#include "platform/app/log_prefix.hpp"

#include "platform/log/log.hpp"

namespace vs::app {

void Builtins::add(std::string operation, BuiltinHandler handler) {
  handlers_.insert_or_assign(std::move(operation), std::move(handler));
}

void Builtins::dispatch(Invocation inv, const std::string& window, const PermissionSet& permissions) const {
  if (!permissions.allows(inv.command)) {
    inv.responder.reject_text(inv.command + " is not allowed");
    return;
  }
  auto it = handlers_.find(inv.command);
  if (it == handlers_.end()) {
    inv.responder.reject_text(kNotSupported);
    return;
  }
  Responder responder = inv.responder;  // kept to answer a handler that throws
  // The name is copied because inv is moved into the handler and can no longer be read in the
  // catch block.
  std::string name = inv.command;
  try {
    it->second(std::move(inv), window);
  } catch (const std::exception& e) {
    vs::log::line(log_prefix() + fmt::format("{} failed: {}", name, e.what()));
    responder.reject_text(name + " failed: " + e.what());
  }
}

}  // namespace vs::app
