// The GitHub fake: its header checks, paging with Link, and issue writes.
#include "testing/fakes/tests/support.hpp"

namespace vs::fakes {
namespace {

class GitHubFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gh_.start());
    for (int i = 1; i <= 5; ++i)
      ASSERT_TRUE(gh_.add_issue("octo", "app",
                                {{"title", "Issue " + std::to_string(i)},
                                 {"assignee", "octocat"},
                                 {"state", i == 2 ? "closed" : "open"},
                                 {"pull_request", i == 3},
                                 {"updated_at", "2026-01-0" + std::to_string(i) + "T10:00:00Z"}}));
  }
  http::Request with_headers(http::Request r) {
    r.with_bearer(GitHubFake::kDefaultToken);
    r.headers.set("Accept", "application/vnd.github+json");
    r.headers.set("X-GitHub-Api-Version", "2022-11-28");
    r.headers.set("User-Agent", "vorn-sorvel/0.12.2");
    return r;
  }
  http::Response send(const http::Request& r) {
    auto response = client_.send(r);
    EXPECT_TRUE(response) << response.error().message;
    return response ? *response : http::Response{};
  }
  std::string api(const std::string& path) const { return gh_.origin() + path; }

  FakeEnv env_ = FakeEnv::make();
  GitHubFake gh_{env_};
  http::Client client_{test::client_options(env_)};
};

TEST_F(GitHubFakeTest, TheFourHeadersAreChecked) {
  struct Case {
    const char* name;
    const char* header;
    const char* value;  // nullptr: left out
    int status;
  };
  std::vector<Case> cases = {
      {"all four", nullptr, nullptr, 200},
      {"bad token", "Authorization", "Bearer nope", 401},
      {"no token", "Authorization", nullptr, 401},
      {"token scheme", "Authorization", "token gho_fake_octocat_token", 200},
      {"other Accept", "Accept", "application/json", 415},
      {"old API version", "X-GitHub-Api-Version", "2021-01-01", 400},
      {"no API version", "X-GitHub-Api-Version", nullptr, 400},
      {"no User-Agent", "User-Agent", "", 403},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = with_headers(http::Request::get(api("/user")));
    if (c.header) {
      r.headers.remove(c.header);
      if (c.value) r.headers.add(c.header, c.value);
    }
    auto answer = send(r);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 200) {
      EXPECT_EQ(test::body_json(answer)["login"], "octocat");
    }
    if (c.status == 401) {
      EXPECT_EQ(test::body_json(answer)["message"], "Bad credentials");
    }
  }
}

TEST_F(GitHubFakeTest, IssueListPagesWithLinkAndFilters) {
  std::string next = api("/repos/octo/app/issues?state=all&per_page=2&page=1&assignee=octocat&sort=updated&direction=desc");
  std::vector<long> numbers;
  int pages = 0;
  while (!next.empty() && pages < 10) {
    auto r = send(with_headers(http::Request::get(next)));
    ASSERT_EQ(r.status, 200) << r.body;
    for (const auto& i : test::body_json(r)) numbers.push_back(i["number"]);
    next.clear();
    for (auto link : r.headers.all("Link")) {
      std::string l(link);
      auto rel = l.find("rel=\"next\"");
      if (rel == std::string::npos) continue;
      auto end = l.rfind('>', rel);
      auto start = l.rfind('<', end);
      next = l.substr(start + 1, end - start - 1);
    }
    ++pages;
  }
  EXPECT_EQ(pages, 3);
  EXPECT_EQ(numbers, (std::vector<long>{5, 4, 3, 2, 1})) << "pull requests are listed as GitHub lists them";

  auto open = test::body_json(send(with_headers(http::Request::get(api("/repos/octo/app/issues?per_page=100")))));
  EXPECT_EQ(open.size(), 4u) << "state defaults to open";
  auto none = test::body_json(send(with_headers(http::Request::get(api("/repos/octo/app/issues?assignee=none")))));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(send(with_headers(http::Request::get(api("/repos/octo/app/issues?state=weird")))).status, 422);
  EXPECT_EQ(send(with_headers(http::Request::get(api("/repos/octo/nope/issues")))).status, 404);
  auto big = test::body_json(send(with_headers(http::Request::get(api("/repos/octo/app/issues?per_page=500&state=all")))));
  EXPECT_EQ(big.size(), 5u);
}

TEST_F(GitHubFakeTest, IssueWritesAndComments) {
  env_.clock->set(time::parse_rfc3339("2026-02-02T12:00:00Z")->utc);
  auto created = send(with_headers(http::Request::post_json(api("/repos/octo/app/issues"), {{"title", "New"}})));
  EXPECT_EQ(created.status, 201);
  long number = test::body_json(created)["number"];
  EXPECT_EQ(number, 6);
  EXPECT_TRUE(test::body_json(created)["body"].is_null());
  EXPECT_EQ(send(with_headers(http::Request::post_json(api("/repos/octo/app/issues"), {{"body", "x"}}))).status, 422);

  auto patched = send(with_headers(http::Request::patch_json(api("/repos/octo/app/issues/6"),
                                                             {{"title", "Renamed"}, {"body", nullptr}, {"state", "closed"}})));
  ASSERT_EQ(patched.status, 200);
  auto issue = test::body_json(patched);
  EXPECT_EQ(issue["state"], "closed");
  EXPECT_EQ(issue["closed_at"], "2026-02-02T12:00:00Z");
  EXPECT_EQ(send(with_headers(http::Request::patch_json(api("/repos/octo/app/issues/6"), {{"state", "done"}}))).status, 422);
  EXPECT_EQ(send(with_headers(http::Request::get(api("/repos/octo/app/issues/99")))).status, 404);

  EXPECT_EQ(send(with_headers(http::Request::post_json(api("/repos/octo/app/issues/6/comments"), {{"body", "hi"}}))).status, 201);
  EXPECT_EQ(send(with_headers(http::Request::post_json(api("/repos/octo/app/issues/6/comments"), {{"body", ""}}))).status, 422);
  auto comments = test::body_json(send(with_headers(http::Request::get(api("/repos/octo/app/issues/6/comments?per_page=100&page=1")))));
  ASSERT_EQ(comments.size(), 1u);
  EXPECT_EQ(comments[0]["user"]["login"], "octocat");
  EXPECT_EQ(gh_.issue("octo", "app", 6)["comments"], 1);
  EXPECT_EQ(send(with_headers(http::Request::get(api("/repos/octo/app")))).status, 200);
}

}  // namespace
}  // namespace vs::fakes
