// The Linear fake: credentials as Linear takes them, cursor paging, and the mutations.
#include "testing/fakes/tests/support.hpp"

namespace vs::fakes {
namespace {

constexpr const char* kAssigned = R"(
query AssignedIssues($first: Int!, $after: String) {
  viewer {
    assignedIssues(first: $first, after: $after, includeArchived: false) {
      pageInfo {
        hasNextPage
        endCursor
      }
      nodes {
        id
      }
    }
  }
}
)";

class LinearFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(linear_.start());
    for (int i = 1; i <= 5; ++i) {
      auto id = linear_.add_issue({{"title", "Issue " + std::to_string(i)},
                                   {"assignee", i == 4 ? "" : std::string(LinearFake::kDefaultUserId)},
                                   {"state", "Todo"}});
      ASSERT_TRUE(id);
      ids_.push_back(*id);
    }
  }
  http::Response post(const std::string& query, json::Value variables = json::Value::object(),
                      std::string auth = std::string(LinearFake::kDefaultApiKey)) {
    auto r = http::Request::post_json(linear_.graphql_url(), {{"query", query}, {"variables", variables}});
    if (!auth.empty()) r.headers.add("Authorization", auth);
    auto response = client_.send(r);
    EXPECT_TRUE(response) << response.error().message;
    return response ? *response : http::Response{};
  }

  FakeEnv env_ = FakeEnv::make();
  LinearFake linear_{env_};
  http::Client client_{test::client_options(env_)};
  std::vector<std::string> ids_;
};

TEST_F(LinearFakeTest, KeysGoBareAndOAuthTokensAsBearer) {
  env_.tokens->add("lin_oauth_1", {"linear", std::string(LinearFake::kDefaultUserId), std::nullopt});
  struct Case {
    const char* name;
    std::string auth;
    int status;
  };
  std::vector<Case> cases = {
      {"personal key, bare", std::string(LinearFake::kDefaultApiKey), 200},
      {"personal key as Bearer", "Bearer " + std::string(LinearFake::kDefaultApiKey), 400},
      {"OAuth token as Bearer", "Bearer lin_oauth_1", 200},
      {"OAuth token bare", "lin_oauth_1", 400},
      {"nothing", "", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = post("query ViewerPing { viewer { id } }", json::Value::object(), c.auth);
    EXPECT_EQ(r.status, c.status) << r.body;
    auto body = test::body_json(r);
    if (c.status == 200) {
      EXPECT_EQ(body["data"]["viewer"]["id"], LinearFake::kDefaultUserId);
    } else {
      EXPECT_EQ(body["errors"][0]["extensions"]["code"], "AUTHENTICATION_ERROR");
    }
  }
}

TEST_F(LinearFakeTest, AssignedIssuesPageByCursor) {
  std::vector<std::string> seen;
  json::Value after = nullptr;
  int pages = 0;
  while (pages < 10) {
    auto r = post(kAssigned, {{"first", 2}, {"after", after}});
    ASSERT_EQ(r.status, 200) << r.body;
    auto conn = test::body_json(r)["data"]["viewer"]["assignedIssues"];
    for (const auto& n : conn["nodes"]) seen.push_back(n["id"]);
    ++pages;
    if (conn["pageInfo"]["hasNextPage"] != true) break;
    after = conn["pageInfo"]["endCursor"];
  }
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(seen, (std::vector<std::string>{ids_[0], ids_[1], ids_[2], ids_[4]})) << "only the viewer's issues";
  EXPECT_EQ(post(kAssigned, {{"after", nullptr}}).status, 400) << "first is required";
  EXPECT_EQ(post(kAssigned, {{"first", 2}, {"after", "bogus"}}).status, 400);
  auto log = linear_.log_of("linear.AssignedIssues");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].extra["operationName"], "AssignedIssues");
  EXPECT_EQ(log[0].extra["variables"]["first"], 2);
}

TEST_F(LinearFakeTest, LookupsByIdAndIdentifier) {
  auto by_id = test::body_json(post("query IssueByIdImport($id: String!) { issue(id: $id) { id } }", {{"id", ids_[1]}}));
  EXPECT_EQ(by_id["data"]["issue"]["identifier"], "ENG-2");
  EXPECT_TRUE(by_id["data"]["issue"]["comments"]["nodes"].is_array());
  auto missing = test::body_json(post("query IssueByIdImport($id: String!) { issue(id: $id) { id } }",
                                      {{"id", "00000000-0000-4000-8000-000000000000"}}));
  EXPECT_TRUE(missing["data"].is_null());
  EXPECT_EQ(missing["errors"][0]["message"], "Entity not found: Issue");
  auto by_ident = test::body_json(post(
      "query IssuesByIdentifierImport($ident: String!) { issues(filter: { identifier: { eq: $ident } }, first: 1) { nodes { id } } }",
      {{"ident", "ENG-3"}}));
  ASSERT_EQ(by_ident["data"]["issues"]["nodes"].size(), 1u);
  EXPECT_EQ(by_ident["data"]["issues"]["nodes"][0]["id"], ids_[2]);
  auto none = test::body_json(post(
      "query IssuesByIdentifierImport($ident: String!) { issues(filter: { identifier: { eq: $ident } }, first: 1) { nodes { id } } }",
      {{"ident", "ENG-99"}}));
  EXPECT_TRUE(none["data"]["issues"]["nodes"].empty());
}

TEST_F(LinearFakeTest, PushOperationsChangeTheIssue) {
  env_.clock->set(time::parse_rfc3339("2026-03-03T03:03:03Z")->utc);
  auto team = test::body_json(post("query IssueTeam($id: String!) { issue(id: $id) { team { id } } }", {{"id", ids_[0]}}));
  std::string team_id = team["data"]["issue"]["team"]["id"];
  auto states = test::body_json(post("query TeamWorkflowStates($id: String!) { team(id: $id) { id } }", {{"id", team_id}}));
  std::string done;
  for (const auto& s : states["data"]["team"]["states"]["nodes"])
    if (s["type"] == "completed") done = s["id"];
  ASSERT_FALSE(done.empty());
  const char* update = "mutation IssueUpdate($id: String!, $input: IssueUpdateInput!) { issueUpdate(id: $id, input: $input) { success } }";
  auto updated = test::body_json(post(update, {{"id", ids_[0]}, {"input", {{"title", "Renamed"}, {"stateId", done}}}}));
  EXPECT_EQ(updated["data"]["issueUpdate"]["success"], true);
  auto after = test::body_json(post("query IssueUpdatedAt($id: String!) { issue(id: $id) { id } }", {{"id", ids_[0]}}));
  EXPECT_EQ(after["data"]["issue"]["title"], "Renamed");
  EXPECT_EQ(after["data"]["issue"]["state"]["type"], "completed");
  EXPECT_EQ(after["data"]["issue"]["updatedAt"], "2026-03-03T03:03:03.000Z");
  EXPECT_EQ(post(update, {{"id", ids_[0]}, {"input", {{"color", "red"}}}}).status, 400);
  auto bad_state = test::body_json(post(update, {{"id", ids_[0]}, {"input", {{"stateId", "st-nope"}}}}));
  EXPECT_EQ(bad_state["errors"][0]["message"], "Entity not found: WorkflowState");

  const char* comment = "mutation CommentCreate($input: CommentCreateInput!) { commentCreate(input: $input) { success } }";
  auto made = test::body_json(post(comment, {{"input", {{"issueId", ids_[0]}, {"body", "Hello"}}}}));
  EXPECT_EQ(made["data"]["commentCreate"]["success"], true);
  EXPECT_TRUE(made["data"]["commentCreate"]["comment"]["id"].is_string());
  EXPECT_EQ(post(comment, {{"input", {{"issueId", ids_[0]}, {"body", "  "}}}}).status, 400);
  EXPECT_EQ(linear_.issue(ids_[0])["comments"]["nodes"].size(), 1u);

  const char* attach = "mutation AttachmentLinkURL($issueId: String!, $url: String!, $title: String) { attachmentLinkURL(issueId: $issueId, url: $url, title: $title) { success } }";
  auto link = test::body_json(post(attach, {{"issueId", ids_[0]}, {"url", "vornsorvel://note/1"}, {"title", "Note"}}));
  EXPECT_EQ(link["data"]["attachmentLinkURL"]["success"], true);
  EXPECT_EQ(linear_.attachments(ids_[0]).size(), 1u);

  linear_.set_fault("linear.CommentCreate", {.status = 200, .body = R"({"errors":[{"message":"rate limited"}]})", .times = 1});
  auto faulted = test::body_json(post(comment, {{"input", {{"issueId", ids_[0]}, {"body", "Again"}}}}));
  EXPECT_EQ(faulted["errors"][0]["message"], "rate limited");
  EXPECT_EQ(linear_.issue(ids_[0])["comments"]["nodes"].size(), 1u) << "a replaced answer does no work";
}

TEST_F(LinearFakeTest, UnknownOperationsAndBodiesAreRefused) {
  EXPECT_EQ(post("query Mystery { viewer { id } }").status, 400);
  auto r = http::Request::post_json(linear_.graphql_url(), {{"variables", json::Value::object()}});
  r.headers.add("Authorization", std::string(LinearFake::kDefaultApiKey));
  auto answer = client_.send(r);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  EXPECT_EQ(test::body_json(*answer)["errors"][0]["message"], "Must provide query string.");
}

}  // namespace
}  // namespace vs::fakes
