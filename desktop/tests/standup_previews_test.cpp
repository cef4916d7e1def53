// The GitHub and Linear standup previews against their fakes over real HTTPS, with a real
// database file and token store.
#include <gtest/gtest.h>

#include "desktop/secure_tokens.hpp"
#include "desktop/standup_previews.hpp"
#include "desktop/tests/sync_fixture.hpp"
#include "testing/fakes/github_fake.hpp"
#include "testing/fakes/linear_fake.hpp"

namespace {

using vs::json::Value;

std::string two(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }

class PreviewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(linear_.start());
    ASSERT_TRUE(github_.start());
    github_.add_repo("octo", "app");
    key_cell_.set(secure_tokens::MasterKey{5, 5, 5});
    store_ = std::make_shared<secure_tokens::TokenStore>(
        db_.dir(), secure_tokens::TokenStore::Seams{&key_cell_, &registry_, "unused", "unused"});
    lin_ws_ = sync_test::add_workspace(db_, "Lin", "linear", "2026-01-01T00:00:00.000Z");
    gh_ws_ = sync_test::add_workspace(db_, "Hub", "github", "2026-01-02T00:00:00.000Z");
    auto conn = db_.open();
    ASSERT_TRUE(conn.execute("UPDATE workspaces SET config_json = ?1 WHERE id = ?2",
                             std::string(R"({"github": {"owner": "octo", "repo": "app"}})"), gh_ws_));
    set_token(lin_ws_, std::string(vs::fakes::LinearFake::kDefaultApiKey));
    set_token(gh_ws_, std::string(vs::fakes::GitHubFake::kDefaultToken));
    with_.services = {db_.state(), {}, [store = store_] { return store; }};
    with_.http.extra_ca_file = env_.ca.ca_file;
    with_.linear_graphql_url = linear_.graphql_url();
    with_.github_api_origin = github_.origin();
  }
  void set_token(const std::string& ws, const std::string& token) {
    secure_tokens::WorkspaceOAuthTokens t;
    t.access_token = token;
    ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(*store_, ws, t));
  }
  static std::vector<std::string> created(const db::standups::JiraStandupIssueDetail& d) {
    std::vector<std::string> out;
    for (const auto& c : d.comments) out.push_back(c.created);
    return out;
  }

  vs::fakes::FakeEnv env_ = vs::fakes::FakeEnv::make();
  vs::fakes::LinearFake linear_{env_};
  vs::fakes::GitHubFake github_{env_};
  vs::testing::TempDb db_;
  secure_tokens::MasterKeyCell key_cell_;
  vs::kvstore::Registry registry_;
  std::shared_ptr<secure_tokens::TokenStore> store_;
  std::string lin_ws_, gh_ws_;
  standups::PreviewServices with_;
};

TEST_F(PreviewTest, LinearByIdAndByIdentifier) {
  Value comments = Value::array();
  for (int i = 50; i >= 1; --i) {  // newest first, as a tracker may answer
    comments.push_back(Value{{"body", "  c" + two(i) + " "}, {"createdAt", "2026-01-01T00:00:" + two(i) + ".000Z"},
                             {"user", std::string(vs::fakes::LinearFake::kDefaultUserId)}});
  }
  auto id = linear_.add_issue(Value{{"title", "T"}, {"identifier", "ENG-7"}, {"description", "\n\n  Body  \n"},
                                    {"comments", comments}});
  ASSERT_TRUE(id);
  for (const std::string& key : std::vector<std::string>{" ENG-7 ", *id}) {
    SCOPED_TRACE(key);
    auto d = standups::linear_standup_issue_detail(with_, " " + lin_ws_ + " ", key, 8);
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(d->description, "Body");
    std::vector<std::string> expect;
    for (int i = 43; i <= 50; ++i) expect.push_back("2026-01-01T00:00:" + two(i) + ".000Z");
    EXPECT_EQ(created(*d), expect);
    EXPECT_EQ(d->comments[0].author, "Lee Linear");
    EXPECT_EQ(d->comments[0].body, "c43");
  }
  auto log = linear_.log();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].extra["operationName"], "IssuesByIdentifierImport");
  EXPECT_EQ(log[0].extra["variables"]["ident"], "ENG-7");
  EXPECT_EQ(log[1].extra["operationName"], "IssueByIdImport");

  // A null description, a comment without a user and one with an empty name.
  Value node{{"id", "i"}, {"description", nullptr},
             {"comments", Value{{"nodes", Value::array({Value{{"id", "a"}, {"body", 3}, {"createdAt", "2"}},
                                                         Value{{"id", "b"}, {"body", "x"}, {"createdAt", "1"},
                                                               {"user", Value{{"name", ""}}}}})}}}};
  linear_.set_fault("linear.IssuesByIdentifierImport",
                    {.status = 200, .body = vs::json::dump(Value{{"data", Value{{"issues", Value{{"nodes", Value::array({node})}}}}}}),
                     .times = 1});
  auto odd = standups::linear_standup_issue_detail(with_, lin_ws_, "ENG-8", 8);
  ASSERT_TRUE(odd) << odd.error().message;
  EXPECT_EQ(vs::json::dump(db::standups::to_json(*odd)),
            R"({"description":"","comments":[{"author":"","body":"x","created":"1"},)"
            R"({"author":"Unknown","body":"","created":"2"}]})");
}

TEST_F(PreviewTest, GithubReadsTheFirstHundredCommentsAndSurvivesTheirFailure) {
  Value comments = Value::array();
  for (int i = 0; i < 150; ++i) {
    comments.push_back(Value{{"body", "c" + std::to_string(i)},
                             {"created_at", "2026-01-01T" + two(i / 60) + ":" + two(i % 60) + ":00Z"}});
  }
  auto n = github_.add_issue("octo", "app", Value{{"title", "T"}, {"body", "\n Body \n"}, {"comments", comments}});
  ASSERT_TRUE(n);
  for (const std::string& key :
       std::vector<std::string>{"octo/app#" + std::to_string(*n), " #" + std::to_string(*n), std::to_string(*n)}) {
    SCOPED_TRACE(key);
    auto d = standups::github_standup_issue_detail(with_, " " + gh_ws_, key, 8);
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(d->description, "\n Body \n");
    ASSERT_EQ(d->comments.size(), 8u);
    EXPECT_EQ(d->comments.front().body, "c92");
    EXPECT_EQ(d->comments.back().body, "c99");
    EXPECT_EQ(d->comments.back().author, "octocat");
  }
  auto lists = github_.log_of("github.comments.list");
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(lists[0].url, "/repos/octo/app/issues/" + std::to_string(*n) + "/comments?per_page=100&page=1");

  github_.set_fault("github.comments.list", {.status = 500, .body = std::string("{}"), .times = 1});
  auto failed = standups::github_standup_issue_detail(with_, gh_ws_, std::to_string(*n), 8);
  ASSERT_TRUE(failed) << failed.error().message;
  EXPECT_TRUE(failed->comments.empty());
  // One element without created_at makes the page unreadable: no comments either.
  github_.set_fault("github.comments.list",
                    {.status = 200, .body = std::string(R"([{"id": 1, "body": "a", "user": null, "created_at": "1"},
                                                          {"id": 2, "body": "b"}])"), .times = 1});
  auto partial = standups::github_standup_issue_detail(with_, gh_ws_, std::to_string(*n), 8);
  ASSERT_TRUE(partial);
  EXPECT_TRUE(partial->comments.empty());
  github_.set_fault("github.comments.list",
                    {.status = 200, .body = std::string(R"([{"id": 1, "body": null, "user": null, "created_at": "1"}])"),
                     .times = 1});
  auto anonymous = standups::github_standup_issue_detail(with_, gh_ws_, std::to_string(*n), 8);
  ASSERT_TRUE(anonymous);
  ASSERT_EQ(anonymous->comments.size(), 1u);
  EXPECT_EQ(anonymous->comments[0].author, "unknown");
  EXPECT_EQ(anonymous->comments[0].body, "");
}

TEST_F(PreviewTest, RefusalsNameTheirCause) {
  auto n = github_.add_issue("octo", "app", Value{{"title", "T"}});
  ASSERT_TRUE(n);
  const std::string missing_issue = "#" + std::to_string(*n + 1);
  struct Case {
    bool linear;
    std::string ws, key, error;  // error: whole text, or its start when it ends in "*"
  };
  const std::vector<Case> cases = {
      {true, " ", "ENG-1", "workspace id and issue key are required."},
      {true, gh_ws_, "ENG-1", "Standup Linear preview requires a Linear workspace."},
      {true, "nope", "ENG-1", "Workspace not found."},
      {true, lin_ws_, "ENG-404", "Linear issue not found."},
      {false, gh_ws_, " ", "workspace id and issue key are required."},
      {false, lin_ws_, "#1", "Standup GitHub preview requires a GitHub workspace."},
      {false, gh_ws_, "ABC-17", "Could not parse GitHub issue number from issue key."},
      {false, gh_ws_, missing_issue, "GitHub issue HTTP 404: *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    auto r = c.linear ? standups::linear_standup_issue_detail(with_, c.ws, c.key, 8)
                      : standups::github_standup_issue_detail(with_, c.ws, c.key, 8);
    ASSERT_FALSE(r);
    if (c.error.ends_with("*")) {
      EXPECT_EQ(r.error().message.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << r.error().message;
    } else {
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  set_token(lin_ws_, " ");
  auto no_token = standups::linear_standup_issue_detail(with_, lin_ws_, "ENG-1", 8);
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.error().message, "Linear API token is not configured for this workspace.");
}

}  // namespace
