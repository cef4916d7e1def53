// The common frame: faults, latency, clock, the request log and its file.
#include <cstdlib>
#include <fstream>

#include "testing/fakes/tests/support.hpp"

namespace vs::fakes {
namespace {

using namespace std::chrono_literals;

http::Request github_user(const GitHubFake& gh) {
  auto r = http::Request::get(gh.origin() + "/user");
  r.with_bearer(GitHubFake::kDefaultToken);
  r.headers.add("Accept", "application/vnd.github+json");
  r.headers.add("X-GitHub-Api-Version", "2022-11-28");
  r.headers.add("User-Agent", "vorn-sorvel/0.12.2");
  return r;
}

TEST(FakeService, FaultsReplaceOrGarbleTheAnswerAndRunOut) {
  auto env = FakeEnv::make();
  GitHubFake gh(env);
  ASSERT_TRUE(gh.start());
  auto options = test::client_options(env);
  options.total_timeout = 3s;  // long enough for a handshake on a busy machine
  http::Client client(options);

  struct Case {
    const char* name;
    Fault fault;
    int status;                       // 0: the request fails
    http::FailureKind failure = http::FailureKind::Other;
    bool json_ok = true;
  };
  std::vector<Case> cases = {
      {"status and header", {.status = 429, .headers = {{"Retry-After", "120"}}}, 429},
      {"own body", {.status = 500, .body = R"({"message":"boom"})"}, 500},
      {"hang", {.hang = true}, 0, http::FailureKind::Timeout},
      {"truncated", {.truncate = true}, 0, http::FailureKind::Truncated},
      {"reset after the work", {.reset_after = true}, 0, http::FailureKind::Truncated},
      {"stalled past the client's timeout", {.stall_after = 5s}, 0, http::FailureKind::Timeout},
      {"non-JSON 2xx", {.non_json = true}, 200, http::FailureKind::Other, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gh.set_fault("github.user", c.fault);
    auto r = client.send_detailed(github_user(gh));
    if (c.status == 0) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, c.failure) << r.error().error.message;
    } else {
      ASSERT_TRUE(r) << r.error().error.message;
      EXPECT_EQ(r->status, c.status);
      EXPECT_EQ(r->json().has_value(), c.json_ok);
      if (c.status == 429) {
        EXPECT_EQ(r->headers.first("retry-after").value_or(""), "120");
      }
      if (c.status == 500) {
        EXPECT_EQ(test::body_json(*r)["message"], "boom");
      }
    }
    gh.clear_faults();
  }

  gh.set_fault("github.user", {.status = 503, .times = 1});
  EXPECT_EQ(client.send(github_user(gh))->status, 503);
  EXPECT_EQ(client.send(github_user(gh))->status, 200) << "a fault with times = 1 hits one request";
}

// The faults that lose an answer still do the route's work: the issue exists.
TEST(FakeService, LostAnswersComeAfterTheRouteDidItsWork) {
  auto env = FakeEnv::make();
  GitHubFake gh(env);
  ASSERT_TRUE(gh.start());
  gh.add_repo("octo", "app");
  auto options = test::client_options(env);
  options.total_timeout = 2s;
  http::Client client(options);
  long created = 0;
  for (Fault lost : {Fault{.truncate = true}, Fault{.reset_after = true}, Fault{.non_json = true},
                     Fault{.stall_after = 4s}}) {
    gh.set_fault("github.issues.create", lost);
    auto r = http::Request::post_json(gh.origin() + "/repos/octo/app/issues", json::Value{{"title", "T"}});
    r.with_bearer(GitHubFake::kDefaultToken);
    r.headers.set("Accept", "application/vnd.github+json");
    r.headers.set("X-GitHub-Api-Version", "2022-11-28");
    r.headers.set("User-Agent", "vorn-sorvel/0.12.2");
    auto answer = client.send(r);
    EXPECT_TRUE(!answer || !answer->json()) << "the answer is lost";
    ++created;
    EXPECT_FALSE(gh.issue("octo", "app", created).is_null()) << "issue " << created;
  }
}

TEST(FakeService, LatencyDelaysEveryAnswer) {
  auto env = FakeEnv::make();
  GitHubFake gh(env);
  ASSERT_TRUE(gh.start());
  gh.set_latency(300ms);
  http::Client client(test::client_options(env));
  auto started = std::chrono::steady_clock::now();
  ASSERT_TRUE(client.send(github_user(gh)));
  EXPECT_GE(std::chrono::steady_clock::now() - started, 300ms);
}

TEST(FakeService, LogKeepsEveryExchangeAndWritesTheLogFile) {
  auto env = FakeEnv::make();
  std::string file = env.ca.dir + "/exchanges.jsonl";
  std::remove(file.c_str());
  setenv("VORN_FAKE_LOG", file.c_str(), 1);
  GitHubFake gh(env);
  LinearFake linear(env);
  unsetenv("VORN_FAKE_LOG");
  ASSERT_TRUE(gh.start());
  ASSERT_TRUE(linear.start());
  http::Client client(test::client_options(env));
  ASSERT_TRUE(client.send(github_user(gh)));
  auto q = http::Request::post_json(linear.graphql_url(),
                                    json::Value{{"query", "query ViewerPing { viewer { id } }"}, {"variables", json::Value::object()}});
  q.headers.add("Authorization", std::string(LinearFake::kDefaultApiKey));
  ASSERT_TRUE(client.send(q));

  auto log = gh.log();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].url, "/user");
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(log[0].headers["user-agent"], "vorn-sorvel/0.12.2");
  EXPECT_EQ(log[0].response["login"], "octocat");
  EXPECT_EQ(linear.log_of("linear.ViewerPing").size(), 1u);

  std::ifstream in(file);
  std::vector<json::Value> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(*json::parse(line));
  ASSERT_EQ(lines.size(), 2u);
  for (const char* key : {"method", "url", "headers", "body", "status", "response"}) {
    EXPECT_TRUE(lines[0].contains(key)) << key;
    EXPECT_TRUE(lines[1].contains(key)) << key;
  }
  EXPECT_EQ(lines[1]["operationName"], "ViewerPing");
  EXPECT_EQ(lines[1]["query"], "query ViewerPing { viewer { id } }");
  EXPECT_TRUE(lines[1]["variables"].is_object());
  EXPECT_FALSE(lines[0].contains("operationName"));
  gh.clear_log();
  EXPECT_TRUE(gh.log().empty());
}

TEST(FakeService, ClockCanBeSetAndMoved) {
  FakeClock clock;
  auto t = time::parse_rfc3339("2026-03-01T08:00:00Z")->utc;
  clock.set(t);
  EXPECT_EQ(jira_time(clock.now()), "2026-03-01T08:00:00.000+0000");
  clock.advance(90s);
  EXPECT_EQ(github_time(clock.now()), "2026-03-01T08:01:30Z");
  EXPECT_EQ(linear_time(clock.now()), "2026-03-01T08:01:30.000Z");
  clock.follow_wall_clock();
  EXPECT_GT(clock.now(), t);
}

}  // namespace
}  // namespace vs::fakes
