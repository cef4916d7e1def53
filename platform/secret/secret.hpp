#pragma once
// Small secrets in the OS secret store (the Secret Service, through libsecret). One text value
// per (service, account) pair, kept in the default collection. Every call is synchronous and
// opens and releases its own handle; the module holds no state.
#include <optional>
#include <string>
#include <string_view>

#include "platform/error/error.hpp"

namespace vs::secret {

// Error texts of the two general failures; the detail is the client's own description.
inline constexpr std::string_view kPlatformFailure = "Platform secure storage failure: ";
inline constexpr std::string_view kNoStorageAccess = "Couldn't access platform secure storage: ";
// The detail when nothing owns the Secret Service's name on the session bus, or its owner
// never replied: the client's own text ("not provided by any .service files") does not
// tell a user what to do.
inline constexpr std::string_view kNoSecretService =
    "No Secret Service answered on the session bus; start one (for example gnome-keyring) and try again.";

// The exact names of an entry (case-sensitive, not trimmed).
struct Entry {
  std::string service;
  std::string account;
};

// Checks the names the store would refuse (not UTF-8, NUL bytes); reads nothing.
Result<Entry> entry(std::string_view service, std::string_view account);

// The stored text exactly as stored, or none when the pair has no entry.
Result<std::optional<std::string>> lookup(const Entry& entry);
// Creates the entry or replaces its value. The value must be UTF-8 text without NUL bytes.
Status store(const Entry& entry, std::string_view value);
// Removes the entry; a pair without an entry is success.
Status clear(const Entry& entry);

}  // namespace vs::secret
