/*
 * Decides from the text of a URI whether it is one of the program's own pages and whether the
 * system's handler may open it, and builds the policy string for served pages. Both decisions take
 * the scheme from uri_scheme, which returns it in lower case, so they compare it with lower-case
 * names. Nothing is decoded or normalised, and no state is kept between calls.
 */
#include "platform/app/url_policy.hpp"

#include <cctype>

namespace vs::app {

std::string uri_scheme(std::string_view uri) {
  std::size_t colon = uri.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(uri[i]);
    // Digits and '+', '-', '.' count only after the first character: "a+b:x" gives "a+b", "1a:x"
    // gives an empty string.
    bool ok = std::isalpha(c) || (i > 0 && (std::isdigit(c) || c == '+' || c == '-' || c == '.'));
    if (!ok) return {};
    scheme.push_back(static_cast<char>(std::tolower(c)));
  }
  return scheme;
}

bool is_own_page(std::string_view uri, std::string_view scheme) {
  if (scheme.empty() || uri_scheme(uri) != scheme) return false;
  std::string_view rest = uri.substr(scheme.size() + 1);
  if (!rest.starts_with("//")) return false;
  rest.remove_prefix(2);
  // Without a delimiter, end is npos and the host is the whole rest. A port stays in it, so
  // "localhost:80" fails the length check.
  std::size_t end = rest.find_first_of("/?#");
  std::string_view host = rest.substr(0, end);
  if (host.size() != kAppHost.size()) return false;
  for (std::size_t i = 0; i < host.size(); ++i) {
    // Only the URI's side is lowered, so kAppHost must itself be lower case.
    if (std::tolower(static_cast<unsigned char>(host[i])) != kAppHost[i]) return false;
  }
  return true;
}

bool is_external_openable(std::string_view uri) {
  for (unsigned char c : uri) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  std::string scheme = uri_scheme(uri);
  if (scheme == "http" || scheme == "https") {
    return uri.substr(scheme.size()).starts_with("://") && uri.size() > scheme.size() + 3;
  }
  if (scheme == "mailto" || scheme == "tel") return uri.size() > scheme.size() + 1;
  return false;
}

std::string_view loggable_uri(std::string_view uri) { return uri.substr(0, uri.find_first_of("?#")); }

std::string content_security_policy(std::string_view scheme) {
  std::string self = "'self' " + std::string(scheme) + ":";
  return "default-src " + self + "; script-src " + self + "; style-src " + self +
         " 'unsafe-inline'; img-src " + self + " data: blob:; font-src " + self + " data:; connect-src " + self +
         "; media-src " + self + " blob:; object-src 'none'; frame-src 'none'; child-src 'none'; worker-src " +
         self + "; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";
}

}  // namespace vs::app
