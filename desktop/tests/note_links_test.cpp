// Posting a note link to a GitHub or Linear issue: the real database read, then the real
// clients against the GitHub and Linear fakes over HTTPS.
#include <gtest/gtest.h>

#include "desktop/db/notes/brimel.hpp"
#include "desktop/db/notes/commands.hpp"
#include "desktop/note_links.hpp"
#include "desktop/secure_tokens.hpp"
#include "desktop/tests/sync_fixture.hpp"
#include "testing/fakes/github_fake.hpp"
#include "testing/fakes/linear_fake.hpp"

namespace {

using vs::json::Value;

class NoteLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(linear_.start());
    ASSERT_TRUE(github_.start());
    github_.add_repo("octo", "app");
    key_cell_.set(secure_tokens::MasterKey{3, 3, 3});
    store_ = std::make_shared<secure_tokens::TokenStore>(
        db_.dir(), secure_tokens::TokenStore::Seams{&key_cell_, &registry_, "unused", "unused"});
    lin_ws_ = sync_test::add_workspace(db_, "Lin", "linear", "2026-01-01T00:00:00.000Z");
    gh_ws_ = sync_test::add_workspace(db_, "Hub", "github", "2026-01-02T00:00:00.000Z");
    auto conn = db_.open();
    ASSERT_TRUE(conn.execute("UPDATE workspaces SET config_json = '{}' WHERE id = ?1", lin_ws_));
    ASSERT_TRUE(conn.execute("UPDATE workspaces SET config_json = ?1 WHERE id = ?2",
                             std::string(R"({"github": {"owner": "octo", "repo": "app"}})"), gh_ws_));
    ASSERT_TRUE(db::brimel::upsert_brimel_entry_conn(conn, std::string("n&1"), "Plan", "C", std::nullopt, lin_ws_,
                                                     std::nullopt));
    ASSERT_TRUE(db::brimel::upsert_brimel_entry_conn(conn, std::string("blank"), "Untitled", "C", std::nullopt,
                                                     lin_ws_, std::nullopt));
    // A title of blanks, as an older store may hold (the upsert no longer takes one).
    ASSERT_TRUE(conn.exec("UPDATE brimel_entries SET title = '  ' WHERE id = 'blank'"));
    for (auto [ws, token] : {std::pair{lin_ws_, std::string(vs::fakes::LinearFake::kDefaultApiKey)},
                             std::pair{gh_ws_, std::string(vs::fakes::GitHubFake::kDefaultToken)}}) {
      secure_tokens::WorkspaceOAuthTokens t;
      t.access_token = token;
      ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(*store_, ws, t));
    }
    with_.services = {db_.state(), {}, [store = store_] { return store; }};
    with_.http.extra_ca_file = env_.ca.ca_file;
    with_.linear_graphql_url = linear_.graphql_url();
    with_.github_api_origin = github_.origin();
  }
  std::string ticket(const std::string& ws, const std::string& provider, const std::string& key,
                     const std::string& external_id) {
    std::string id = vs::ids::cuid2();
    auto conn = db_.open();
    EXPECT_TRUE(conn.execute("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, "
                             "status) VALUES (?1, ?2, ?3, ?4, ?5, 't', 'todo')",
                             id, ws, provider, key, external_id));
    return id;
  }
  vs::Result<db::commands::PostBrimelNoteProviderLinkResult> post(const std::string& note, const std::string& ticket) {
    return db::commands::post_brimel_note_provider_link(
        db_.state(), note, ticket,
        [this](const db::commands::BrimelNoteLinkTarget& t) { return note_links::post_tracker_note_link(with_, t); });
  }

  vs::fakes::FakeEnv env_ = vs::fakes::FakeEnv::make();
  vs::fakes::LinearFake linear_{env_};
  vs::fakes::GitHubFake github_{env_};
  vs::testing::TempDb db_;
  secure_tokens::MasterKeyCell key_cell_;
  vs::kvstore::Registry registry_;
  std::shared_ptr<secure_tokens::TokenStore> store_;
  std::string lin_ws_, gh_ws_;
  tracker_calls::TrackerAccess with_;
};

TEST_F(NoteLinkTest, GithubGetsACommentEachTime) {
  auto n = github_.add_issue("octo", "app", Value{{"title", "T"}});
  ASSERT_TRUE(n);
  const std::string t = ticket(gh_ws_, "github", "octo/app#" + std::to_string(*n), "1");
  for (int i = 0; i < 2; ++i) {
    auto r = post(" n&1 ", t);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->method, "github_comment");
    EXPECT_EQ(r->detail, "Comment on octo/app#" + std::to_string(*n));
  }
  auto comments = github_.comments("octo", "app", *n);
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[0]["body"], "**Brimel note:** Plan\n\n- Sorvel: `vornsorvel://brimel?entry=n%261`\n"
                                 "- Brimel app: `vorn-brimel://open?id=n%261`");
  const std::string bad_key = ticket(gh_ws_, "github", "octo/app#x", "2");
  auto refused = post("n&1", bad_key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Could not parse GitHub issue number from issue key.");
}

TEST_F(NoteLinkTest, LinearAttachmentThenTheCommentFallback) {
  auto id = linear_.add_issue(Value{{"title", "T"}, {"identifier", "ENG-3"}});
  ASSERT_TRUE(id);
  const std::string t = ticket(lin_ws_, "linear", "ENG-3", " " + *id + " ");
  struct Case {
    const char* name;
    std::optional<vs::fakes::Fault> attachment, comment;
    std::string method_or_error;
  };
  const std::vector<Case> cases = {
      {"attached", std::nullopt, std::nullopt, "linear_attachment"},
      {"attachment refused", vs::fakes::Fault{.status = 200, .body = std::string(R"({"errors": [{"message": "no"}]})")},
       std::nullopt, "linear_comment"},
      {"attachment without success",
       vs::fakes::Fault{.status = 200, .body = std::string(R"({"data": {"attachmentLinkURL": {"success": false}}})")},
       std::nullopt, "linear_comment"},
      {"both fail",
       vs::fakes::Fault{.status = 200, .body = std::string(R"({"data": {"attachmentLinkURL": {"success": false}}})")},
       vs::fakes::Fault{.status = 200, .body = std::string(R"({"data": {"commentCreate": {"success": false}}})")},
       "Linear attachment failed (attachmentLinkURL returned success: false); comment fallback failed: "
       "commentCreate returned success: false"},
      {"both down", vs::fakes::Fault{.status = 503, .body = std::string("a")},
       vs::fakes::Fault{.status = 503, .body = std::string("b")},
       "Linear attachment failed (Linear GraphQL HTTP 503: a); comment fallback failed: Linear GraphQL HTTP 503: b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    linear_.clear_faults();
    if (c.attachment) linear_.set_fault("linear.AttachmentLinkURL", *c.attachment);
    if (c.comment) linear_.set_fault("linear.CommentCreate", *c.comment);
    auto r = post("blank", t);
    if (c.method_or_error.starts_with("linear_")) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(r->method, c.method_or_error);
      EXPECT_EQ(r->detail, c.method_or_error == "linear_attachment" ? "Attachment on ENG-3"
                                                                    : "Comment on ENG-3 (attachment unavailable)");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, c.method_or_error);
    }
  }
  auto attachments = linear_.attachments(*id);
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0]["url"], "vornsorvel://brimel?entry=blank");
  EXPECT_EQ(attachments[0]["title"], "Brimel note blank");
  auto sent = linear_.log_of("linear.CommentCreate");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].extra["variables"]["input"]["issueId"], *id);
  EXPECT_EQ(sent[0].extra["variables"]["input"]["body"],
            "**Brimel note:** Brimel note blank\n\n- Sorvel: `vornsorvel://brimel?entry=blank`\n"
            "- Brimel app: `vorn-brimel://open?id=blank`");
}

TEST_F(NoteLinkTest, RefusalsSendNothing) {
  const std::string seed = ticket(lin_ws_, "linear", "ENG-9", "seed:123");
  const std::string blank = ticket(lin_ws_, "linear", "ENG-10", "  ");
  auto jira_ws = sync_test::add_workspace(db_, "J", "jira", "2026-01-03T00:00:00.000Z");
  {
    auto conn = db_.open();
    ASSERT_TRUE(conn.execute("UPDATE workspaces SET config_json = '{}' WHERE id = ?1", jira_ws));
  }
  const std::string jira = ticket(jira_ws, "jira", "ABC-1", "10001");
  for (const auto& [t, text] : std::vector<std::pair<std::string, std::string>>{
           {seed, "Linear ticket is missing a remote issue id."},
           {blank, "Linear ticket is missing a remote issue id."},
           {jira, std::string(db::commands::kProviderLinksUnavailable)},
       }) {
    auto r = post("n&1", t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, text);
  }
  EXPECT_EQ(linear_.log().size(), 0u);
  EXPECT_EQ(github_.log().size(), 0u);
}

}  // namespace
