#include "desktop/raycast_bridge/token.hpp"

#include "platform/secret/secret.hpp"

namespace raycast_bridge::token {

vs::Status delete_token_hash(const HashEntry& names) {
  auto entry = vs::secret::entry(names.service, names.account);
  if (!entry) return std::unexpected(entry.error());
  return vs::secret::clear(*entry);
}

}  // namespace raycast_bridge::token
