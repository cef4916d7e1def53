#pragma once
// Small secrets in the operating system's secret store, addressed by a service and an
// account. The module knows nothing of what the secrets mean; callers pass the names.
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"
#include "platform/secret/secret.hpp"

namespace platform_secure_store {

using KeyringEntry = vs::secret::Entry;

// Builds the handle for the pair; reads nothing.
vs::Result<KeyringEntry> keyring_entry(std::string_view service, std::string_view account);

// The stored text as stored (surrounding white space kept); none for no entry and for a value
// that is empty or only white space (that entry is left as it is).
vs::Result<std::optional<std::string>> get_password(std::string_view service, std::string_view account);
vs::Status set_password(std::string_view service, std::string_view account, std::string_view value);
// A pair without an entry counts as success.
vs::Status delete_password(std::string_view service, std::string_view account);

}  // namespace platform_secure_store
