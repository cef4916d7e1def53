#pragma once
// Every outside address the program talks to, from one place: the build settings
// (CMake cache variables, see desktop/endpoints.cmake), written without a trailing "/".
//
// Only a build made with the CMake option VORN_SORVEL_TEST_HOOKS reads each address from
// an environment variable of the setting's own name first (VORN_SORVEL_GITHUB_API_ORIGIN
// …), and trusts the extra roots of the PEM file named by VORN_SORVEL_TEST_EXTRA_CA. That
// is how whole-program tests point the real program at the loopback fakes; a shipped
// program is never redirectable by its environment.
//
// Provider code asks here for its base and never writes a host name of its own:
//   auto base = desktop::endpoints::github_api_origin();          // "https://api.github.com"
//   vs::http::Client client(desktop::endpoints::http_client_options());
#include <string>
#include <string_view>

#include "platform/http/client.hpp"

namespace desktop::endpoints {

// The Atlassian API gateway: OAuth REST base "{origin}/ex/jira/{cloudId}", the
// accessible-resources lookup.
std::string atlassian_api_origin();
// The gateway's host name: the "audience" of the Atlassian authorize page.
std::string atlassian_audience();
// Origin of the Atlassian authorize page (its path is "/authorize").
std::string atlassian_auth_origin();
std::string linear_graphql_url();
// Origin of the Linear authorize page (its path is "/oauth/authorize").
std::string linear_auth_origin();
std::string github_api_origin();
// Origin of the GitHub authorize page (its path is "/login/oauth/authorize").
std::string github_auth_origin();
// The token-exchange services; empty: that provider's login is off.
std::string atlassian_token_exchange_url();
std::string linear_token_exchange_url();
std::string github_token_exchange_url();
// The update manifest; empty: no updater.
std::string updater_endpoint();

// Whether this build reads the environment at all.
bool test_hooks_enabled();

// What every client of the program starts from (timeouts as vs::http::ClientOptions
// sets them; the extra CA only in test-hook builds).
vs::http::ClientOptions http_client_options();

}  // namespace desktop::endpoints
