#include "desktop/providers/issue_provider.hpp"
#include "desktop/providers/local_provider.hpp"

namespace providers {

const ProviderTable& builtin_provider_table() {
  static const LocalProvider local;
  static const ProviderTable table = [] {
    ProviderTable t;
    t.set(db::ProviderType::Local, &local);
    return t;
  }();
  return table;
}

}  // namespace providers
