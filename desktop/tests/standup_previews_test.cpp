// The Jira, GitHub and Linear standup previews against their fakes over real HTTPS, with a
// real database file and token store.
#include <gtest/gtest.h>

#include "desktop/secure_tokens.hpp"
#include "desktop/standup_previews.hpp"
#include "desktop/tests/sync_fixture.hpp"
#include "testing/fakes/github_fake.hpp"
#include "testing/fakes/jira_fake.hpp"
#include "testing/fakes/linear_fake.hpp"

namespace {

using vs::json::Value;

// Pads to two digits, so 7 becomes "07" and timestamps built from it sort as text in time order.
// It is meant for 0 to 99.
std::string two(int i) { return (i < 10 ? "0" : "") + std::to_string(i); }

class PreviewTest : public ::testing::Test {
 protected:
  // A fatal failure in here makes GoogleTest skip the test body, so the tests can rely on running
  // fakes and filled workspaces.
  void SetUp() override {
    ASSERT_TRUE(linear_.start());
    ASSERT_TRUE(github_.start());
    ASSERT_TRUE(jira_.start());
    github_.add_repo("octo", "app");
    // The key has to be in place before the first token is stored, because a store without a key
    // refuses to save.
    key_cell_.set(secure_tokens::MasterKey{5, 5, 5});
    store_ = std::make_shared<secure_tokens::TokenStore>(
        db_.dir(), secure_tokens::TokenStore::Seams{&key_cell_, &registry_, "unused", "unused"});
    lin_ws_ = sync_test::add_workspace(db_, "Lin", "linear", "2026-01-01T00:00:00.000Z");
    gh_ws_ = sync_test::add_workspace(db_, "Hub", "github", "2026-01-02T00:00:00.000Z");
    auto conn = db_.open();
    ASSERT_TRUE(conn.execute("UPDATE workspaces SET config_json = ?1 WHERE id = ?2",
                             std::string(R"({"github": {"owner": "octo", "repo": "app"}})"), gh_ws_));
    jira_ws_ = sync_test::add_workspace(db_, "Jay", "jira", "2026-01-03T00:00:00.000Z");
    // The domain ends in a slash that must not show up doubled in request paths. The blank
    // api_token forces the preview to take the token from the store.
    ASSERT_TRUE(conn.execute("UPDATE workspaces SET config_json = ?1 WHERE id = ?2",
                             vs::json::dump(Value{{"domain", jira_.site_domain() + "/"},
                                                  {"email", vs::fakes::JiraFake::kDefaultEmail},
                                                  {"api_token", ""}}),
                             jira_ws_));
    // This token goes into the API token slot with a blank access token, which leads to Basic
    // authentication. A token in the access slot leads to a Bearer header instead.
    ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(
        *store_, jira_ws_, {"", std::nullopt, jira_.site_domain(), std::string(vs::fakes::JiraFake::kDefaultApiToken)}));
    set_token(lin_ws_, std::string(vs::fakes::LinearFake::kDefaultApiKey));
    set_token(gh_ws_, std::string(vs::fakes::GitHubFake::kDefaultToken));
    // The lambda holds its own share of the store, so the store lives as long as these services
    // do. Tests can replace the lambda to play a program without a store.
    with_.services = {db_.state(), {}, [store = store_] { return store; }};
    // The fakes speak HTTPS with certificates from the test's own authority, which the client has
    // to be told about.
    with_.http.extra_ca_file = env_.ca.ca_file;
    with_.linear_graphql_url = linear_.graphql_url();
    with_.github_api_origin = github_.origin();
    // Site and gateway are the same fake server, so tests tell the two routes apart by the path in
    // its log.
    with_.jira_gateway_origin = jira_.origin();
  }
  // Replaces the whole entry, so an API token stored earlier for the workspace is lost. A failed
  // assertion leaves this helper but does not stop the test that called it.
  void set_token(const std::string& ws, const std::string& token) {
    secure_tokens::WorkspaceOAuthTokens t;
    t.access_token = token;
    ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(*store_, ws, t));
  }
  // Keeps the order of the comments, so one comparison checks both which were chosen and how they
  // are sorted.
  static std::vector<std::string> created(const db::standups::JiraStandupIssueDetail& d) {
    std::vector<std::string> out;
    for (const auto& c : d.comments) out.push_back(c.created);
    return out;
  }

  // Members are built from top to bottom and destroyed in reverse. The environment must precede
  // the fakes that take it, and the key cell and Registry must outlive the store that points to
  // them.
  vs::fakes::FakeEnv env_ = vs::fakes::FakeEnv::make();
  vs::fakes::LinearFake linear_{env_};
  vs::fakes::GitHubFake github_{env_};
  vs::fakes::JiraFake jira_{env_};
  vs::testing::TempDb db_;
  secure_tokens::MasterKeyCell key_cell_;
  vs::kvstore::Registry registry_;
  std::shared_ptr<secure_tokens::TokenStore> store_;
  std::string lin_ws_, gh_ws_, jira_ws_;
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
  // The same issue is asked for by identifier with outer spaces and by its id. The answers must
  // match although different queries fetch them.
  for (const std::string& key : std::vector<std::string>{" ENG-7 ", *id}) {
    SCOPED_TRACE(key);
    auto d = standups::linear_standup_issue_detail(with_, " " + lin_ws_ + " ", key, 8);
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ(d->description, "Body");
    std::vector<std::string> expect;
    // Of 50 comments the newest 8 remain, numbers 43 to 50, shown oldest first although the fake
    // was given them the other way round.
    for (int i = 43; i <= 50; ++i) expect.push_back("2026-01-01T00:00:" + two(i) + ".000Z");
    EXPECT_EQ(created(*d), expect);
    EXPECT_EQ(d->comments[0].author, "Lee Linear");
    EXPECT_EQ(d->comments[0].body, "c43");
  }
  auto log = linear_.log();
  // Two keys make two requests, so description and comments arrive together. The identifier
  // "ENG-7" is split into the team key and 7 as a number.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].extra["operationName"], "IssuesByIdentifierImport");
  EXPECT_EQ(log[0].extra["variables"], (Value{{"teamKey", "ENG"}, {"number", 7}}));
  EXPECT_EQ(log[0].status, 200) << vs::json::dump(log[0].response);
  EXPECT_EQ(log[1].extra["operationName"], "IssueByIdImport");

  // A null description, a comment without a user and one with an empty name.
  Value node{{"id", "i"}, {"description", nullptr},
             {"comments", Value{{"nodes", Value::array({Value{{"id", "a"}, {"body", 3}, {"createdAt", "2"}},
                                                         Value{{"id", "b"}, {"body", "x"}, {"createdAt", "1"},
                                                               {"user", Value{{"name", ""}}}}})}}}};
  linear_.set_fault("linear.IssuesByIdentifierImport",
                    {.status = 200, .body = vs::json::dump(Value{{"data", Value{{"issues", Value{{"nodes", Value::array({node})}}}}}}),
                     .times = 1});
  // The reply has the later comment first, so the sort must turn them round. A body that is a
  // number becomes empty, a missing user becomes "Unknown", and an empty name stays empty.
  auto odd = standups::linear_standup_issue_detail(with_, lin_ws_, "ENG-8", 8);
  ASSERT_TRUE(odd) << odd.error().message;
  EXPECT_EQ(vs::json::dump(db::standups::to_json(*odd)),
            R"({"description":"","comments":[{"author":"","body":"x","created":"1"},)"
            R"({"author":"Unknown","body":"","created":"2"}]})");
}

TEST_F(PreviewTest, GithubReadsTheFirstHundredCommentsAndSurvivesTheirFailure) {
  Value comments = Value::array();
  // Comments are added oldest first. The first page of 100 ends at c99, so a limit of 8 gives c92
  // to c99 and not the latest ones, c142 to c149.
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
    // The description keeps its outer line breaks and spaces here, whereas the Linear preview
    // trims them.
    EXPECT_EQ(d->description, "\n Body \n");
    ASSERT_EQ(d->comments.size(), 8u);
    EXPECT_EQ(d->comments.front().body, "c92");
    EXPECT_EQ(d->comments.back().body, "c99");
    EXPECT_EQ(d->comments.back().author, "octocat");
  }
  auto lists = github_.log_of("github.comments.list");
  ASSERT_FALSE(lists.empty());
  EXPECT_EQ(lists[0].url, "/repos/octo/app/issues/" + std::to_string(*n) + "/comments?per_page=100&page=1");

  // The fault hits the comment list alone and is used up after one answer. The issue itself still
  // loads, so the preview succeeds without comments.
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
  // Only one issue has been added, so the next number refers to none.
  const std::string missing_issue = "#" + std::to_string(*n + 1);
  struct Case {
    bool linear;
    std::string ws, key, error;  // error: whole text, or its start when it ends in "*"
  };
  // The cases follow the order of the checks: blank input, workspace lookup, kind of tracker, form
  // of the key, and finally the answer of the tracker. "ABC-17" ends in digits but is still not
  // accepted as a GitHub number.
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
    // A trailing star asks for a match of the start only, as the rest of such a message comes from
    // the server's reply. rfind with position 0 returns 0 exactly when the text begins with the
    // given part.
    if (c.error.ends_with("*")) {
      EXPECT_EQ(r.error().message.rfind(c.error.substr(0, c.error.size() - 1), 0), 0u) << r.error().message;
    } else {
      EXPECT_EQ(r.error().message, c.error);
    }
  }
  // A token of spaces counts as none. It is stored after the loop because the ENG-404 case needs a
  // working token to reach Linear.
  set_token(lin_ws_, " ");
  auto no_token = standups::linear_standup_issue_detail(with_, lin_ws_, "ENG-1", 8);
  ASSERT_FALSE(no_token);
  EXPECT_EQ(no_token.error().message, "Linear API token is not configured for this workspace.");
}

// Builds a small document in Atlassian Document Format, one paragraph with one text node, which is
// how Jira's version 3 API carries descriptions and comment bodies.
Value adf(const std::string& text) {
  return Value{{"type", "doc"},
               {"version", 1},
               {"content", Value::array({Value{{"type", "paragraph"},
                                               {"content", Value::array({Value{{"type", "text"}, {"text", text}}})}}})}};
}

TEST_F(PreviewTest, JiraReadsDescriptionAndNewestComments) {
  Value comments = Value::array();
  for (int i = 12; i >= 1; --i) {  // newest first: the preview sorts them
    comments.push_back(Value{{"id", std::to_string(100 + i)}, {"body", adf("c" + two(i))},
                             {"author", std::string(vs::fakes::JiraFake::kDefaultAccountId)},
                             {"created", "2026-01-01T10:" + two(i) + ":00.000+0000"}});
  }
  ASSERT_TRUE(jira_.add_issue(Value{{"key", "ENG-1"}, {"id", "10001"}, {"summary", "S"},
                                    {"description", adf("  The   body ")}, {"comments", comments}}));
  auto d = standups::jira_standup_issue_detail(with_, jira_ws_, " ENG-1 ", 8);
  ASSERT_TRUE(d) << d.error().message;
  // Not only the outer spaces go: the run of three inside the text shrinks to one.
  EXPECT_EQ(d->description, "The body");
  std::vector<std::string> expect;
  // With 12 comments and a limit of 8, numbers 5 to 12 remain, oldest first.
  for (int i = 5; i <= 12; ++i) expect.push_back("2026-01-01T10:" + two(i) + ":00.000+0000");
  EXPECT_EQ(created(*d), expect);
  EXPECT_EQ(d->comments[0].author, "Dana Developer");
  EXPECT_EQ(d->comments[0].body, "c05");
  auto log = jira_.log_of("jira.issue.get");
  // A single request brings both the description and the comments. The spaces around the key must
  // be gone before it enters the path.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].url, "/rest/api/3/issue/ENG-1?fields=description,comment");
  // Basic authentication needs an e-mail and an API token. The config holds only the e-mail, so
  // this header also shows that the stored token was found.
  EXPECT_EQ(log[0].headers["authorization"].get<std::string>().rfind("Basic ", 0), 0u);

  // The odd shapes Jira may send: no description, an author without a name or with an empty
  // one, no body, no created, equal created texts kept in the answer's order.
  Value odd{{"id", "1"}, {"key", "ENG-2"},
            {"fields", Value{{"comment", Value{{"comments", Value::array({
                                                  Value{{"author", Value{{"displayName", ""}}}, {"created", "b"},
                                                        {"body", adf("first b")}},
                                                  Value{{"author", Value::object()}, {"created", "a"}},
                                                  Value{{"created", "b"}, {"body", adf("second b")}},
                                                  Value{{"body", adf("no time")}},
                                              })}}}}}};
  jira_.set_fault("jira.issue.get", {.status = 200, .body = vs::json::dump(odd), .times = 1});
  // The limit is 3 for four comments. The one without a time has an empty created text, sorts
  // first and is cut; "a" comes next, then the two "b" comments in the order received. A missing
  // name gives "Unknown", an empty one stays empty.
  auto o = standups::jira_standup_issue_detail(with_, jira_ws_, "ENG-2", 3);
  ASSERT_TRUE(o) << o.error().message;
  EXPECT_EQ(vs::json::dump(db::standups::to_json(*o)),
            R"({"description":"","comments":[{"author":"Unknown","body":"","created":"a"},)"
            R"({"author":"","body":"first b","created":"b"},{"author":"Unknown","body":"second b","created":"b"}]})");
}

TEST_F(PreviewTest, JiraBearerGoesThroughTheGatewayAndKeysStayOneSegment) {
  const std::string token = "atl-access-1";
  // Makes the fake accept this token as a Bearer token of its default account.
  jira_.tokens().add(token, {"atlassian", std::string(vs::fakes::JiraFake::kDefaultAccountId), std::nullopt});
  auto oauth_ws = sync_test::add_workspace(db_, "Atl", "jira", "2026-01-04T00:00:00.000Z");
  {
    auto conn = db_.open();
    // The reserved .invalid domain never resolves, so the preview can only work by going through
    // the gateway with the cloud id. The e-mail and API token are blank, which leaves the stored
    // access token.
    ASSERT_TRUE(conn.execute("UPDATE workspaces SET config_json = ?1 WHERE id = ?2",
                             vs::json::dump(Value{{"domain", "site.invalid"},
                                                  {"jira_cloud_id", jira_.cloud_id()},
                                                  {"email", ""},
                                                  {"api_token", ""}}),
                             oauth_ws));
  }
  set_token(oauth_ws, token);
  ASSERT_TRUE(jira_.add_issue(Value{{"key", "ENG-3"}, {"id", "10003"}, {"summary", "S"}}));
  auto d = standups::jira_standup_issue_detail(with_, oauth_ws, "ENG-3", 8);
  ASSERT_TRUE(d) << d.error().message;
  // The issue was added without description or comments. Both come back empty, and neither is
  // treated as a failure.
  EXPECT_EQ(d->description, "");
  EXPECT_TRUE(d->comments.empty());
  auto log = jira_.log_of("jira.issue.get");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].url, "/ex/jira/" + jira_.cloud_id() + "/rest/api/3/issue/ENG-3?fields=description,comment");
  EXPECT_EQ(log[0].headers["authorization"], "Bearer " + token);

  // "/" and "?" inside a key reach Jira as part of the one segment, not as a path or query.
  auto odd = standups::jira_standup_issue_detail(with_, oauth_ws, "ENG-3/../x?y=1", 8);
  ASSERT_FALSE(odd);
  // The opening brace shows that the JSON body of the reply follows the status in the message.
  EXPECT_EQ(odd.error().message.rfind("Jira issue fetch failed with status 404: {", 0), 0u) << odd.error().message;
  EXPECT_NE(odd.error().message.find("Issue does not exist"), std::string::npos) << odd.error().message;
  // Inside the key "/" becomes %2F, "?" becomes %3F and "=" becomes %3D, while the dots stay.
  // Unescaped, "/../x" could lead to another path and "?y=1" could start the query early.
  EXPECT_EQ(jira_.log().back().url,
            "/ex/jira/" + jira_.cloud_id() + "/rest/api/3/issue/ENG-3%2F..%2Fx%3Fy%3D1?fields=description,comment");
}

TEST_F(PreviewTest, JiraRefusalsAndFailures) {
  auto bad_config = sync_test::add_workspace(db_, "Bad", "jira", "2026-01-05T00:00:00.000Z");
  // This workspace keeps the config that add_workspace gave it. The case below expects it to be
  // reported as not found, the same as an unknown id.
  auto no_config = sync_test::add_workspace(db_, "None", "jira", "2026-01-06T00:00:00.000Z");
  {
    auto conn = db_.open();
    ASSERT_TRUE(conn.execute("UPDATE workspaces SET config_json = '{\"email\": \"x\"}' WHERE id = ?1", bad_config));
    // The Linear workspace gets an empty object as its config, so that its case is refused for
    // being the wrong kind of workspace and not for having no config.
    ASSERT_TRUE(conn.execute("UPDATE workspaces SET config_json = '{}' WHERE id = ?1", lin_ws_));
  }
  // The fault answers once, and it is meant for the last case. If an earlier case sent a request,
  // it would use up the 500 and the last message would not match.
  jira_.set_fault("jira.issue.get", {.status = 500, .body = std::string("boom"), .times = 1});
  struct Case {
    std::string ws, key, error;
  };
  const std::vector<Case> cases = {
      {jira_ws_, " \t", "issueKey is required."},
      {" " + jira_ws_, "ENG-1", "Workspace not found."},  // the id is not trimmed
      {"nope", "ENG-1", "Workspace not found."},
      {no_config, "ENG-1", "Workspace not found."},
      {lin_ws_, "ENG-1", "Standup issue detail requires a Jira workspace."},
      {gh_ws_, "ENG-1", "Standup issue detail requires a Jira workspace."},
      {bad_config, "ENG-1", "missing field `domain`"},
      {jira_ws_, "ENG-1", "Jira issue fetch failed with status 500: boom"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ws + " " + c.key);
    auto r = standups::jira_standup_issue_detail(with_, c.ws, c.key, 8);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
  EXPECT_EQ(jira_.log().size(), 1u);  // only the last case got as far as Jira

  jira_.set_fault("jira.issue.get", {.status = 200, .body = std::string(R"({"id": "1"})"), .times = 1});
  auto no_fields = standups::jira_standup_issue_detail(with_, jira_ws_, "ENG-1", 8);
  // A reply without fields is an error, unlike fields without a description, which give an empty
  // text.
  ASSERT_FALSE(no_fields);
  EXPECT_EQ(no_fields.error().message, "Jira issue response missing fields.");
  jira_.set_fault("jira.issue.get", {.non_json = true, .times = 1});
  // Only the failure is checked here, because the wording for unreadable JSON is not fixed by this
  // test.
  EXPECT_FALSE(standups::jira_standup_issue_detail(with_, jira_ws_, "ENG-1", 8));

  // Without a token store the stored API token is not there: the request still goes, and
  // Jira's refusal is the answer.
  standups::PreviewServices storeless = with_;
  // The services are a copy, so the fixture keeps its store. This function returns a null pointer,
  // which the preview must accept as having no stored tokens.
  storeless.services.tokens = [] { return std::shared_ptr<secure_tokens::TokenStore>(); };
  auto refused = standups::jira_standup_issue_detail(storeless, jira_ws_, "ENG-1", 8);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind("Jira issue fetch failed with status 401: ", 0), 0u)
      << refused.error().message;
}

}  // namespace
