// The Jira fake answers the requests the program sends, and refuses what Jira refuses.
#include "testing/fakes/tests/support.hpp"

namespace vs::fakes {
namespace {

json::Value adf(const std::string& text) {
  return {{"type", "doc"},
          {"version", 1},
          {"content", json::Value::array({{{"type", "paragraph"},
                                           {"content", json::Value::array({{{"type", "text"}, {"text", text}}})}}})}};
}

class JiraFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(jira_.start());
    for (int i = 1; i <= 5; ++i)
      ASSERT_TRUE(jira_.add_issue({{"key", "ENG-" + std::to_string(i)},
                                   {"summary", "Issue " + std::to_string(i)},
                                   {"status", i == 5 ? "Done" : "To Do"},
                                   {"assignee", JiraFake::kDefaultAccountId},
                                   {"updated", "2026-01-0" + std::to_string(i) + "T10:00:00.000+0000"},
                                   {"comments", json::Value::array({{{"body", "first"}, {"author", JiraFake::kDefaultAccountId}}})}}));
  }
  http::Request basic(http::Request r) {
    r.with_basic_auth(JiraFake::kDefaultEmail, JiraFake::kDefaultApiToken);
    return r;
  }
  http::Response send(const http::Request& r) {
    auto response = client_.send(r);
    EXPECT_TRUE(response) << response.error().message;
    return response ? *response : http::Response{};
  }
  std::string site(const std::string& path) const { return jira_.origin() + path; }

  FakeEnv env_ = FakeEnv::make();
  JiraFake jira_{env_};
  http::Client client_{test::client_options(env_)};
};

TEST_F(JiraFakeTest, SearchPagesThroughATokenChain) {
  const std::string jql = R"(assignee = currentUser() AND statusCategory in ("To Do", "In Progress") ORDER BY updated DESC)";
  std::vector<std::string> keys;
  std::optional<std::string> token;
  int pages = 0;
  do {
    json::Value body{{"jql", jql}, {"maxResults", 2}, {"fields", {"summary", "status", "comment"}}};
    if (token) body["nextPageToken"] = *token;
    auto r = send(basic(http::Request::post_json(site("/rest/api/3/search/jql"), body)));
    ASSERT_EQ(r.status, 200) << r.body;
    auto page = test::body_json(r);
    for (const auto& issue : page["issues"]) {
      keys.push_back(issue["key"]);
      EXPECT_TRUE(issue["fields"].contains("summary"));
      EXPECT_FALSE(issue["fields"].contains("priority")) << "only the fields asked for";
      EXPECT_EQ(issue["fields"]["comment"]["comments"].size(), 1u);
    }
    token.reset();
    if (page["isLast"] == false) token = page["nextPageToken"].get<std::string>();
    ++pages;
  } while (token && pages < 10);
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(keys, (std::vector<std::string>{"ENG-4", "ENG-3", "ENG-2", "ENG-1"}))
      << "Done is left out; newest first";
}

TEST_F(JiraFakeTest, SearchRefusesMalformedRequests) {
  struct Case {
    const char* name;
    json::Value body;
  };
  std::vector<Case> cases = {
      {"empty jql", {{"jql", ""}, {"maxResults", 200}}},
      {"startAt is gone", {{"jql", "project = ENG"}, {"startAt", 0}}},
      {"unknown token", {{"jql", "project = ENG"}, {"nextPageToken", "nope"}}},
      {"negative maxResults", {{"jql", "project = ENG"}, {"maxResults", -1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = send(basic(http::Request::post_json(site("/rest/api/3/search/jql"), c.body)));
    EXPECT_EQ(r.status, 400);
    EXPECT_TRUE(test::body_json(r)["errorMessages"].is_array());
  }
}

TEST_F(JiraFakeTest, CredentialsAsTheSiteAndTheGatewayTakeThem) {
  env_.tokens->add("oauth-access", {"atlassian", std::string(JiraFake::kDefaultAccountId), std::nullopt});
  struct Case {
    const char* name;
    std::string base;
    std::function<void(http::Request&)> auth;
    int status;
  };
  std::string gateway = jira_.gateway_base();
  std::string other_cloud = jira_.origin() + "/ex/jira/00000000-0000-0000-0000-000000000000";
  std::vector<Case> cases = {
      {"basic at the site", jira_.origin(), [](auto& r) { r.with_basic_auth(JiraFake::kDefaultEmail, JiraFake::kDefaultApiToken); }, 200},
      {"wrong api token", jira_.origin(), [](auto& r) { r.with_basic_auth(JiraFake::kDefaultEmail, "nope"); }, 401},
      {"bearer at the site", jira_.origin(), [](auto& r) { r.with_bearer("oauth-access"); }, 401},
      {"bearer at the gateway", gateway, [](auto& r) { r.with_bearer("oauth-access"); }, 200},
      {"bearer, other cloud id", other_cloud, [](auto& r) { r.with_bearer("oauth-access"); }, 401},
      {"unknown bearer", gateway, [](auto& r) { r.with_bearer("made-up"); }, 401},
      {"nothing", jira_.origin(), [](auto&) {}, 401},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = http::Request::get(c.base + "/rest/api/3/issue/ENG-1?fields=summary,status,updated");
    c.auth(r);
    auto answer = send(r);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 200) {
      EXPECT_EQ(test::body_json(answer)["fields"].size(), 3u);
    }
  }
}

TEST_F(JiraFakeTest, AnOAuthTokenReachesOnlyWhatItsScopesCover) {
  env_.tokens->add("work-only", {"atlassian", std::string(JiraFake::kDefaultAccountId), std::nullopt,
                                 std::vector<std::string>{"read:jira-work", "offline_access"}});
  env_.tokens->add("login", {"atlassian", std::string(JiraFake::kDefaultAccountId), std::nullopt});
  struct Case {
    const char* name;
    std::function<http::Request(const std::string& base)> request;
    std::string token;  // empty: the API token at the site
    int status;
  };
  auto users = [](const std::string& base) { return http::Request::get(base + "/rest/api/3/user/search?query=da"); };
  auto read = [](const std::string& base) { return http::Request::get(base + "/rest/api/3/issue/ENG-1?fields=summary"); };
  auto write = [](const std::string& base) {
    return http::Request::put_json(base + "/rest/api/3/issue/ENG-1", {{"fields", {{"summary", "x"}}}});
  };
  const std::vector<Case> cases = {
      {"user search without read:jira-user", users, "work-only", 403},
      {"a read it covers", read, "work-only", 200},
      {"a write it lacks", write, "work-only", 403},
      {"the login's scopes search users", users, "login", 200},
      {"an API token searches users", users, "", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    http::Request r = c.request(c.token.empty() ? jira_.origin() : jira_.gateway_base());
    if (c.token.empty()) {
      r = basic(std::move(r));
    } else {
      r.with_bearer(c.token);
    }
    auto answer = send(r);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    if (c.status == 403) {
      EXPECT_TRUE(test::body_json(answer)["errorMessages"].is_array());
    }
  }
  EXPECT_EQ(jira_.issue("ENG-1")["fields"]["summary"], "Issue 1") << "a refused write changes nothing";
}

TEST_F(JiraFakeTest, PushRequestsChangeTheIssue) {
  env_.clock->set(time::parse_rfc3339("2026-02-01T09:30:00Z")->utc);
  EXPECT_EQ(send(basic(http::Request::put_json(site("/rest/api/3/issue/ENG-1"), {{"fields", {{"summary", "Renamed"}}}}))).status, 204);
  auto transitions = test::body_json(send(basic(http::Request::get(site("/rest/api/3/issue/ENG-1/transitions")))));
  std::string to_progress;
  for (const auto& t : transitions["transitions"])
    if (t["to"]["name"] == "In Progress") to_progress = t["id"];
  ASSERT_FALSE(to_progress.empty());
  EXPECT_EQ(send(basic(http::Request::post_json(site("/rest/api/3/issue/ENG-1/transitions"), {{"transition", {{"id", to_progress}}}}))).status, 204);
  EXPECT_EQ(send(basic(http::Request::post_json(site("/rest/api/3/issue/ENG-1/transitions"), {{"transition", {{"id", "999"}}}}))).status, 400);
  EXPECT_EQ(send(basic(http::Request::put_json(site("/rest/api/3/issue/ENG-1/assignee"), {{"accountId", nullptr}}))).status, 204);
  EXPECT_EQ(send(basic(http::Request::put_json(site("/rest/api/3/issue/ENG-1/assignee"), {{"accountId", "ghost"}}))).status, 400);
  EXPECT_EQ(send(basic(http::Request::put_json(site("/rest/api/3/issue/ENG-1"), {{"fields", {{"reporter", "x"}}}}))).status, 400);
  EXPECT_EQ(send(basic(http::Request::put_json(site("/rest/api/3/issue/ENG-404"), {{"fields", {{"summary", "x"}}}}))).status, 404);

  auto issue = jira_.issue("ENG-1");
  EXPECT_EQ(issue["fields"]["summary"], "Renamed");
  EXPECT_EQ(issue["fields"]["status"]["name"], "In Progress");
  EXPECT_TRUE(issue["fields"]["assignee"].is_null());
  EXPECT_EQ(issue["fields"]["updated"], "2026-02-01T09:30:00.000+0000");
}

TEST_F(JiraFakeTest, WorklogsAndCommentsMustBeInJirasForms) {
  struct Case {
    const char* name;
    std::string path;
    json::Value body;
    int status;
  };
  std::vector<Case> cases = {
      {"worklog in Jira's form", "/rest/api/3/issue/ENG-2/worklog",
       {{"comment", adf("pairing")}, {"started", "2021-01-17T12:34:00.000+0000"}, {"timeSpentSeconds", 3600}}, 201},
      {"worklog without comment", "/rest/api/3/issue/ENG-2/worklog",
       {{"started", "2021-01-17T12:34:00.000+0530"}, {"timeSpentSeconds", 60}}, 201},
      {"worklog started as RFC 3339", "/rest/api/3/issue/ENG-2/worklog",
       {{"started", "2021-01-17T12:34:00.000Z"}, {"timeSpentSeconds", 60}}, 400},
      {"worklog comment as plain text", "/rest/api/3/issue/ENG-2/worklog",
       {{"comment", "pairing"}, {"started", "2021-01-17T12:34:00.000+0000"}, {"timeSpentSeconds", 60}}, 400},
      {"worklog comment with an empty text node", "/rest/api/3/issue/ENG-2/worklog",
       {{"comment", adf("")}, {"started", "2021-01-17T12:34:00.000+0000"}, {"timeSpentSeconds", 60}}, 400},
      {"worklog of no time", "/rest/api/3/issue/ENG-2/worklog",
       {{"started", "2021-01-17T12:34:00.000+0000"}, {"timeSpentSeconds", 0}}, 400},
      {"v3 comment as a document", "/rest/api/3/issue/ENG-2/comment", {{"body", adf("looks good")}}, 201},
      {"v3 comment as plain text", "/rest/api/3/issue/ENG-2/comment", {{"body", "looks good"}}, 400},
      {"v3 comment with an empty text node", "/rest/api/3/issue/ENG-2/comment", {{"body", adf("")}}, 400},
      {"v2 comment as plain text", "/rest/api/2/issue/ENG-2/comment", {{"body", "plain"}}, 201},
      {"v2 comment empty", "/rest/api/2/issue/ENG-2/comment", {{"body", ""}}, 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = send(basic(http::Request::post_json(site(c.path), c.body)));
    EXPECT_EQ(r.status, c.status) << r.body;
    auto body = test::body_json(r);
    if (c.status == 201) {
      EXPECT_TRUE(body["id"].is_string()) << "ids are strings";
    } else {
      EXPECT_TRUE(body.contains("errorMessages") && body.contains("errors")) << r.body;
    }
  }
  EXPECT_EQ(jira_.worklogs("ENG-2").size(), 2u);
  auto comments = jira_.issue("ENG-2")["fields"]["comment"]["comments"];
  ASSERT_EQ(comments.size(), 3u);
  EXPECT_EQ(comments[2]["body"]["type"], "doc") << "a v2 comment reads back as a document";
}

TEST_F(JiraFakeTest, RemoteLinksUpdateByGlobalId) {
  json::Value link{{"globalId", "vorn-brimel:note:1"},
                   {"application", {{"name", "Vorn Brimel"}, {"type", "com.vorn.brimel"}}},
                   {"object", {{"summary", "s"}, {"title", "Note"}, {"url", "vornsorvel://note/1"}}}};
  auto first = send(basic(http::Request::post_json(site("/rest/api/3/issue/ENG-3/remotelink"), link)));
  EXPECT_EQ(first.status, 201);
  link["object"]["title"] = "Renamed";
  auto second = send(basic(http::Request::post_json(site("/rest/api/3/issue/ENG-3/remotelink"), link)));
  EXPECT_EQ(second.status, 200);
  EXPECT_EQ(test::body_json(first)["id"], test::body_json(second)["id"]);
  ASSERT_EQ(jira_.remote_links("ENG-3").size(), 1u);
  EXPECT_EQ(jira_.remote_links("ENG-3")[0]["object"]["title"], "Renamed");
  EXPECT_EQ(send(basic(http::Request::post_json(site("/rest/api/3/issue/ENG-3/remotelink"), {{"object", {{"url", "x"}}}}))).status, 400);
}

TEST_F(JiraFakeTest, AnEncodedSegmentIsOneKey) {
  ASSERT_TRUE(jira_.add_issue({{"key", "ODD/1?x"}, {"summary", "Odd"}}));
  struct Case {
    const char* name;
    http::Request request;
    int status;
    std::string route;  // the log's route name
  };
  const std::vector<Case> cases = {
      {"known", basic(http::Request::get(site("/rest/api/3/issue/ODD%2F1%3Fx?fields=summary"))), 200, "jira.issue.get"},
      {"unknown", basic(http::Request::get(site("/rest/api/3/issue/ENG-1%2F..%2Fx?fields=summary"))), 404,
       "jira.issue.get"},
      {"nested route", basic(http::Request::post_json(site("/rest/api/3/issue/ENG-1%2Fx/remotelink"),
                                                      {{"object", {{"url", "u"}, {"title", "t"}}}})),
       404, "jira.remotelink"},
      {"gateway without credentials",
       http::Request::get(jira_.gateway_base() + "/rest/api/3/issue/ODD%2F1%3Fx?fields=summary"), 401, "jira.issue.get"},
      {"no such route", basic(http::Request::get(site("/rest/api/3/nothing/here"))), 404, "jira.unrouted"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    jira_.clear_log();
    auto r = send(c.request);
    EXPECT_EQ(r.status, c.status) << r.body;
    ASSERT_EQ(jira_.log_of(c.route).size(), 1u);
    EXPECT_EQ(jira_.log_of(c.route)[0].url, c.request.url.substr(jira_.origin().size()));
    if (c.status == 200) {
      EXPECT_EQ(test::body_json(r)["key"], "ODD/1?x");
    } else if (c.status == 404) {
      EXPECT_TRUE(test::body_json(r).contains("errorMessages")) << r.body;
    }
  }
  EXPECT_TRUE(jira_.remote_links("ENG-1").empty());
}

TEST_F(JiraFakeTest, BulkFetchUsersAndFields) {
  json::Value ids = json::Value::array({"ENG-2", "ENG-404", "10001"});
  auto bulk = test::body_json(send(basic(http::Request::post_json(site("/rest/api/3/issue/bulkfetch"),
                                                                  {{"issueIdsOrKeys", ids}, {"fields", {"summary"}}}))));
  ASSERT_EQ(bulk["issues"].size(), 2u) << "unknown ones are left out";
  EXPECT_TRUE(bulk["issueErrors"].is_array());
  json::Value too_many = json::Value::array();
  for (int i = 0; i < 101; ++i) too_many.push_back("ENG-" + std::to_string(i));
  EXPECT_EQ(send(basic(http::Request::post_json(site("/rest/api/3/issue/bulkfetch"), {{"issueIdsOrKeys", too_many}}))).status, 400);

  auto users = test::body_json(send(basic(http::Request::get(site("/rest/api/3/user/search?query=sam")))));
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0]["displayName"], "Sam Reviewer");
  EXPECT_TRUE(users[0]["avatarUrls"]["48x48"].is_string());
  auto fields = test::body_json(send(basic(http::Request::get(site("/rest/api/3/field")))));
  int custom = 0;
  for (const auto& f : fields) custom += f["custom"] == true;
  EXPECT_EQ(custom, 2);
}

TEST_F(JiraFakeTest, RateLimitIsAFaultWithRetryAfter) {
  jira_.set_fault("jira.search", {.status = 429, .headers = {{"Retry-After", "30"}}, .times = 1});
  auto limited = send(basic(http::Request::post_json(site("/rest/api/3/search/jql"), {{"jql", "project = ENG"}})));
  EXPECT_EQ(limited.status, 429);
  EXPECT_EQ(limited.headers.first("Retry-After").value_or(""), "30");
  EXPECT_EQ(send(basic(http::Request::post_json(site("/rest/api/3/search/jql"), {{"jql", "project = ENG"}}))).status, 200);
}

}  // namespace
}  // namespace vs::fakes
