#pragma once
// Built-in module operations ("window|show", "app|version", ...). Facilities add handlers;
// every call is first checked against the permission set. An allowed operation without a
// handler answers "not supported by this host".
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/app/invocation.hpp"
#include "platform/app/permissions.hpp"

namespace vs::app {

inline constexpr std::string_view kNotSupported = "not supported by this host";

// A handler owns the invocation and answers it, now or later. `window` is the label of
// the calling page's window. Handlers run on the main thread.
using BuiltinHandler = std::function<void(Invocation inv, const std::string& window)>;

class Builtins {
 public:
  // Replaces an earlier handler of the same name (a facility may take over a default).
  void add(std::string operation, BuiltinHandler handler);
  bool has(std::string_view operation) const { return handlers_.find(operation) != handlers_.end(); }

  // Checks the permission set and runs the handler; answers the call in every case.
  void dispatch(Invocation inv, const std::string& window, const PermissionSet& permissions) const;

 private:
  std::map<std::string, BuiltinHandler, std::less<>> handlers_;
};

// True for names of the form "module|operation".
inline bool is_builtin_name(std::string_view name) { return name.find('|') != std::string_view::npos; }

}  // namespace vs::app
