/*
 * Turns a type's runtime name into a short one by demangling it and cutting the namespaces in
 * front.
 */
#include "platform/app/state.hpp"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace vs::app {

std::string short_type_name(const std::type_info& type) {
  int status = 0;
  // The demangler allocates with malloc, hence std::free.
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  std::string name = (status == 0 && demangled) ? std::string(demangled.get()) : std::string(type.name());
  // Drop the namespaces of the outer name, keeping template arguments whole.
  int depth = 0;
  std::size_t cut = 0;
  for (std::size_t i = 0; i + 1 < name.size(); ++i) {
    char c = name[i];
    // Colons inside angle brackets don't count: "a::Box<b::C>" gives cut = 3, leaving "Box<b::C>".
    if (c == '<') ++depth;
    else if (c == '>') --depth;
    else if (depth == 0 && c == ':' && name[i + 1] == ':') cut = i + 2;
  }
  return name.substr(cut);
}

}  // namespace vs::app
