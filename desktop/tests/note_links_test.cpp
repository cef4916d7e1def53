// Posting a note link to a Jira, GitHub or Linear issue: the real database read, then the
// real clients against the trackers' fakes over HTTPS.
#include <gtest/gtest.h>

#include "desktop/db/notes/brimel.hpp"
#include "desktop/db/notes/commands.hpp"
#include "desktop/note_links.hpp"
#include "desktop/secure_tokens.hpp"
#include "desktop/tests/sync_fixture.hpp"
#include "testing/fakes/github_fake.hpp"
#include "testing/fakes/jira_fake.hpp"
#include "testing/fakes/linear_fake.hpp"

namespace {

using vs::json::Value;

class NoteLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fakes have to be running before their addresses are copied into with_ at the end of this
    // set-up.
    ASSERT_TRUE(linear_.start());
    ASSERT_TRUE(github_.start());
    ASSERT_TRUE(jira_.start());
    github_.add_repo("octo", "app");
    // The key goes into the cell before the store is built on it, so the store finds a master key
    // ready.
    key_cell_.set(secure_tokens::MasterKey{3, 3, 3});
    store_ = std::make_shared<secure_tokens::TokenStore>(
        db_.dir(), secure_tokens::TokenStore::Seams{&key_cell_, &registry_, "unused", "unused"});
    lin_ws_ = sync_test::add_workspace(db_, "Lin", "linear", "2026-01-01T00:00:00.000Z");
    gh_ws_ = sync_test::add_workspace(db_, "Hub", "github", "2026-01-02T00:00:00.000Z");
    auto conn = db_.open();
    // Each workspace gets only the settings its tracker needs: none for Linear, the owner and
    // repository for GitHub.
    ASSERT_TRUE(conn.execute("UPDATE workspaces SET config_json = '{}' WHERE id = ?1", lin_ws_));
    ASSERT_TRUE(conn.execute("UPDATE workspaces SET config_json = ?1 WHERE id = ?2",
                             std::string(R"({"github": {"owner": "octo", "repo": "app"}})"), gh_ws_));
    // The "&" in the note id is deliberate: it would split a query string, so the links in the
    // tests must show it as "n%261".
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
    // The lambda holds its own shared pointer to the store, so with_ keeps the store alive by
    // itself.
    with_.services = {db_.state(), {}, [store = store_] { return store; }};
    // The requests use real TLS, so the client must be told to trust the fakes' CA. With the three
    // addresses below replaced as well, the posts in these tests stay on this machine.
    with_.http.extra_ca_file = env_.ca.ca_file;
    with_.linear_graphql_url = linear_.graphql_url();
    with_.github_api_origin = github_.origin();
    with_.jira_gateway_origin = jira_.origin();
  }
  // Makes a Jira workspace whose API token is kept in the token store and not in the config. It
  // uses EXPECT because ASSERT returns without a value, which a function that returns a string
  // does not allow.
  std::string jira_workspace(const Value& config) {
    auto ws = sync_test::add_workspace(db_, "J", "jira", "2026-01-03T00:00:00.000Z");
    auto conn = db_.open();
    EXPECT_TRUE(conn.execute("UPDATE workspaces SET config_json = ?1 WHERE id = ?2", vs::json::dump(config), ws));
    EXPECT_TRUE(secure_tokens::set_workspace_oauth_tokens(
        *store_, ws, {"", std::nullopt, jira_.site_domain(), std::string(vs::fakes::JiraFake::kDefaultApiToken)}));
    return ws;
  }
  Value site_config(const std::string& domain) {
    return Value{{"domain", domain}, {"email", vs::fakes::JiraFake::kDefaultEmail}, {"api_token", ""}};
  }
  // Inserts the row directly, so keys and external ids are stored exactly as given, blanks and
  // malformed text included. The returned id is the local one that post() takes, not the
  // tracker's.
  std::string ticket(const std::string& ws, const std::string& provider, const std::string& key,
                     const std::string& external_id) {
    std::string id = vs::ids::cuid2();
    auto conn = db_.open();
    EXPECT_TRUE(conn.execute("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, "
                             "status) VALUES (?1, ?2, ?3, ?4, ?5, 't', 'todo')",
                             id, ws, provider, key, external_id));
    return id;
  }
  // Runs the whole path: the database code turns the two ids into a target, and the callback sends
  // it to the tracker. with_ is read through `this` at the time of the call.
  vs::Result<db::commands::PostBrimelNoteProviderLinkResult> post(const std::string& note, const std::string& ticket) {
    return db::commands::post_brimel_note_provider_link(
        db_.state(), note, ticket,
        [this](const db::commands::BrimelNoteLinkTarget& t) { return note_links::post_tracker_note_link(with_, t); });
  }

  // Members are built in the order they are declared, and the fakes are constructed from env_, so
  // it has to stay first.
  vs::fakes::FakeEnv env_ = vs::fakes::FakeEnv::make();
  vs::fakes::LinearFake linear_{env_};
  vs::fakes::GitHubFake github_{env_};
  vs::fakes::JiraFake jira_{env_};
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
  // The issue number is taken from the part of the key after "#", so the number the fake gave out
  // is put there.
  const std::string t = ticket(gh_ws_, "github", "octo/app#" + std::to_string(*n), "1");
  for (int i = 0; i < 2; ++i) {
    // The blanks around the note id are trimmed before the lookup; the links below carry the id
    // without them.
    auto r = post(" n&1 ", t);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->method, "github_comment");
    EXPECT_EQ(r->detail, "Comment on octo/app#" + std::to_string(*n));
  }
  // GitHub comments have no key that would mark a repeat, so two deliberate posts leave two
  // comments.
  auto comments = github_.comments("octo", "app", *n);
  ASSERT_EQ(comments.size(), 2u);
  EXPECT_EQ(comments[0]["body"], "**Brimel note:** Plan\n\n- Sorvel: `vornsorvel://brimel?entry=n%261`\n"
                                 "- Brimel app: `vorn-brimel://open?id=n%261`");
  // What follows "#" is not a number, so the post is refused with an error of its own.
  const std::string bad_key = ticket(gh_ws_, "github", "octo/app#x", "2");
  auto refused = post("n&1", bad_key);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Could not parse GitHub issue number from issue key.");
}

// A comment the tracker took whose answer was lost is found on the issue: the post is
// done, not left for the user to send a second time.
TEST_F(NoteLinkTest, ACommentWhoseAnswerIsLostIsFoundOnTheIssue) {
  auto n = github_.add_issue("octo", "app", Value{{"title", "T"}});
  ASSERT_TRUE(n);
  const std::string gh = ticket(gh_ws_, "github", "octo/app#" + std::to_string(*n), "1");
  auto id = linear_.add_issue(Value{{"title", "T"}, {"identifier", "ENG-4"}});
  ASSERT_TRUE(id);
  const std::string lin = ticket(lin_ws_, "linear", "ENG-4", *id);
  // This fault has no `times`, so attachments stay refused for the whole test and each Linear post
  // goes on to the comment, the step under test.
  linear_.set_fault("linear.AttachmentLinkURL", {.status = 200, .body = std::string(R"({"errors": [{"message": "no"}]})")});
  // Three ways to lose an answer after the comment was stored: cut short, the connection reset, or
  // a body that is not JSON. With times = 1 only the create call is hit, so the lookup that
  // follows gets a proper answer.
  for (auto lost : {vs::fakes::Fault{.truncate = true, .times = 1}, vs::fakes::Fault{.reset_after = true, .times = 1},
                    vs::fakes::Fault{.non_json = true, .times = 1}}) {
    github_.set_fault("github.comments.create", lost);
    linear_.set_fault("linear.CommentCreate", lost);
    auto r = post("n&1", gh);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->method, "github_comment");
    auto l = post("n&1", lin);
    ASSERT_TRUE(l) << l.error().message;
    EXPECT_EQ(l->method, "linear_comment");
  }
  // Three rounds leave three comments on each tracker. Sending a comment again after a lost answer
  // would have made more, and taking an older comment for the new one would not show here.
  EXPECT_EQ(github_.comments("octo", "app", *n).size(), 3u);
  EXPECT_EQ(linear_.issue(*id)["comments"]["nodes"].size(), 3u);

  // The answer lost and the issue not to be asked: the user is told to look first.
  github_.set_fault("github.comments.create", {.truncate = true, .times = 1});
  // Now the lookup fails too, so the code cannot know whether the comment exists and must not
  // claim either outcome.
  github_.set_fault("github.comments.list", {.status = 500, .body = std::string("{}"), .times = 1});
  auto unsure = post("n&1", gh);
  ASSERT_FALSE(unsure);
  EXPECT_NE(unsure.error().message.find("look at the issue before posting again"), std::string::npos)
      << unsure.error().message;
}

// A remote link whose answer was lost: the post reports it, and the repeat, with the same
// globalId, updates the link Jira made instead of adding a second.
TEST_F(NoteLinkTest, AJiraRemoteLinkWhoseAnswerIsLostIsOneLinkAfterTheRepeat) {
  ASSERT_TRUE(jira_.add_issue(Value{{"key", "ENG-2"}, {"id", "10002"}, {"summary", "S"}}));
  const std::string ws = jira_workspace(site_config(jira_.site_domain()));
  const std::string t = ticket(ws, "jira", "ENG-2", "10002");
  // The fake stores the link and then drops the connection. The fault is used up after one
  // request, so the repeat gets its answer.
  jira_.set_fault("jira.remotelink", {.reset_after = true, .times = 1});
  EXPECT_FALSE(post("n&1", t));
  ASSERT_EQ(jira_.remote_links("ENG-2").size(), 1u) << "the fault must do the route's work";
  auto again = post("n&1", t);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(jira_.remote_links("ENG-2").size(), 1u);
}

TEST_F(NoteLinkTest, LinearAttachmentThenTheCommentFallback) {
  auto id = linear_.add_issue(Value{{"title", "T"}, {"identifier", "ENG-3"}});
  ASSERT_TRUE(id);
  // The blanks around the external id must be trimmed: the request checked at the end carries the
  // bare id.
  const std::string t = ticket(lin_ws_, "linear", "ENG-3", " " + *id + " ");
  struct Case {
    const char* name;
    std::optional<vs::fakes::Fault> attachment, comment;
    std::string method_or_error;
  };
  // GraphQL reports refusals with HTTP status 200, either as "errors" or as success: false, so the
  // status alone does not decide. The attachment is tried first and the comment only after it
  // fails. When both fail, the message gives both causes: with 503 twice it holds "a" from the
  // attachment and "b" from the comment.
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
    // These faults have no `times` and would carry over into the next case.
    linear_.clear_faults();
    if (c.attachment) linear_.set_fault("linear.AttachmentLinkURL", *c.attachment);
    if (c.comment) linear_.set_fault("linear.CommentCreate", *c.comment);
    auto r = post("blank", t);
    // Method names start with "linear_" and the error texts with "Linear ", so the prefix tells
    // which outcome a case expects.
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
  // Only the first case stored an attachment; the others failed at that step and left nothing
  // behind.
  auto attachments = linear_.attachments(*id);
  ASSERT_EQ(attachments.size(), 1u);
  EXPECT_EQ(attachments[0]["url"], "vornsorvel://brimel?entry=blank");
  // The title of this note is all blanks, so the text falls back to "Brimel note" and the note's
  // id.
  EXPECT_EQ(attachments[0]["title"], "Brimel note blank");
  // The first case attached and sent no comment, so the first logged one comes from "attachment
  // refused".
  auto sent = linear_.log_of("linear.CommentCreate");
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].extra["variables"]["input"]["issueId"], *id);
  EXPECT_EQ(sent[0].extra["variables"]["input"]["body"],
            "**Brimel note:** Brimel note blank\n\n- Sorvel: `vornsorvel://brimel?entry=blank`\n"
            "- Brimel app: `vorn-brimel://open?id=blank`");
}

TEST_F(NoteLinkTest, RefusalsSendNothing) {
  // An external id such as "seed:123" is treated like a blank one: neither names an issue that
  // exists at Linear.
  const std::string seed = ticket(lin_ws_, "linear", "ENG-9", "seed:123");
  const std::string blank = ticket(lin_ws_, "linear", "ENG-10", "  ");
  auto jira_ws = sync_test::add_workspace(db_, "J", "jira", "2026-01-03T00:00:00.000Z");
  {
    auto conn = db_.open();
    // Without a domain the Jira settings cannot be read, so the post ends before there is an
    // address to send to.
    ASSERT_TRUE(conn.execute("UPDATE workspaces SET config_json = '{}' WHERE id = ?1", jira_ws));
  }
  const std::string jira = ticket(jira_ws, "jira", "ABC-1", "10001");
  for (const auto& [t, text] : std::vector<std::pair<std::string, std::string>>{
           {seed, "Linear ticket is missing a remote issue id."},
           {blank, "Linear ticket is missing a remote issue id."},
           {jira, "missing field `domain`"},
       }) {
    auto r = post("n&1", t);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, text);
  }
  // Each test gets a new fixture with new fakes, so an empty log means that nothing was sent in
  // this test.
  EXPECT_EQ(linear_.log().size(), 0u);
  EXPECT_EQ(github_.log().size(), 0u);
  EXPECT_EQ(jira_.log().size(), 0u);
}

TEST_F(NoteLinkTest, JiraRemoteLinkIsOnePerNote) {
  ASSERT_TRUE(jira_.add_issue(Value{{"key", "ENG-1"}, {"id", "10001"}, {"summary", "S"}}));
  // A trailing "/" on the site still gives one "/" before the REST path.
  const std::string ws = jira_workspace(site_config(jira_.site_domain() + "/"));
  // The key is stored with blanks around it. The request path uses it trimmed, while the detail
  // text repeats it as stored, hence the two spaces in "on  ENG-1".
  const std::string t = ticket(ws, "jira", " ENG-1 ", "10001");
  for (int i = 0; i < 2; ++i) {
    auto r = post(" n&1 ", t);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->provider_type, "jira");
    EXPECT_EQ(r->method, "jira_remotelink");
    EXPECT_EQ(r->detail, "Remote link on  ENG-1 ");
  }
  auto sent = jira_.log_of("jira.remotelink");
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].url, "/rest/api/3/issue/ENG-1/remotelink");
  // Jira is called with an email and API token, which go as Basic authentication and not as a
  // bearer token. rfind with position 0 tests for a prefix.
  EXPECT_EQ(sent[0].headers["authorization"].get<std::string>().rfind("Basic ", 0), 0u);
  EXPECT_EQ(sent[0].status, 201);
  EXPECT_EQ(sent[1].status, 200);  // the same globalId: Jira updated the first link
  // The body is compared as text, so the order of its keys counts. globalId holds the raw note id
  // "n&1", while the url holds it encoded as "n%261".
  EXPECT_EQ(vs::json::dump(sent[1].body),
            R"({"application":{"name":"Vorn Brimel","type":"com.vorn.brimel"},"globalId":"vorn-brimel:note:n&1",)"
            R"("object":{"summary":"Open linked Vorn Brimel note in Sorvel","title":"Plan",)"
            R"("url":"vornsorvel://brimel?entry=n%261"}})");
  EXPECT_EQ(jira_.remote_links("ENG-1").size(), 1u);

  auto untitled = post("blank", t);
  ASSERT_TRUE(untitled) << untitled.error().message;
  // Another note has another globalId, so the same issue gets a second link, again with the
  // fallback title.
  EXPECT_EQ(jira_.log_of("jira.remotelink").back().body["object"]["title"], "Brimel note blank");
  EXPECT_EQ(jira_.remote_links("ENG-1").size(), 2u);
}

TEST_F(NoteLinkTest, JiraFailuresNameTheirCause) {
  ASSERT_TRUE(jira_.add_issue(Value{{"key", "ENG-1"}, {"id", "10001"}, {"summary", "S"}}));
  const std::string ws = jira_workspace(site_config(jira_.site_domain()));
  const std::string t = ticket(ws, "jira", "ENG-1", "10001");
  // 240 characters of a body of two-byte characters, not 240 bytes.
  std::string long_body;
  for (int i = 0; i < 300; ++i) long_body += "Ã©";
  jira_.set_fault("jira.remotelink", {.status = 401, .body = long_body, .times = 1});
  auto refused = post("n&1", t);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Jira remotelink HTTP 401: " + long_body.substr(0, 480));

  // A key holding "/" or "?" stays one path segment.
  const std::string odd = ticket(ws, "jira", "ENG-1/x?y", "10002");
  auto missing = post("n&1", odd);
  ASSERT_FALSE(missing);
  // The 404 is the tracker's own answer, so the request did go out; the logged path on the next
  // line shows "/" as %2F and "?" as %3F.
  EXPECT_EQ(missing.error().message.rfind("Jira remotelink HTTP 404: ", 0), 0u) << missing.error().message;
  EXPECT_EQ(jira_.log().back().url, "/rest/api/3/issue/ENG-1%2Fx%3Fy/remotelink");
  // Neither the refused post nor the one with the odd key left a link on the real issue.
  EXPECT_EQ(jira_.remote_links("ENG-1").size(), 0u);

  // Nothing listens on port 1 of the loopback.
  const std::string down = ticket(jira_workspace(site_config("127.0.0.1:1")), "jira", "ENG-1", "10001");
  // With no connection there is no status to report, so the message says "request failed" where an
  // answered refusal gives the HTTP code.
  auto unsent = post("n&1", down);
  ASSERT_FALSE(unsent);
  EXPECT_EQ(unsent.error().message.rfind("Jira remotelink request failed: ", 0), 0u) << unsent.error().message;

  // Without the token store the stored API token is missing: the post still goes, and
  // Jira's 401 is the answer.
  tracker_calls::TrackerAccess storeless = with_;
  storeless.services.tokens = [] { return std::shared_ptr<secure_tokens::TokenStore>(); };
  // post() is tied to with_, so the command is called directly with a callback that uses the copy.
  auto anonymous = db::commands::post_brimel_note_provider_link(
      db_.state(), "n&1", t,
      [&storeless](const db::commands::BrimelNoteLinkTarget& x) { return note_links::post_tracker_note_link(storeless, x); });
  ASSERT_FALSE(anonymous);
  EXPECT_EQ(anonymous.error().message.rfind("Jira remotelink HTTP 401: ", 0), 0u) << anonymous.error().message;
}

}  // namespace
