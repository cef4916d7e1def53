/*
 * Runs the fakes as one group: start, stop and lookup by name each walk services(), and
 * endpoints() maps the program's setting names to the addresses of the running fakes. Call start()
 * first, since the origins carry the ports the servers listen on.
 */
#include "testing/fakes/fake_world.hpp"

namespace vs::fakes {

// The first failure ends the loop and is reported under the fake's name; those started before it
// keep running until stop().
Status FakeWorld::start() {
  for (auto* s : services()) {
    auto port = s->start();
    if (!port) return fail(s->name() + " fake: " + port.error().message);
  }
  return {};
}

void FakeWorld::stop() {
  for (auto* s : services()) s->stop();
}

FakeService* FakeWorld::service(std::string_view name) {
  for (auto* s : services())
    if (s->name() == name) return s;
  return nullptr;
}

json::Value FakeWorld::endpoints() const {
  return json::Value{
      {"VORN_SORVEL_ATLASSIAN_API_ORIGIN", jira.origin()},
      {"VORN_SORVEL_ATLASSIAN_AUTH_ORIGIN", oauth.origin()},
      {"VORN_SORVEL_LINEAR_GRAPHQL_URL", linear.graphql_url()},
      {"VORN_SORVEL_LINEAR_AUTH_ORIGIN", oauth.origin()},
      {"VORN_SORVEL_GITHUB_API_ORIGIN", github.origin()},
      {"VORN_SORVEL_GITHUB_AUTH_ORIGIN", oauth.origin()},
      {"VORN_SORVEL_ATLASSIAN_TOKEN_EXCHANGE_URL", oauth.exchange_url("atlassian")},
      {"VORN_SORVEL_LINEAR_TOKEN_EXCHANGE_URL", oauth.exchange_url("linear")},
      {"VORN_SORVEL_GITHUB_TOKEN_EXCHANGE_URL", oauth.exchange_url("github")},
      {"VORN_SORVEL_UPDATER_ENDPOINT", update.manifest_url()},
  };
}

}  // namespace vs::fakes
