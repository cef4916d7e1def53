#include "desktop/platform_secure_store.hpp"

#include "platform/text/text.hpp"

namespace platform_secure_store {

vs::Result<KeyringEntry> keyring_entry(std::string_view service, std::string_view account) {
  return vs::secret::entry(service, account);
}

vs::Result<std::optional<std::string>> get_password(std::string_view service, std::string_view account) {
  auto entry = keyring_entry(service, account);
  if (!entry) return std::unexpected(entry.error());
  auto value = vs::secret::lookup(*entry);
  if (!value) return std::unexpected(value.error());
  if (*value && vs::text::is_blank(**value)) return std::optional<std::string>{};
  return value;
}

vs::Status set_password(std::string_view service, std::string_view account, std::string_view value) {
  auto entry = keyring_entry(service, account);
  if (!entry) return std::unexpected(entry.error());
  return vs::secret::store(*entry, value);
}

vs::Status delete_password(std::string_view service, std::string_view account) {
  auto entry = keyring_entry(service, account);
  if (!entry) return std::unexpected(entry.error());
  return vs::secret::clear(*entry);
}

}  // namespace platform_secure_store
