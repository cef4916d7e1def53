/*
 * Resolves the outside addresses and the base HTTP client options. Each address goes through one
 * helper that returns the built-in setting, or in a test-hook build the environment variable of
 * the given name when it is set. Nothing is cached, so a test-hook build reads the environment
 * again on each call.
 */
#include "desktop/endpoints.hpp"

#include <cstdlib>

#include "desktop/app_build_settings.hpp"
#include "platform/http/client.hpp"
#include "vs/version.hpp"

#ifndef VS_TEST_HOOKS
#error "VS_TEST_HOOKS must be 0 or 1 (desktop/endpoints.cmake sets it)"
#endif

namespace desktop::endpoints {
namespace {

// Without test hooks the environment lookup is not compiled in at all, and the name goes unused.
std::string setting(const char* name, const char* built) {
#if VS_TEST_HOOKS
  // A variable that is set but empty still wins over the built-in value; only an unset one falls
  // through.
  if (const char* value = std::getenv(name)) return value;
#else
  (void)name;
#endif
  return built;
}

}  // namespace

std::string atlassian_api_origin() { return setting("VORN_SORVEL_ATLASSIAN_API_ORIGIN", VS_BUILD_ATLASSIAN_API_ORIGIN); }

std::string atlassian_audience() {
  std::string host = vs::http::host_of(atlassian_api_origin());
  // The audience is the host alone; a test origin carries a port.
  auto colon = host.rfind(':');
  if (colon != std::string::npos && host.find(']') == std::string::npos) host.resize(colon);
  return host;
}

std::string atlassian_auth_origin() { return setting("VORN_SORVEL_ATLASSIAN_AUTH_ORIGIN", VS_BUILD_ATLASSIAN_AUTH_ORIGIN); }
std::string linear_graphql_url() { return setting("VORN_SORVEL_LINEAR_GRAPHQL_URL", VS_BUILD_LINEAR_GRAPHQL_URL); }
std::string linear_auth_origin() { return setting("VORN_SORVEL_LINEAR_AUTH_ORIGIN", VS_BUILD_LINEAR_AUTH_ORIGIN); }
std::string github_api_origin() { return setting("VORN_SORVEL_GITHUB_API_ORIGIN", VS_BUILD_GITHUB_API_ORIGIN); }
std::string github_auth_origin() { return setting("VORN_SORVEL_GITHUB_AUTH_ORIGIN", VS_BUILD_GITHUB_AUTH_ORIGIN); }

std::string atlassian_token_exchange_url() {
  return setting("VORN_SORVEL_ATLASSIAN_TOKEN_EXCHANGE_URL", VS_BUILD_ATLASSIAN_TOKEN_EXCHANGE_URL);
}
std::string linear_token_exchange_url() {
  return setting("VORN_SORVEL_LINEAR_TOKEN_EXCHANGE_URL", VS_BUILD_LINEAR_TOKEN_EXCHANGE_URL);
}
std::string github_token_exchange_url() {
  return setting("VORN_SORVEL_GITHUB_TOKEN_EXCHANGE_URL", VS_BUILD_GITHUB_TOKEN_EXCHANGE_URL);
}
std::string updater_endpoint() { return setting("VORN_SORVEL_UPDATER_ENDPOINT", VS_BUILD_UPDATER_ENDPOINT); }

bool test_hooks_enabled() { return VS_TEST_HOOKS != 0; }

vs::http::ClientOptions http_client_options() {
  vs::http::ClientOptions options;
  options.user_agent = std::string(vs::kUserAgent);
#if VS_TEST_HOOKS
  // When the variable is unset, the option keeps the default that ClientOptions gives it.
  if (const char* ca = std::getenv("VORN_SORVEL_TEST_EXTRA_CA")) options.extra_ca_file = ca;
#endif
  return options;
}

}  // namespace desktop::endpoints
