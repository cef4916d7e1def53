#pragma once
// Every fake at once, sharing one CA, one clock and one token book: what a test of a
// whole provider flow (login, then API calls) starts.
//
//   vs::fakes::FakeWorld world;
//   ASSERT_TRUE(world.start());
//   vs::http::ClientOptions options;
//   options.extra_ca_file = world.ca_file();
//   … world.jira.gateway_base(), world.oauth.exchange_url("atlassian"), world.github.origin() …
#include "testing/fakes/github_fake.hpp"
#include "testing/fakes/jira_fake.hpp"
#include "testing/fakes/linear_fake.hpp"
#include "testing/fakes/oauth_fake.hpp"
#include "testing/fakes/update_fake.hpp"

namespace vs::fakes {

struct FakeWorld {
  FakeEnv env = FakeEnv::make();
  JiraFake jira{env};
  OAuthFake oauth{env};
  GitHubFake github{env};
  LinearFake linear{env};
  UpdateFake update{env};

  Status start();
  void stop();
  const std::string& ca_file() const { return env.ca.ca_file; }
  std::vector<FakeService*> services() { return {&jira, &oauth, &github, &linear, &update}; }
  FakeService* service(std::string_view name);
  // Every outside address of the program, by the name of its setting, pointing here.
  json::Value endpoints() const;
};

}  // namespace vs::fakes
