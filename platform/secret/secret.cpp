/*
 * Reads, writes and removes secrets in the desktop's Secret Service through libsecret's
 * synchronous calls, which block the calling thread. lookup(), store() and clear() share one path:
 * check the names through entry(), pass them as attributes, take ownership of any GError and
 * translate it with to_error(). The message prefix tells a store that cannot be reached from one
 * that failed.
 */
#include "platform/secret/secret.hpp"

#include <libsecret/secret.h>

#include <memory>

namespace vs::secret {

namespace {

// Items carry the two names as lookup attributes; the schema name keeps our items apart
// from other programs' entries that use the same attribute names.
const SecretSchema* schema() {
  // The null name ends the attribute list, and static storage keeps the returned pointer valid.
  static const SecretSchema s = {
      "com.vornsorvel.app.Secret",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

struct ErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, ErrorFree>;

// secret_password_free overwrites the text before releasing it, which a plain g_free would not do.
struct SecretFree {
  void operator()(gchar* p) const { secret_password_free(p); }
};

// The text is later passed as a C string, which ends at the first NUL: "ab\0cd" would be cut to
// "ab".
bool valid_text(std::string_view s) {
  return s.find('\0') == std::string_view::npos && g_utf8_validate(s.data(), static_cast<gssize>(s.size()), nullptr);
}

// GError codes have meaning only within their domain, so the domain is compared first.
bool no_secret_service(const GError* e) {
  if (e == nullptr) return false;
  if (e->domain == G_DBUS_ERROR) {
    return e->code == G_DBUS_ERROR_SERVICE_UNKNOWN || e->code == G_DBUS_ERROR_NAME_HAS_NO_OWNER ||
           e->code == G_DBUS_ERROR_NO_REPLY || e->code == G_DBUS_ERROR_TIMEOUT || e->code == G_DBUS_ERROR_TIMED_OUT;
  }
  return e->domain == G_IO_ERROR && e->code == G_IO_ERROR_TIMED_OUT;
}

// No bus, no Secret Service on it, or a locked collection: the store cannot be reached.
// Anything else is a failure of the store itself.
Error to_error(const GError* e) {
  if (no_secret_service(e)) return Error{std::string(kNoStorageAccess) + std::string(kNoSecretService), 0};
  const std::string detail = e != nullptr && e->message != nullptr ? e->message : "unknown error";
  const bool no_access = e != nullptr && (e->domain == G_DBUS_ERROR || e->domain == G_IO_ERROR ||
                                          (e->domain == SECRET_ERROR && e->code == SECRET_ERROR_IS_LOCKED));
  // A locked collection gets the no-access prefix, while another SECRET_ERROR code gets the
  // platform-failure one; both keep libsecret's own message.
  return Error{std::string(no_access ? kNoStorageAccess : kPlatformFailure) + detail, 0};
}

// The label is not used for finding items; lookup() and clear() match on the attributes alone.
std::string label_for(const Entry& e) { return "vorn-sorvel: " + e.service + " / " + e.account; }

}  // namespace

Result<Entry> entry(std::string_view service, std::string_view account) {
  if (!valid_text(service) || !valid_text(account)) {
    return fail(std::string(kPlatformFailure) + "entry names must be UTF-8 text without NUL characters");
  }
  return Entry{std::string(service), std::string(account)};
}

Result<std::optional<std::string>> lookup(const Entry& e) {
  VS_TRY(entry(e.service, e.account));
  GError* raw = nullptr;
  std::unique_ptr<gchar, SecretFree> value(secret_password_lookup_sync(
      schema(), nullptr, &raw, "service", e.service.c_str(), "account", e.account.c_str(), nullptr));
  ErrorPtr err(raw);
  if (err) return std::unexpected(to_error(err.get()));
  // Null without an error means no item matched, reported as an empty optional so that it differs
  // from a stored empty string.
  if (!value) return std::optional<std::string>{};
  return std::optional<std::string>(std::string(value.get()));
}

Status store(const Entry& e, std::string_view value) {
  VS_TRY(entry(e.service, e.account));
  if (!valid_text(value)) {
    return fail(std::string(kPlatformFailure) + "the secret must be UTF-8 text without NUL characters");
  }
  // A string_view need not end in NUL, so a terminated copy is made for the C call.
  const std::string text(value);
  GError* raw = nullptr;
  // Storing under attributes that already exist replaces that item's secret. The last nullptr ends
  // the variable argument list.
  gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label_for(e).c_str(), text.c_str(),
                                           nullptr, &raw, "service", e.service.c_str(), "account",
                                           e.account.c_str(), nullptr);
  ErrorPtr err(raw);
  if (err) return std::unexpected(to_error(err.get()));
  if (!ok) return fail(std::string(kPlatformFailure) + "the secret could not be stored");
  return {};
}

Status clear(const Entry& e) {
  VS_TRY(entry(e.service, e.account));
  GError* raw = nullptr;
  // FALSE without an error means nothing matched, which is what the caller wanted.
  secret_password_clear_sync(schema(), nullptr, &raw, "service", e.service.c_str(), "account",
                             e.account.c_str(), nullptr);
  ErrorPtr err(raw);
  if (err) return std::unexpected(to_error(err.get()));
  return {};
}

}  // namespace vs::secret
