// Addresses come from the build; the environment counts only in test-hook builds.
#include <gtest/gtest.h>

#include <cstdlib>

#include "desktop/endpoints.hpp"
#include "testing/fakes/github_fake.hpp"
#include "vs/version.hpp"

namespace {

TEST(Endpoints, EnvironmentCountsOnlyInTestHookBuilds) {
  // VS_EXPECT_HOOKS is fixed when this test is compiled, so the same source checks both kinds of
  // build.
  EXPECT_EQ(desktop::endpoints::test_hooks_enabled(), VS_EXPECT_HOOKS == 1);
  // The variables are set in both kinds of build. In one without hooks that proves they are
  // ignored, not merely absent.
  setenv("VORN_SORVEL_GITHUB_API_ORIGIN", "https://127.0.0.1:4443", 1);
  setenv("VORN_SORVEL_ATLASSIAN_API_ORIGIN", "https://127.0.0.1:4444", 1);
  setenv("VORN_SORVEL_LINEAR_TOKEN_EXCHANGE_URL", "https://127.0.0.1:4445/exchange/linear", 1);
  setenv("VORN_SORVEL_TEST_EXTRA_CA", "/tmp/ca.pem", 1);
  if (VS_EXPECT_HOOKS == 1) {
    EXPECT_EQ(desktop::endpoints::github_api_origin(), "https://127.0.0.1:4443");
    EXPECT_EQ(desktop::endpoints::atlassian_audience(), "127.0.0.1");
    EXPECT_EQ(desktop::endpoints::linear_token_exchange_url(), "https://127.0.0.1:4445/exchange/linear");
    EXPECT_EQ(desktop::endpoints::http_client_options().extra_ca_file, "/tmp/ca.pem");
  } else {
    EXPECT_EQ(desktop::endpoints::github_api_origin(), "https://api.github.com");
    EXPECT_EQ(desktop::endpoints::atlassian_api_origin(), "https://api.atlassian.com");
    EXPECT_EQ(desktop::endpoints::atlassian_audience(), "api.atlassian.com");
    EXPECT_EQ(desktop::endpoints::linear_token_exchange_url(), "");
    EXPECT_EQ(desktop::endpoints::http_client_options().extra_ca_file, "");
  }
  // The environment belongs to the whole process, so values left behind would reach the tests that
  // run after this one. The checks above are EXPECTs, which do not return early, so these lines
  // run even after a mismatch.
  unsetenv("VORN_SORVEL_GITHUB_API_ORIGIN");
  unsetenv("VORN_SORVEL_ATLASSIAN_API_ORIGIN");
  unsetenv("VORN_SORVEL_LINEAR_TOKEN_EXCHANGE_URL");
  unsetenv("VORN_SORVEL_TEST_EXTRA_CA");
}

TEST(Endpoints, BuiltAddressesAreHttpsWithoutTrailingSlash) {
  // Callers append paths that start with "/", as the "/user" request below does. An origin ending
  // in a slash would give "//user".
  for (const std::string& url :
       {desktop::endpoints::atlassian_api_origin(), desktop::endpoints::atlassian_auth_origin(),
        desktop::endpoints::linear_graphql_url(), desktop::endpoints::linear_auth_origin(),
        desktop::endpoints::github_api_origin(), desktop::endpoints::github_auth_origin()}) {
    EXPECT_TRUE(url.starts_with("https://")) << url;
    EXPECT_FALSE(url.ends_with("/")) << url;
  }
  EXPECT_TRUE(desktop::endpoints::linear_graphql_url().ends_with("/graphql"));
}

#if VS_EXPECT_HOOKS == 1
// The whole chain a whole-program test relies on: addresses and CA from the environment
// reach a fake over real TLS.
TEST(Endpoints, TestHookBuildReachesAFakeThroughTheEnvironment) {
  auto env = vs::fakes::FakeEnv::make();
  vs::fakes::GitHubFake github(env);
  ASSERT_TRUE(github.start());
  // The origin is read from the running fake, so this has to come after start().
  setenv("VORN_SORVEL_GITHUB_API_ORIGIN", github.origin().c_str(), 1);
  setenv("VORN_SORVEL_TEST_EXTRA_CA", env.ca.ca_file.c_str(), 1);
  // The options are read from the environment at this call, so the CA variable must be set before
  // the client is built. Without that CA the client would have no reason to accept the fake's
  // certificate.
  vs::http::Client client(desktop::endpoints::http_client_options());
  auto request = vs::http::Request::get(desktop::endpoints::github_api_origin() + "/user");
  request.with_bearer(vs::fakes::GitHubFake::kDefaultToken);
  request.headers.add("Accept", "application/vnd.github+json");
  request.headers.add("X-GitHub-Api-Version", "2022-11-28");
  request.headers.add("User-Agent", std::string(vs::kUserAgent));
  auto answer = client.send(request);
  // The variables go before the assertions, because a failed ASSERT returns at once and would
  // leave them set for later tests.
  unsetenv("VORN_SORVEL_GITHUB_API_ORIGIN");
  unsetenv("VORN_SORVEL_TEST_EXTRA_CA");
  ASSERT_TRUE(answer) << answer.error().message;
  EXPECT_EQ(answer->status, 200);
}
#endif

}  // namespace
