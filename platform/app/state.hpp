#pragma once
// Shared state registered once per type and found by type. Registration happens on the
// main thread during setup; lookups come from any thread afterwards.
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <unordered_map>
#include <vector>

namespace vs::app {

// "DbState" for struct DbState, whatever namespace it lives in.
std::string short_type_name(const std::type_info& type);

template <class T>
std::string state_name() {
  return short_type_name(typeid(T));
}

class StateRegistry {
 public:
  // False when a state of this type is already registered (the new one is not taken).
  template <class T>
  bool manage(std::shared_ptr<T> state) {
    std::unique_lock lock(mu_);
    auto [it, inserted] = states_.try_emplace(std::type_index(typeid(T)), std::move(state));
    if (inserted) order_.push_back(state_name<T>());
    return inserted;
  }

  // nullptr when no state of this type is registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::shared_lock lock(mu_);
    auto it = states_.find(std::type_index(typeid(T)));
    if (it == states_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

  // Type names in registration order.
  std::vector<std::string> registered() const {
    std::shared_lock lock(mu_);
    return order_;
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::string> order_;
};

}  // namespace vs::app
