/*
 * Each operation builds the entry handle for its service and account, then makes one call on the
 * system's secret store; a failure of either step goes back to the caller.
 */
#include "desktop/platform_secure_store.hpp"

#include "platform/text/text.hpp"

namespace platform_secure_store {

vs::Result<KeyringEntry> keyring_entry(std::string_view service, std::string_view account) {
  return vs::secret::entry(service, account);
}

vs::Result<std::optional<std::string>> get_password(std::string_view service, std::string_view account) {
  VS_TRY_DECL(auto entry, keyring_entry(service, account));
  VS_TRY_DECL(auto value, vs::secret::lookup(entry));
  // Turning a blank value into none lets callers treat it like a missing entry, with one test for
  // both.
  if (value && vs::text::is_blank(*value)) return std::optional<std::string>{};
  return value;
}

vs::Status set_password(std::string_view service, std::string_view account, std::string_view value) {
  VS_TRY_DECL(auto entry, keyring_entry(service, account));
  return vs::secret::store(entry, value);
}

vs::Status delete_password(std::string_view service, std::string_view account) {
  VS_TRY_DECL(auto entry, keyring_entry(service, account));
  return vs::secret::clear(entry);
}

}  // namespace platform_secure_store
