#include "platform/app/log_prefix.hpp"

#include <mutex>

namespace vs::app {
namespace {

std::mutex g_mu;
std::string& program() {
  static std::string* name = new std::string("app");  // never destroyed: logs may come during teardown
  return *name;
}

}  // namespace

void set_log_program(std::string_view name) {
  std::lock_guard lock(g_mu);
  program() = std::string(name);
}

std::string log_prefix() {
  std::lock_guard lock(g_mu);
  return "[" + program() + "] ";
}

}  // namespace vs::app
