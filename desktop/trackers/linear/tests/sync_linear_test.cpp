// The Linear provider through whole sync passes: the real HTTPS client against the Linear
// fake on loopback, a real database file and a real token store; and its pure pieces.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "desktop/trackers/linear/linear_api.hpp"
#include "desktop/trackers/linear/linear_sync.hpp"
#include "desktop/trackers/linear/linear_provider.hpp"
#include "desktop/secure_tokens.hpp"
#include "desktop/tests/sync_fixture.hpp"
#include "platform/text/text.hpp"
#include "platform/time/time.hpp"
#include "testing/fakes/linear_fake.hpp"

namespace {

using namespace std::chrono_literals;
using sync_test::error;
using vs::fakes::LinearFake;
using vs::json::Value;
using sync_test::Rows;

const std::string kKey(LinearFake::kDefaultApiKey);
const std::string kTeam(LinearFake::kDefaultTeamId);

// Each test changes the fake's issues or the local tables, runs whole passes on the loop, then
// reads the rows, the error events and the fake's request log. The workspace is named "Lin", which
// is the name the pull's events carry.
class LinearSyncTest : public sync_test::LoopFixture<> {
 protected:
  // The order matters: set_token stores under ws_, so the workspace comes first, and the CA file
  // must be in http_ before make_loop hands http_ to the provider and the loop.
  void SetUp() override {
    ASSERT_TRUE(fake_.start());
    ws_ = sync_test::add_workspace(db_, "Lin", "linear", "2026-01-01T00:00:00.000Z");
    set_token(kKey);
    http_.extra_ca_file = env_.ca.ca_file;
    make_loop();
  }
  // The old loop goes before the provider is replaced, because the table holds only a raw pointer
  // to the provider. The table is then pointed at the new one before a loop starts again. Pull
  // options are taken when the provider is built, so a test that wants others must call this
  // again.
  void make_loop(linear_sync::PullOptions pull = {}) {
    loop_.reset();
    provider_ = std::make_unique<providers::LinearProvider>(fake_.graphql_url(), trackers::PushOptions{2, 10ms, 100},
                                                            pull, http_);
    table_.set(db::ProviderType::Linear, provider_.get());
    start_loop(http_);
  }
  // Replaces the token of the one workspace; a running loop needs no rebuild, as the tests that
  // change tokens between passes show.
  void set_token(const std::string& token) {
    secure_tokens::WorkspaceOAuthTokens t;
    t.access_token = token;
    ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(*store_, ws_, t));
  }

  // An issue of the fake assigned to the key's user; its id.
  std::string issue(Value fields) {
    // The pull asks only for issues assigned to the token's user, so an issue without an assignee
    // would never arrive. A test that wants an issue out of the pull's reach names another
    // assignee.
    if (!fields.contains("assignee")) fields["assignee"] = std::string(LinearFake::kDefaultUserId);
    auto id = fake_.add_issue(fields);
    EXPECT_TRUE(id.has_value()) << (id ? "" : id.error().message);
    return id ? *id : std::string();
  }
  // Writes the ticket row directly, as if an earlier pass or the user had left it so. An absent
  // time is stored as NULL, which the conflict rules treat differently from any time. The result
  // is the local id, not the external one.
  std::string ticket(const std::string& external_id, const std::string& key, const std::string& sync_status,
                     std::optional<std::string> last_synced = std::nullopt,
                     std::optional<std::string> remote_updated = std::nullopt, const std::string& title = "Local",
                     const std::string& status = "todo") {
    std::string id = vs::ids::cuid2();
    exec("INSERT INTO tickets (id, workspace_id, provider_type, external_key, external_id, title, status, "
         "sync_status, last_synced_at, remote_updated_at) VALUES (?1, ?2, 'linear', ?3, ?4, ?5, ?6, ?7, ?8, ?9)",
         id, ws_, key, external_id, title, status, sync_status, last_synced, remote_updated);
    return id;
  }
  // Counts the requests for one operation since the log was last cleared, including those answered
  // by a fault.
  std::size_t count(const std::string& op) { return fake_.log_of("linear." + op).size(); }
  // A direct call, as another client of the same Linear account would make it.
  vs::Result<Value> call(std::string_view query, const Value& variables, const std::string& token = kKey) {
    vs::http::Client client(http_);
    return linear_api::post_graphql({client, fake_.graphql_url()}, token, query, variables);
  }
  // Moves the issue through the API and not by editing the fake's data, so the times that go with
  // a state change are the fake's own, as another user's edit would leave them.
  void move_state(const std::string& id, const std::string& state_id) {
    auto r = call("mutation IssueUpdate($id: String!, $input: IssueUpdateInput!) { issueUpdate(id: $id, input: $input) { success } }",
                  Value{{"id", id}, {"input", Value{{"stateId", state_id}}}});
    ASSERT_TRUE(r) << r.error().message;
  }

  // Members are built in the order declared, and fake_ is built from env_, so env_ has to stay
  // above it.
  vs::fakes::FakeEnv env_ = vs::fakes::FakeEnv::make();
  LinearFake fake_{env_};
  std::string ws_;
  vs::http::ClientOptions http_;
  std::unique_ptr<providers::LinearProvider> provider_;
};

// ---- client ----

TEST_F(LinearSyncTest, AuthorizationFollowsTheKindOfToken) {
  // The fake must know the OAuth token, or the "Bearer" case would be refused whatever its header
  // looked like.
  env_.tokens->add("oauth-token-1", {"linear", std::string(LinearFake::kDefaultUserId), std::nullopt});
  struct Case {
    std::string token;
    std::optional<std::string> header;  // none: nothing is sent
  };
  // A key of the service goes out bare and trimmed, another token gets "Bearer " in front, and a
  // token of blanks is refused before a request is made.
  const std::vector<Case> cases = {
      {"  " + kKey + " ", kKey},
      {"oauth-token-1", "Bearer oauth-token-1"},
      {" \t ", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    // The checks below take entry 0 and a log size of one, so requests of earlier cases must be
    // gone.
    fake_.clear_log();
    auto r = call("query ViewerPing { viewer { id } }", Value::object(), c.token);
    // With no header expected, the error has to come from the client itself, and the empty log
    // proves that nothing reached the server.
    if (!c.header) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().message, "Linear bearer token is empty");
      EXPECT_EQ(fake_.log().size(), 0u);
      continue;
    }
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ((*r)["viewer"]["id"], LinearFake::kDefaultUserId);
    ASSERT_EQ(fake_.log().size(), 1u);
    EXPECT_EQ(fake_.log()[0].headers["authorization"], *c.header);
  }
  // The OAuth token in the bare form is not a key the service knows.
  auto bare = call("query ViewerPing { viewer { id } }", Value::object(), "lin_api_unknown");
  // Its start makes this token count as a key, so it is sent without "Bearer" and answered with
  // 400. Only the start of the text is compared, since the rest is the server's reply body.
  ASSERT_FALSE(bare);
  EXPECT_EQ(bare.error().message.rfind("Linear GraphQL HTTP 400: ", 0), 0u) << bare.error().message;

  // The connection test, through the provider, with a client of its own.
  EXPECT_TRUE(provider_->test_connection(services_, db::WorkspaceRow{ws_, {}, {}, {}, {}, 1, {}, {}, {}, {}}));
  // An empty data object is a good reply to the client, so the missing viewer has to be caught by
  // the connection test itself. The fault is used up by one request.
  fake_.set_fault("linear.ViewerPing", {.status = 200, .body = std::string(R"({"data": {}})"), .times = 1});
  auto ping = provider_->test_connection(services_, db::WorkspaceRow{ws_, {}, {}, {}, {}, 1, {}, {}, {}, {}});
  ASSERT_FALSE(ping);
  EXPECT_EQ(ping.error().message, "Linear GraphQL response missing viewer.");
}

TEST_F(LinearSyncTest, EachWayAReplyFailsHasItsText) {
  // The two bodies sit on either side of the cut: 2000 bytes are shortened to 512 plus an
  // ellipsis, while exactly 512 go in whole with no mark.
  const std::string body2000(2000, 'x');
  const std::string body512(512, 'y');
  struct Case {
    const char* name;
    vs::fakes::Fault fault;
    std::string expect;  // the whole text, or its start when it ends in "*"
  };
  // GraphQL errors win over data that came with them, and their messages are joined with "; ", so
  // "a" and "b" give "a; b". An error entry without a message makes the whole reply unreadable, so
  // it is reported as invalid JSON.
  const std::vector<Case> cases = {
      {"401 long", {.status = 401, .body = body2000, .times = 1},
       "Linear GraphQL HTTP 401: " + body2000.substr(0, 512) + "\u2026"},
      {"500 of exactly 512", {.status = 500, .body = body512, .times = 1}, "Linear GraphQL HTTP 500: " + body512},
      {"not JSON", {.non_json = true, .times = 1}, "Linear GraphQL invalid JSON (200): *"},
      {"trailing text", {.status = 200, .body = std::string(R"({"data": {}} x)"), .times = 1},
       "Linear GraphQL invalid JSON (200): *"},
      {"error without message", {.status = 200, .body = std::string(R"({"errors": [{"code": 1}], "data": {}})"), .times = 1},
       "Linear GraphQL invalid JSON (200): *"},
      {"errors with data",
       {.status = 200, .body = std::string(R"({"errors": [{"message": "a"}, {"message": "b"}], "data": {"x": 1}})"),
        .times = 1},
       "Linear GraphQL errors: a; b"},
      {"null data", {.status = 200, .body = std::string(R"({"data": null})"), .times = 1},
       "Linear GraphQL response missing data"},
      {"no data", {.status = 200, .body = std::string(R"({"extensions": {}})"), .times = 1},
       "Linear GraphQL response missing data"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each fault answers one request, so a case cannot leak its reply into the next.
    fake_.set_fault("linear.ViewerPing", c.fault);
    auto r = call("query ViewerPing { viewer { id } }", Value::object());
    ASSERT_FALSE(r);
    // The parser's own words stand in the middle of these texts and are not pinned; the start and
    // the quoted body after "; body: " are.
    if (c.expect.ends_with("*")) {
      EXPECT_EQ(r.error().message.rfind(c.expect.substr(0, c.expect.size() - 1), 0), 0u) << r.error().message;
      EXPECT_NE(r.error().message.find("; body: "), std::string::npos) << r.error().message;
    } else {
      EXPECT_EQ(r.error().message, c.expect);
    }
  }
  // An empty errors list is no failure. The result is the content of "data" alone, without the
  // wrapper.
  fake_.set_fault("linear.ViewerPing", {.status = 200, .body = std::string(R"({"errors": [], "data": {"v": 2}})"),
                                        .times = 1});
  auto empty_errors = call("query ViewerPing { viewer { id } }", Value::object());
  ASSERT_TRUE(empty_errors);
  EXPECT_EQ(vs::json::dump(*empty_errors), R"({"v":2})");

  // Without variables the body carries an empty object, members in order.
  fake_.clear_log();
  // The call leaves the variables argument out. The exact dump pins that the request still carries
  // "variables" as an object and not as null.
  vs::http::Client client(http_);
  ASSERT_TRUE(linear_api::post_graphql({client, fake_.graphql_url()}, kKey, "query ViewerPing { viewer { id } }"));
  EXPECT_EQ(vs::json::dump(fake_.log()[0].body), R"({"query":"query ViewerPing { viewer { id } }","variables":{}})");
}

// The shape of the lookup picks the query: a UUID is asked by id, a team key and number by
// identifier, and anything else is answered without a request.
TEST_F(LinearSyncTest, LookupByIdAndByIdentifier) {
  const std::string id = issue({{"title", "Find me"}, {"identifier", "ENG-12"}});
  vs::http::Client client(http_);
  linear_api::Api api{client, fake_.graphql_url()};
  using linear_api::operations::fetch_linear_issue_node_for_import;
  // An empty op means that no request may be sent; the variables are then not looked at.
  struct Case {
    std::string lookup;
    std::string op;      // the operation sent
    std::string result;  // the identifier found, or the error text
    Value variables;     // what the operation was sent
  };
  // " ENG-12 " is trimmed and split at the hyphen into team key "ENG" and the number 12, sent as a
  // JSON number. "ENG-12a" has no whole number after the hyphen, so it ends as not found with
  // nothing sent. The UUID of no issue comes back as the service's own error text instead.
  const std::vector<Case> cases = {
      {" ENG-12 ", "IssuesByIdentifierImport", "ENG-12", Value{{"teamKey", "ENG"}, {"number", 12}}},
      {id, "IssueByIdImport", "ENG-12", Value{{"id", id}}},
      {"ENG-99", "IssuesByIdentifierImport", "Linear issue not found.", Value{{"teamKey", "ENG"}, {"number", 99}}},
      {"00000000-0000-4000-8000-000000000000", "IssueByIdImport", "Linear GraphQL errors: Entity not found: Issue",
       Value{{"id", "00000000-0000-4000-8000-000000000000"}}},
      {"  ", "", "Linear lookup is empty", nullptr},
      // Not a team key and a number: no issue can have it.
      {"ENG", "", "Linear issue not found.", nullptr},
      {"ENG-12a", "", "Linear issue not found.", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lookup);
    fake_.clear_log();
    auto node = fetch_linear_issue_node_for_import(api, kKey, c.lookup);
    // One expected text serves both outcomes: the identifier when a node is found, the error
    // message when not. A found node must also bring its comments, since the import stores them.
    if (node) {
      EXPECT_EQ((*node)["identifier"], c.result);
      EXPECT_TRUE((*node)["comments"]["nodes"].is_array());
    } else {
      EXPECT_EQ(node.error().message, c.result);
    }
    if (c.op.empty()) {
      EXPECT_EQ(fake_.log().size(), 0u);
      continue;
    }
    // One lookup makes one request. Its status is 200 even where the issue does not exist, as that
    // answer comes as a GraphQL error or an empty list.
    ASSERT_EQ(fake_.log().size(), 1u);
    EXPECT_EQ(fake_.log()[0].status, 200) << vs::json::dump(fake_.log()[0].response);
    EXPECT_EQ(fake_.log()[0].extra["operationName"], c.op);
    EXPECT_EQ(fake_.log()[0].extra["variables"], c.variables);
  }
  // An id query answered with a null issue (the not-found above came as a GraphQL error).
  fake_.set_fault("linear.IssueByIdImport", {.status = 200, .body = std::string(R"({"data": {"issue": null}})"),
                                             .times = 1});
  // An id query that finds null ends with the same text as an identifier search without a hit, so
  // callers see one "not found".
  auto null_issue = fetch_linear_issue_node_for_import(api, kKey, id);
  ASSERT_FALSE(null_issue);
  EXPECT_EQ(null_issue.error().message, "Linear issue not found.");
}

// The issue belongs to someone else, so the pull would not bring it; the import takes it whoever
// it is assigned to.
TEST_F(LinearSyncTest, ImportStoresOneIssueAndAMissWritesNothing) {
  issue({{"title", "Someone else's"}, {"identifier", "ENG-7"}, {"assignee", "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d"},
         {"comments", Value::array({Value{{"body", "hi"}, {"createdAt", "2026-01-01T00:00:00.000Z"}}})}});
  vs::http::Client client(http_);
  linear_api::Api api{client, fake_.graphql_url()};
  // Only the id and name are filled in, along with the one number the row's type asks for.
  db::WorkspaceRow ws{ws_, "Lin", {}, {}, {}, 1, {}, {}, {}, {}};
  auto id = linear_sync::linear_import_issue_on_demand(services_, api, ws, "ENG-7");
  ASSERT_TRUE(id) << id.error().message;
  // The id returned is Linear's, the same one stored as external_id, and not the local ticket's
  // id.
  EXPECT_EQ(rows("SELECT external_id, external_key, title, assignee_display_name, sync_status FROM tickets"),
            Rows{*id + "|ENG-7|Someone else's|Kim Teammate|synced"});
  // A comment without an author Linear knows comes with a null user: no author name.
  EXPECT_EQ(rows("SELECT body, author_name FROM comments"), Rows{"hi|NULL"});
  // The lookup fails before anything is written, so the count below stays at the one ticket
  // already imported.
  auto miss = linear_sync::linear_import_issue_on_demand(services_, api, ws, "ENG-404");
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error().message, "Linear issue not found.");
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tickets"), Rows{"1"});
}

TEST(LinearPieces, WorklogCommentSettings) {
  using linear_sync::linear_worklog_comment_settings;
  // Cases without a usable template of their own must give exactly this text.
  const std::string def(linear_sync::kDefaultWorklogTemplate);
  // The default template is rendered once with real values: 90 seconds become "1m", with the rest
  // dropped, and the comment " ok " is trimmed.
  EXPECT_EQ(linear_sync::render_linear_worklog_comment(def, {"w", "i", "ENG-7", "Fix", "x", 90, " ok ", std::nullopt}), "Work log for ENG-7 - Fix\nStarted: x\nDuration: 1m\nComment: ok");
  struct Case {
    std::optional<std::string> config;
    bool on;
    std::string tmpl;
  };
  // The string "true" is not a boolean, so the switch falls through to the camelCase key, or to
  // off when there is none. A blank or non-string template falls through likewise, " T {comment} "
  // is trimmed, and a template is read even while the switch is off. Keys inside a nested object
  // do not count.
  const std::vector<Case> cases = {
      {std::nullopt, false, def},
      {std::string(" \n "), false, def},
      {std::string("{oops"), false, def},
      {std::string("[true]"), false, def},
      // The snake_case switch wins when both are booleans.
      {std::string(R"({"linear_worklog_comment_sync": false, "linearWorklogCommentSync": true})"), false, def},
      {std::string(R"({"linear_worklog_comment_sync": "true", "linearWorklogCommentSync": true})"), true, def},
      {std::string(R"({"linear_worklog_comment_sync": "true"})"), false, def},
      {std::string(R"({"nested": {"linear_worklog_comment_sync": true}})"), false, def},
      {std::string(R"({"linear_worklog_comment_template": "  ", "linearWorklogCommentTemplate": " T {comment} "})"),
       false, "T {comment}"},
      {std::string(R"({"linear_worklog_comment_template": " S ", "linearWorklogCommentTemplate": "T"})"), false, "S"},
      {std::string(R"({"linear_worklog_comment_template": 5})"), false, def},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config.value_or("<none>"));
    // Switch and template are compared as a pair, so a config that breaks one must still give the
    // right value for the other.
    EXPECT_EQ(linear_worklog_comment_settings(c.config), std::pair(c.on, c.tmpl));
  }
}

}  // namespace

// ---- pull ----

TEST_F(LinearSyncTest, ThreePagesAreStoredWithTheirComments) {
  // At 50 issues a page, 120 issues make pages of 50, 50 and 20, so the third is the last and is
  // only partly full.
  for (int i = 0; i < 120; ++i) {
    Value f{{"title", "Issue " + std::to_string(i)}, {"priority", i % 3}};
    // Only the first issue has a description and comments, which lets the comment query below run
    // over the whole table. The second comment names no user and must end with a NULL author.
    if (i == 0) {
      f["description"] = "Desc";
      f["comments"] = Value::array({Value{{"body", "One"}, {"user", LinearFake::kDefaultUserId},
                                          {"createdAt", "2026-01-01T00:00:00.000Z"}},
                                    Value{{"body", "Two"}, {"createdAt", "2026-01-02T00:00:00.000Z"}}});
    }
    issue(f);
  }
  // A 121st issue for another user; the count of 120 below shows that it was not pulled.
  issue({{"title", "Not mine"}, {"assignee", "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d"}});
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  auto pages = fake_.log_of("linear.AssignedIssues");
  ASSERT_EQ(pages.size(), 3u);
  // The first page is asked for with an explicit null cursor, not with the member left out. The
  // next request must carry the end cursor of the answer before it.
  EXPECT_EQ(vs::json::dump(pages[0].extra["variables"]), R"({"first":50,"after":null})");
  EXPECT_EQ(pages[1].extra["variables"]["after"], pages[0].response["data"]["viewer"]["assignedIssues"]["pageInfo"]["endCursor"]);
  // Comparing the plain count with the distinct one shows that no issue was stored twice across
  // page borders.
  EXPECT_EQ(rows("SELECT COUNT(*), COUNT(DISTINCT external_id) FROM tickets WHERE provider_type = 'linear'"),
            Rows{"120|120"});
  // The priority is 0 because 0 % 3 is 0. The zero is stored as a value and not taken for a
  // missing one.
  EXPECT_EQ(rows("SELECT external_key, title, description, priority, status, assignee_display_name, "
                 "custom_fields_data, sync_status FROM tickets WHERE title = 'Issue 0'"),
            Rows{"ENG-1|Issue 0|Desc|0|todo|Lee Linear|{\"linear_team_id\":\"" + kTeam + "\"}|synced"});
  EXPECT_EQ(rows("SELECT c.body, c.author_name, c.created_at, c.sync_status FROM comments c "
                 "JOIN tickets t ON t.id = c.ticket_id ORDER BY c.created_at"),
            (Rows{"One|Lee Linear|2026-01-01T00:00:00.000Z|synced", "Two|NULL|2026-01-02T00:00:00.000Z|synced"}));
}

// Compares full rows before and after a second pass with nothing new on Linear, then makes one
// change there and checks that it alone arrives.
TEST_F(LinearSyncTest, AnUnchangedSecondPassWritesNothingAndAChangeIsTaken) {
  const std::string id = issue({{"title", "Stable"}, {"description", "D"},
                                {"comments", Value::array({Value{{"body", "C"}, {"createdAt", "2026-01-01T00:00:00.000Z"}}})}});
  issue({{"title", "Other"}});
  loop_->run_pass();
  // The updated_at and last_synced_at columns are in the list so that a rewrite with the same
  // content would still show.
  const std::string tcols =
      "SELECT title, status, updated_at, last_synced_at, remote_updated_at, custom_fields_data FROM tickets ORDER BY title";
  const std::string ccols = "SELECT id, body, created_at FROM comments ORDER BY id";
  Rows tickets = rows(tcols);
  Rows comments = rows(ccols);
  ASSERT_EQ(comments.size(), 1u);
  // Without a pause, a needless rewrite could land in the same millisecond and leave equal times.
  std::this_thread::sleep_for(5ms);
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  EXPECT_EQ(rows(tcols), tickets);
  EXPECT_EQ(rows(ccols), comments);

  // A comment added and a state moved on Linear: the ticket and the new comment are taken.
  move_state(id, "st-progress");
  // Posted through the API without the local tables knowing of it, so the pull has to insert it as
  // a new comment beside "C".
  ASSERT_TRUE(call("mutation CommentCreate($input: CommentCreateInput!) { commentCreate(input: $input) { success } }",
                   Value{{"input", Value{{"issueId", id}, {"body", "New"}}}}));
  loop_->run_pass();
  EXPECT_EQ(rows("SELECT status FROM tickets WHERE title = 'Stable'"), Rows{"in_progress"});
  EXPECT_EQ(rows("SELECT body FROM comments ORDER BY created_at"), (Rows{"C", "New"}));
  // The rows are sorted by title, and "Other" comes before "Stable", so index 0 is the ticket that
  // did not change.
  EXPECT_EQ(rows(tcols)[0], tickets[0]);  // "Other" untouched
}

TEST_F(LinearSyncTest, PagingEndsOnAMissingCursorARepeatedCursorAndThePageLimit) {
  // The answer is built by hand because a well-behaved server would not repeat a cursor. It always
  // claims a next page and always names "CUR".
  const std::string page_with_cursor = [] {
    Value node{{"id", "i-1"}, {"identifier", "ENG-1"}, {"title", "Paged"}, {"updatedAt", "2026-01-01T00:00:00.000Z"}};
    Value body{{"data", Value{{"viewer", Value{{"assignedIssues",
                                                 Value{{"pageInfo", Value{{"hasNextPage", true}, {"endCursor", "CUR"}}},
                                                       {"nodes", Value::array({node})}}}}}}}};
    return vs::json::dump(body);
  }();
  // hasNextPage true with an empty cursor: one page, no event.
  std::string empty_cursor = page_with_cursor;
  // Replaces the five characters of the quoted CUR with an empty JSON string, keeping the rest of
  // the answer the same.
  empty_cursor.replace(empty_cursor.find("\"CUR\""), 5, "\"\"");
  fake_.set_fault("linear.AssignedIssues", {.status = 200, .body = empty_cursor, .times = 1});
  loop_->run_pass();
  EXPECT_EQ(count("AssignedIssues"), 1u);
  EXPECT_EQ(errors(), std::vector<std::string>{});
  EXPECT_EQ(rows("SELECT title FROM tickets"), Rows{"Paged"});

  // The same cursor twice: the second answer's nodes are written, then the pull stops.
  fake_.clear_log();
  // The first answer gives "CUR", the second request asks with it, and the second answer gives
  // "CUR" again. Going on would ask for the same page for ever, so the pull stops with an event.
  fake_.set_fault("linear.AssignedIssues", {.status = 200, .body = page_with_cursor, .times = 2});
  loop_->run_pass();
  EXPECT_EQ(count("AssignedIssues"), 2u);
  EXPECT_EQ(errors(), std::vector<std::string>{error("Linear pull failed: repeated page cursor in workspace Lin")});
  fake_.clear_faults();

  // The page limit (three here, four hundred in the program): three pages stored.
  exec("DELETE FROM tickets");
  // The limit is fixed when the provider is built, so a new provider and loop are needed here.
  make_loop({.max_pages = 3});
  // 200 issues fill four pages, one more than the limit, so the pull still has a next page when it
  // gives up.
  for (int i = 0; i < 200; ++i) issue({{"title", "Issue " + std::to_string(i)}});
  fake_.clear_log();
  loop_->run_pass();
  EXPECT_EQ(count("AssignedIssues"), 3u);
  EXPECT_EQ(errors(), std::vector<std::string>{error("Linear pull failed: page limit of 3 reached in workspace Lin")});
  // Three pages of 50 stay stored, though the pull ended with an error.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tickets"), Rows{"150"});
}

TEST_F(LinearSyncTest, AFailingThirdPageKeepsTheFirstTwo) {
  // 120 issues need three pages, so the failure falls on the last one, with 100 issues before it.
  for (int i = 0; i < 120; ++i) issue({{"title", "Issue " + std::to_string(i)}});
  // The delay gives the watcher time to set the fault between the second request and the third;
  // without it the pull could finish first.
  fake_.set_latency(200ms);
  // Shared by two threads, hence atomic. It also lets the watcher leave its loop when the pass
  // ends before a second request was seen, so the join cannot hang.
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done && count("AssignedIssues") < 2) std::this_thread::sleep_for(2ms);
    // The fault answers the next AssignedIssues request only, and must not be set before the
    // second has been counted, or an earlier page would fail.
    fake_.set_fault("linear.AssignedIssues",
                    {.status = 200, .body = std::string(R"({"errors": [{"message": "boom"}]})"), .times = 1});
  });
  loop_->run_pass();
  done = true;
  watcher.join();
  // The failed page takes nothing back: the 100 rows of the first two pages remain, and the error
  // is reported once.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tickets"), Rows{"100"});
  EXPECT_EQ(errors(), std::vector<std::string>{error("Linear pull failed: Linear GraphQL errors: boom")});
}

TEST_F(LinearSyncTest, NodesThatCannotBeStoredAreSkippedAlone) {
  // The state type " Started " is matched trimmed and without regard to case. An explicit null
  // priority is stored as the text "null", unlike the absent one of i-4, which gives NULL, and an
  // object as description is stored as compact JSON.
  Value good{{"id", "i-good"}, {"identifier", "ENG-1"}, {"title", "Good"}, {"state", Value{{"type", " Started "}}},
             {"priority", nullptr}, {"description", Value{{"doc", 1}}}};
  // Without an identifier the node cannot become a ticket and counts as not readable in the event.
  Value no_identifier{{"id", "i-2"}, {"title", "No key"}};
  // The same key as "Good": its insert fails, and its comment must not stay behind.
  Value clash{{"id", "i-3"}, {"identifier", "ENG-1"}, {"title", "Clash"},
              {"comments", Value{{"nodes", Value::array({Value{{"id", "c-9"}, {"createdAt", "x"}, {"body", "b"}}})}}}};
  // The spelling with two l's also means canceled. Comment c-1 has no createdAt and is left out,
  // while c-2 with an empty one is kept, and its numeric body is stored as "5".
  Value cancelled{{"id", "i-4"}, {"identifier", "ENG-4"}, {"title", "Gone"}, {"state", Value{{"type", "cancelled"}}},
                  {"comments", Value{{"nodes", Value::array({Value{{"id", "c-1"}, {"body", "no time"}},
                                                             Value{{"id", "c-2"}, {"createdAt", ""}, {"body", 5}}})}}}};
  // The order counts: "Good" comes before the node with the same key, so it is the later one that
  // fails, and i-4 after it shows that the page goes on.
  Value page{{"data", Value{{"viewer", Value{{"assignedIssues",
                                               Value{{"pageInfo", Value{{"hasNextPage", false}}},
                                                     {"nodes", Value::array({good, no_identifier, clash, cancelled})}}}}}}}};
  fake_.set_fault("linear.AssignedIssues", {.status = 200, .body = vs::json::dump(page), .times = 1});
  loop_->run_pass();
  // Left out, and said once.
  EXPECT_EQ(errors(), std::vector<std::string>{error(
                          "Linear pull skipped 2 issues: 1 not readable as issues, 1 whose key another ticket holds.")});
  EXPECT_EQ(rows("SELECT external_id, status, priority, description, custom_fields_data FROM tickets ORDER BY external_id"),
            (Rows{"i-4|canceled|NULL|NULL|NULL", "i-good|in_progress|null|{\"doc\":1}|NULL"}));
  // One comment of the whole page is left. c-9 went with its failed ticket, though the comment
  // itself was well formed.
  EXPECT_EQ(rows("SELECT external_comment_id, created_at, body FROM comments"), Rows{"c-2||5"});
}

// Two passes: the first stores issues in their starting states, then the states move on Linear and
// the second pass must set, replace or clear the time.
TEST_F(LinearSyncTest, CompletedAtFollowsLinearsTimes) {
  struct Case {
    const char* name;
    const char* state;                        // first seen in
    std::optional<std::string> closed_at;     // completedAt or canceledAt as seeded
    const char* moved_to;                     // a later state id, or ""
    const char* first;                        // completed_at after the first pass ("now": the database clock)
    const char* later;                        // after the move ("linear": Linear's completedAt)
  };
  // Leaving a closed state clears the time. "canceled kept when done" first takes canceledAt and
  // then, once the issue is done, changes to Linear's completedAt. Linear's "Z" times are stored
  // in the "+00:00" form.
  const std::vector<Case> cases = {
      {"done", "Done", "2026-02-01T10:00:00.000Z", "st-progress", "2026-02-01T10:00:00+00:00", "NULL"},
      {"done without a time", "Done", std::nullopt, "", "now", ""},
      {"canceled", "Canceled", "2026-02-02T10:00:00.000Z", "st-todo", "2026-02-02T10:00:00+00:00", "NULL"},
      {"canceled kept when done", "Canceled", "2026-02-02T10:00:00.000Z", "st-done", "2026-02-02T10:00:00+00:00",
       "linear"},
      {"started then done", "In Progress", std::nullopt, "st-done", "NULL", "linear"},
  };
  std::vector<std::string> ids;
  for (const auto& c : cases) {
    Value f{{"title", c.name}, {"state", c.state}};
    const bool done = std::string(c.state) == "Done";
    // The seeded time goes to the member that fits the state. For "In Progress" this sets
    // canceledAt to null, which is the same as no time.
    f[done ? "completedAt" : "canceledAt"] = c.closed_at ? Value(*c.closed_at) : Value(nullptr);
    ids.push_back(issue(f));
  }
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  // A missing ticket makes at(0) throw, which fails the test at once instead of comparing with
  // nothing.
  auto completed = [&](const Case& c) {
    return rows(std::string("SELECT completed_at FROM tickets WHERE title = '") + c.name + "'").at(0);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The exact time cannot be known here, but its form tells the source: the database clock
    // writes a final "Z", while a time taken from Linear ends in "+00:00".
    if (std::string(c.first) == "now") {
      EXPECT_TRUE(completed(c).ends_with("Z")) << completed(c);
    } else {
      EXPECT_EQ(completed(c), c.first);
    }
  }
  // All moves are made before the second pass, so one pull brings them together. ids and cases run
  // in the same order, and the index joins them.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    if (*cases[i].moved_to) move_state(ids[i], cases[i].moved_to);
  }
  loop_->run_pass();
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    if (!*c.moved_to) continue;
    SCOPED_TRACE(c.name);
    // The expected time is read from the fake after the move and brought to the stored form, since
    // the clock decided it during the test.
    if (std::string(c.later) == "linear") {
      const std::string at = fake_.issue(ids[i])["completedAt"].get<std::string>();
      EXPECT_EQ(completed(c), vs::time::format_rfc3339_utc(vs::time::parse_timestamp(at)->utc));
    } else {
      EXPECT_EQ(completed(c), c.later);
    }
  }
}

// Three tickets hold different earlier values: an object with a stale team, an array, and NULL.
// The same team id must end up in each.
TEST_F(LinearSyncTest, TheTeamIdJoinsTheStoredCustomFields) {
  const std::string a = issue({{"title", "A"}});
  const std::string b = issue({{"title", "B"}});
  const std::string c = issue({{"title", "C"}});
  // The local titles differ from Linear's, so the pull has to rewrite these rows and does not
  // depend on the custom fields alone.
  ticket(a, "ENG-1", "synced", "2026-01-01T00:00:00.000Z", std::nullopt, "old");
  ticket(b, "ENG-2", "synced", "2026-01-01T00:00:00.000Z", std::nullopt, "old");
  ticket(c, "ENG-3", "synced", "2026-01-01T00:00:00.000Z", std::nullopt, "old");
  // The other member "z" must survive, the old team id be replaced, and the result be sorted,
  // which puts linear_team_id before z.
  exec("UPDATE tickets SET custom_fields_data = '{\"z\":1,\"linear_team_id\":\"old\"}' WHERE external_id = ?1", a);
  // Valid JSON but not an object, so there are no members to keep and the value is replaced whole.
  exec("UPDATE tickets SET custom_fields_data = '[1]' WHERE external_id = ?1", b);
  loop_->run_pass();
  EXPECT_EQ(rows("SELECT title, custom_fields_data FROM tickets ORDER BY title"),
            (Rows{"A|{\"linear_team_id\":\"" + kTeam + "\",\"z\":1}", "B|{\"linear_team_id\":\"" + kTeam + "\"}",
                  "C|{\"linear_team_id\":\"" + kTeam + "\"}"}));
  // Text that is not JSON at all is treated like the array above: replaced, with no error.
  EXPECT_EQ(linear_sync::merge_linear_team_custom_fields(std::string("{oops"), "t"), R"({"linear_team_id":"t"})");
}

TEST_F(LinearSyncTest, PendingTicketsConflictOnRemoteTimes) {
  struct Case {
    const char* name;
    std::string remote;                       // the issue's updatedAt
    std::optional<std::string> stored;        // remote_updated_at
    std::optional<std::string> last_synced;
    const char* expect;
  };
  // With a stored remote time only that one is compared: 10:00:00.001 is after 10:00:00 and
  // conflicts, though the last sync was at 12:00, and 09:00 does not, though the last sync was at
  // 08:00. Without it the last sync decides, and with neither time the ticket conflicts. "Z" and
  // "+00:00" forms of one instant are equal.
  const std::vector<Case> cases = {
      {"equal to stored", "2026-04-01T10:00:00.000Z", "2026-04-01T10:00:00+00:00", "2026-04-01T12:00:00.000Z",
       "pending_push"},
      {"after stored", "2026-04-01T10:00:00.001Z", "2026-04-01T10:00:00+00:00", "2026-04-01T12:00:00.000Z", "conflict"},
      {"before stored, after sync", "2026-04-01T09:00:00.000Z", "2026-04-01T10:00:00+00:00",
       "2026-04-01T08:00:00.000Z", "pending_push"},
      {"no stored, after sync", "2026-04-01T10:00:00.000Z", std::nullopt, "2026-04-01T09:00:00.000Z", "conflict"},
      {"no stored, before sync", "2026-04-01T10:00:00.000Z", std::nullopt, "2026-04-01T11:00:00.000Z", "pending_push"},
      {"no sync at all", "2020-01-01T00:00:00.000Z", std::nullopt, std::nullopt, "conflict"},
  };
  for (const auto& c : cases) {
    const std::string id = issue({{"title", c.name}, {"updatedAt", c.remote}});
    // The case name serves as both key and title, so the rows can be found again afterwards and a
    // local value overwritten by the pull would show.
    ticket(id, c.name, "pending_push", c.last_synced, c.stored, c.name);
  }
  // Only the pull decides here: every preflight of the push fails.
  fake_.set_fault("linear.IssueUpdatedAt", {.status = 500, .body = std::string("{}")});
  // The push comes before the pull within a pass. Its preflight fails for each of the six tickets,
  // so all of them reach the pull still pending.
  loop_->run_pass();
  EXPECT_EQ(count("IssueUpdate"), 0u);
  EXPECT_EQ(errors().size(), cases.size());  // one "Linear preflight <key>: …" per ticket
  for (const auto& c : cases) {
    // The title is checked along with the state, as neither a conflict nor a pending push may lose
    // the local edit.
    EXPECT_EQ(rows(std::string("SELECT sync_status, title FROM tickets WHERE external_key = '") + c.name + "'"),
              Rows{std::string(c.expect) + "|" + c.name})
        << c.name;
  }
  // A ticket in conflict gets Linear's node again, members sorted, and stays in conflict.
  auto snapshot = rows("SELECT conflict_state FROM tickets WHERE external_key = 'no sync at all'").at(0);
  // Sorted members put "assignee" first, which tells this snapshot from the preflight's, which
  // starts with "id".
  EXPECT_EQ(snapshot.rfind("{\"assignee\":{", 0), 0u) << snapshot;
  fake_.clear_faults();
}

// ---- push ----

TEST_F(LinearSyncTest, PreflightConflictsOnRemoteTimes) {
  struct Case {
    const char* name;
    std::string remote;
    std::optional<std::string> stored;
    std::optional<std::string> last_synced;
    bool conflict;
  };
  // The two comparisons differ at equality. A remote time equal to the stored one is no conflict,
  // but one equal to the last sync is: 10:00:00.000 against 10:00:00.000 conflicts, while
  // 09:59:59.999 goes through.
  const std::vector<Case> cases = {
      {"equal to stored", "2026-04-01T10:00:00.000Z", "2026-04-01T10:00:00+00:00", "2026-04-01T12:00:00.000Z", false},
      {"after stored", "2026-04-01T10:00:00.001Z", "2026-04-01T10:00:00+00:00", "2026-04-01T12:00:00.000Z", true},
      {"no stored, equal to sync", "2026-04-01T10:00:00.000Z", std::nullopt, "2026-04-01T10:00:00.000Z", true},
      {"no stored, a millisecond before sync", "2026-04-01T09:59:59.999Z", std::nullopt, "2026-04-01T10:00:00.000Z",
       false},
      {"no sync", "2020-01-01T00:00:00.000Z", std::nullopt, std::nullopt, true},
  };
  for (const auto& c : cases) {
    // The case name is also the issue's identifier here, so ticket and issue agree in their keys
    // and only the times and the title differ.
    const std::string id = issue({{"title", "Remote"}, {"identifier", c.name}, {"updatedAt", c.remote}});
    ticket(id, c.name, "pending_push", c.last_synced, c.stored, c.name);
  }
  // No pull: it would put Linear's whole node in place of the preflight's snapshot.
  fake_.set_fault("linear.AssignedIssues", {.status = 500, .body = std::string("{}"), .times = 1});
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{error("Linear pull failed: Linear GraphQL HTTP 500: {}")});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto row = rows(std::string("SELECT sync_status, conflict_state FROM tickets WHERE external_key = '") + c.name + "'");
    ASSERT_EQ(row.size(), 1u);
    // A conflicting ticket keeps the preflight's answer, with the issue's id first and its state.
    // One without a conflict is pushed in the same pass and ends as synced with no snapshot.
    if (c.conflict) {
      EXPECT_EQ(row[0].rfind("conflict|{\"id\":", 0), 0u) << row[0];
      EXPECT_NE(row[0].find("\"state\":{\"name\":"), std::string::npos) << row[0];
    } else {
      EXPECT_EQ(row[0], "synced|NULL");
    }
  }
  // Two of the five cases are free of conflict, so exactly two updates may be sent; a conflicting
  // ticket must not reach Linear.
  std::size_t updates = 0;
  for (const auto& c : cases) updates += !c.conflict;
  EXPECT_EQ(count("IssueUpdate"), updates);
}

TEST_F(LinearSyncTest, APreflightWithoutTheIssueStoresTheTwoKeySnapshot) {
  // The ticket has neither a stored remote time nor a last sync, so nothing could show that the
  // remote side is unchanged.
  const std::string id = issue({{"title", "Remote"}});
  const std::string t = ticket(id, "ENG-1", "pending_push");
  // The empty data object passes the client as a good reply, which leaves the push without an
  // issue to compare. It takes that as a conflict, not as leave to update.
  fake_.set_fault("linear.IssueUpdatedAt", {.status = 200, .body = std::string(R"({"data": {}})"), .times = 1});
  // No pull: it would put Linear's node in place of the snapshot.
  fake_.set_fault("linear.AssignedIssues", {.status = 500, .body = std::string("{}"), .times = 1});
  loop_->run_pass();
  // With no node to store, the snapshot is a fixed text with a null updatedAt. The whole value is
  // compared, so its wording and member order are pinned.
  EXPECT_EQ(rows("SELECT sync_status, conflict_state FROM tickets WHERE id = '" + t + "'"),
            Rows{R"(conflict|{"linearPreflight":"remote newer than last_synced","updatedAt":null})"});
  EXPECT_EQ(count("IssueUpdate"), 0u);
}

TEST_F(LinearSyncTest, AnUpdateStoresTheRemoteTimeSoTheNextEditGoesThrough) {
  // Linear's time lies a day before the last sync, so the preflight lets the first update through.
  // The local status "done" has to become a workflow state of the team.
  const std::string id = issue({{"title", "Remote"}, {"updatedAt", "2026-01-01T00:00:00.000Z"}});
  const std::string t = ticket(id, "ENG-1", "pending_push", "2026-01-02T00:00:00.000Z", std::nullopt, "Mine", "done");
  // The empty description tests that "" is sent as a value, and the old error that a successful
  // push clears it.
  exec("UPDATE tickets SET description = '', sync_error = 'old failure' WHERE id = ?1", t);
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  auto updates = fake_.log_of("linear.IssueUpdate");
  ASSERT_EQ(updates.size(), 1u);
  // The exact dump pins the order of the members and the empty description, and "st-done" shows
  // that the state was looked up from the status.
  EXPECT_EQ(vs::json::dump(updates[0].extra["variables"]),
            R"({"id":")" + id + R"(","input":{"title":"Mine","description":"","stateId":"st-done"}})");
  // The update itself moved Linear's updatedAt. That new time must be stored, or the next
  // preflight would take this device's own write for someone else's.
  const std::string remote = fake_.issue(id)["updatedAt"].get<std::string>();
  EXPECT_EQ(rows("SELECT sync_status, sync_error, remote_updated_at, title FROM tickets WHERE id = '" + t + "'"),
            Rows{"synced|NULL|" + vs::time::format_rfc3339_utc(vs::time::parse_timestamp(remote)->utc) + "|Mine"});

  // The user edits again; Linear's time is the one this device wrote: no conflict.
  exec("UPDATE tickets SET title = 'Mine again', description = NULL, sync_status = 'pending_push' WHERE id = ?1", t);
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  updates = fake_.log_of("linear.IssueUpdate");
  ASSERT_EQ(updates.size(), 2u);
  // A NULL description is left out of the input, so Linear keeps its own; an empty one, as in the
  // first update, is sent.
  EXPECT_FALSE(updates[1].extra["variables"]["input"].contains("description"));
  EXPECT_EQ(rows("SELECT sync_status, title FROM tickets WHERE id = '" + t + "'"), Rows{"synced|Mine again"});
}

// Four tickets in two teams share the answers within one pass, and a second pass shows that a
// failed answer is not shared.
TEST_F(LinearSyncTest, TeamStatesAreAskedOncePerTeamWhenTheyArrive) {
  // A second team whose states hold nothing a "todo" ticket accepts.
  ASSERT_TRUE(fake_.seed(Value{{"teams", Value::array({Value{{"id", "team-2"}, {"key", "OPS"}, {"name", "Ops"},
                                                              {"states", Value::array({Value{{"id", "s2-go"},
                                                                                             {"name", "Go"},
                                                                                             {"type", "started"}}})}}})}}));
  // The remote ids by team, kept to tell from an update's id which team it belongs to.
  std::vector<std::string> eng, ops;
  for (int i = 0; i < 2; ++i) {
    eng.push_back(issue({{"title", "E"}, {"updatedAt", "2026-01-01T00:00:00.000Z"}}));
    // "Go" is the only state of this team, so the issue has to be seeded in it.
    ops.push_back(issue({{"title", "O"}, {"team", "team-2"}, {"state", "Go"}, {"updatedAt", "2026-01-01T00:00:00.000Z"}}));
  }
  for (int i = 0; i < 2; ++i) {
    // The team of one ENG ticket is stored; the others are asked with IssueTeam.
    const std::string t = ticket(eng[i], "ENG-" + std::to_string(i + 1), "pending_push", "2026-01-02T00:00:00.000Z",
                                 std::nullopt, "E", "todo");
    // Only ENG-1 knows its team, so the other three need one IssueTeam request each, which is the
    // 3 counted below.
    if (i == 0) exec("UPDATE tickets SET custom_fields_data = ?1 WHERE id = ?2", "{\"linear_team_id\":\"" + kTeam + "\"}", t);
    ticket(ops[i], "OPS-" + std::to_string(i + 1), "pending_push", "2026-01-02T00:00:00.000Z", std::nullopt, "O", "todo");
  }
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  // Two requests for four tickets: the second ticket of each team uses the answer the first one
  // got.
  EXPECT_EQ(count("TeamWorkflowStates"), 2u);
  EXPECT_EQ(count("IssueTeam"), 3u);
  for (const auto& u : fake_.log_of("linear.IssueUpdate")) {
    const Value& input = u.extra["variables"]["input"];
    const bool is_ops = std::find(ops.begin(), ops.end(), u.extra["variables"]["id"].get<std::string>()) != ops.end();
    // A team without a fitting state does not hold up the ticket: its update goes out without
    // stateId, and the other fields still reach Linear.
    EXPECT_EQ(input.contains("stateId"), !is_ops) << vs::json::dump(input);
    if (!is_ops) { EXPECT_EQ(input["stateId"], "st-todo"); }
  }
  EXPECT_EQ(rows("SELECT COUNT(*) FROM tickets WHERE sync_status = 'synced'"), Rows{"4"});

  // Failing answers are not kept: both tickets of a team ask again, and still go out.
  exec("UPDATE tickets SET sync_status = 'pending_push', remote_updated_at = NULL, "
       "last_synced_at = '2099-01-01T00:00:00.000Z' WHERE external_key LIKE 'ENG-%'");
  fake_.clear_log();
  fake_.set_fault("linear.TeamWorkflowStates", {.status = 503, .body = std::string("down")});
  // The far-off last sync and the cleared remote time let both tickets past the preflight. The OPS
  // tickets are still synced and take no part, so the two state requests are both for the ENG
  // team.
  loop_->run_pass();
  EXPECT_EQ(count("TeamWorkflowStates"), 2u);
  EXPECT_EQ(errors(), (std::vector<std::string>{error("Linear team states ENG-1: Linear GraphQL HTTP 503: down"),
                                                error("Linear team states ENG-2: Linear GraphQL HTTP 503: down")}));
  // Both updates are sent although the states could not be read; the failure costs only the state,
  // not the other fields.
  EXPECT_EQ(count("IssueUpdate"), 2u);
}

TEST_F(LinearSyncTest, AnUpdateWithoutSuccessKeepsTheTicketPendingWithItsError) {
  const std::string id = issue({{"title", "Remote"}, {"updatedAt", "2026-01-01T00:00:00.000Z"}});
  const std::string t = ticket(id, "ENG-1", "pending_push", "2026-01-02T00:00:00.000Z");
  // A reply without GraphQL errors that says the mutation did not succeed. It must not mark the
  // ticket as synced.
  fake_.set_fault("linear.IssueUpdate",
                  {.status = 200, .body = std::string(R"({"data": {"issueUpdate": {"success": false}}})"), .times = 1});
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{});
  // This kind of failure is kept on the ticket and raises no event, while the HTTP error below
  // does raise one.
  EXPECT_EQ(rows("SELECT sync_status, sync_error FROM tickets WHERE id = '" + t + "'"),
            Rows{"pending_push|Linear issueUpdate did not succeed for ENG-1"});
  fake_.set_fault("linear.IssueUpdate", {.status = 400, .body = std::string("bad"), .times = 1});
  loop_->run_pass();
  EXPECT_EQ(errors(), std::vector<std::string>{error("Linear push ENG-1: Linear GraphQL HTTP 400: bad")});
  // The faults are used up. The ticket stayed pending through both failures, so this pass sends it
  // without help, and the success clears the stored error.
  loop_->run_pass();
  EXPECT_EQ(rows("SELECT sync_status, sync_error FROM tickets WHERE id = '" + t + "'"), Rows{"synced|NULL"});
}

TEST_F(LinearSyncTest, CommentsAndWorkLogsGoOutOnceAndFailuresMakeOneEvent) {
  // The title holds a placeholder on purpose, to show in the rendered work log that it is not
  // filled in a second time.
  const std::string id = issue({{"title", "Fix {comment}"}, {"identifier", "ENG-5"}});
  // The ticket itself is synced and has nothing to push; comments and work logs are sent by their
  // own status.
  const std::string t = ticket(id, "ENG-5", "synced", "2099-01-01T00:00:00.000Z", std::nullopt, "Fix {comment}");
  // A ticket whose external id starts with "seed:" stands for no issue on Linear. Its comment c4
  // is never sent and stays pending.
  const std::string seed = ticket("seed:1", "SEED-1", "synced");
  exec("INSERT INTO comments (id, ticket_id, body, created_at, sync_status) VALUES "
       "('c1', ?1, 'First', '2026-01-01', 'pending_push'), ('c2', ?1, 'Second', '2026-01-02', 'pending_push'), "
       "('c3', ?1, 'Third', '2026-01-03', 'pending_push'), ('c4', ?2, 'Demo', '2026-01-01', 'pending_push')",
       t, seed);
  // 3725 seconds are 1 hour, 2 minutes and 5 seconds, so the text below reads "1h 2m". The comment
  // holds a placeholder that must stay as it is.
  exec("INSERT INTO work_logs (id, ticket_id, started_at, time_spent_seconds, comment, sync_status) VALUES "
       "('w1', ?1, '2026-01-01T09:00:00Z', 3725, 'Did {ticket_key}', 'pending_push')",
       t);
  // Four failures cover the three sendable comments and the one work log, so each of them is tried
  // and none is lost to an earlier one.
  fake_.set_fault("linear.CommentCreate", {.status = 500, .body = std::string("first"), .times = 4});
  loop_->run_pass();
  // Three failed comments give a single event, and the work logs have their own, so a broken
  // service does not flood the user.
  EXPECT_EQ(errors(), (std::vector<std::string>{error("Linear comment push: Linear GraphQL HTTP 500: first"),
                                                error("Linear work-log push: Linear GraphQL HTTP 500: first")}));
  EXPECT_EQ(rows("SELECT id, sync_status FROM comments ORDER BY id"),
            (Rows{"c1|pending_push", "c2|pending_push", "c3|pending_push", "c4|pending_push"}));

  fake_.clear_log();
  loop_->run_pass();
  // A call to errors() returns what came since the last call, so the two events of the first pass
  // do not show here.
  EXPECT_EQ(errors(), std::vector<std::string>{});
  auto sent = fake_.log_of("linear.CommentCreate");
  // Three comments and then the work log, which also goes out through CommentCreate. The comments
  // leave in the order they were written.
  ASSERT_EQ(sent.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sent[i].extra["variables"]["input"]["issueId"], id);
  EXPECT_EQ(sent[0].extra["variables"]["input"]["body"], "First");
  EXPECT_EQ(sent[3].extra["variables"]["input"]["body"],
            "Work log for ENG-5 - Fix {comment}\nStarted: " +
                vs::time::format_local(vs::time::parse_timestamp("2026-01-01T09:00:00Z")->utc, "%Y-%m-%d %H:%M") +
                "\nDuration: 1h 2m\nComment: Did {ticket_key}");
  // The id comes from the reply and is what the pull later matches on; without it the posted
  // comment would come back as a new row.
  const std::string c1_remote = sent[0].response["data"]["commentCreate"]["comment"]["id"].get<std::string>();
  EXPECT_EQ(rows("SELECT sync_status, external_comment_id FROM comments WHERE id = 'c1'"), Rows{"synced|" + c1_remote});
  // A work log stores the id of the comment that carries it as its external_worklog_id.
  EXPECT_EQ(rows("SELECT sync_status, external_worklog_id, last_synced_at IS NOT NULL FROM work_logs"),
            Rows{"synced|" + sent[3].response["data"]["commentCreate"]["comment"]["id"].get<std::string>() + "|1"});

  // The pull then finds the posted comments under their Linear ids: no second copy.
  loop_->run_pass();
  EXPECT_EQ(count("CommentCreate"), 4u);
  // The three local comments, plus the one that carried the work log, which the pull stores as an
  // ordinary comment. c4 belongs to the other ticket.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM comments WHERE ticket_id = '" + t + "'"), Rows{"4"});
}

TEST_F(LinearSyncTest, AResultThatCannotBeStoredIsPostedOnceOverThreePasses) {
  // One pending comment on a synced ticket, so that CommentCreate requests can come only from it.
  const std::string id = issue({{"title", "Remote"}});
  const std::string t = ticket(id, "ENG-1", "synced", "2099-01-01T00:00:00.000Z");
  exec("INSERT INTO comments (id, ticket_id, body, created_at, sync_status) VALUES ('c1', ?1, 'Once', '2026', "
       "'pending_push')",
       t);
  // A second connection takes the write lock and keeps it. The passes can still read the pending
  // comment and post it, but cannot write down that they did.
  auto locker = db_.open();
  ASSERT_TRUE(locker.exec("BEGIN IMMEDIATE"));
  loop_->run_pass();
  loop_->run_pass();
  // The first pass posts and keeps the result in memory; the second tries to store that result
  // again instead of posting again, though the row still says pending.
  EXPECT_EQ(count("CommentCreate"), 1u);
  std::size_t stopped = 0;
  // The locked database makes other steps fail too, so only the events of this kind are counted:
  // one for each of the two passes.
  for (const auto& e : errors()) {
    stopped += e.find("Linear push stopped: could not store the result for ENG-1: ") != std::string::npos;
  }
  EXPECT_EQ(stopped, 2u);
  ASSERT_TRUE(locker.exec("COMMIT"));
  // With the lock gone, the held result is stored at last, and no further request is made for it.
  loop_->run_pass();
  EXPECT_EQ(count("CommentCreate"), 1u);
  EXPECT_EQ(rows("SELECT sync_status FROM comments WHERE id = 'c1'"), Rows{"synced"});
  // The pull finds the posted comment under the id just stored, so it adds no second row.
  EXPECT_EQ(rows("SELECT COUNT(*) FROM comments"), Rows{"1"});
}

TEST_F(LinearSyncTest, NoTokenMeansNoRequestAndNoEvent) {
  // There is an issue to pull and a ticket to push, so an empty log means that both halves stopped
  // for want of a token, not for want of work.
  issue({{"title", "Remote"}});
  ticket("x", "ENG-9", "pending_push");
  // A token of blanks counts as none, the same as an empty one.
  for (const char* token : {"", "   "}) {
    set_token(token);
    fake_.clear_log();
    log_.take();
    loop_->run_pass();
    EXPECT_EQ(fake_.log().size(), 0u);
    EXPECT_EQ(errors(), std::vector<std::string>{});
  }
  // A wrong token: the push and the pull name their failures.
  set_token("lin_api_wrong");
  loop_->run_pass();
  auto errs = errors();
  // One event from each half, in the order they run: the push fails at its preflight, then the
  // pull at its first page.
  ASSERT_EQ(errs.size(), 2u);
  EXPECT_NE(errs[0].find("Linear preflight ENG-9: Linear GraphQL HTTP 400: "), std::string::npos) << errs[0];
  EXPECT_NE(errs[1].find("Linear pull failed: Linear GraphQL HTTP 400: "), std::string::npos) << errs[1];
}

// ---- pieces ----

TEST(LinearPieces, StateChoice) {
  // Types and ids are passed as JSON values and not as strings, so that a case can put a number
  // where a text belongs.
  auto states = [](std::vector<std::pair<Value, Value>> nodes) {
    Value list = Value::array();
    for (auto& [type, id] : nodes) list.push_back(Value{{"id", id}, {"name", "n"}, {"type", type}});
    return Value{{"team", Value{{"id", "t"}, {"states", Value{{"nodes", list}}}}}};
  };
  const Value mixed = states({{"started", "s-start"},
                              {"Triage", "s-triage"},
                              {"backlog", "s-back"},
                              {"unstarted", ""},
                              {"unstarted", "s-todo"},
                              {5, "s-five"},
                              {"completed", 7},
                              {"COMPLETED", "s-done"}});
  struct Case {
    const Value* data;
    std::string status;
    std::optional<std::string> expect;
  };
  // The same two types as in the mixed list but in the other order, to show that the answer's
  // order decides and not a preference for one type.
  const Value backlog_first = states({{"backlog", "s-back"}, {"triage", "s-triage"}});
  const Value only_started = states({{"started", "s-start"}});
  const Value no_nodes{{"team", Value{{"states", Value{{"nodes", "x"}}}}}};
  const std::vector<Case> cases = {
      {&mixed, "in_progress", "s-start"},   {&mixed, "backlog", "s-triage"},
      {&mixed, "whatever", "s-triage"},     {&backlog_first, "backlog", "s-back"},
      {&mixed, "todo", "s-todo"},           {&mixed, "done", "s-done"},
      {&mixed, "canceled", std::nullopt},   {&mixed, "Todo", "s-triage"},
      {&only_started, "todo", std::nullopt}, {&no_nodes, "todo", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(linear_sync::pick_linear_state_id(*c.data, c.status), c.expect) << c.status << " in " << vs::json::dump(*c.data);
  }
}

TEST(LinearPieces, WorklogRendering) {
  // The start is no readable time, so {started_at_local} must give it back as written. The title
  // and the comment hold placeholders of their own.
  linear_sync::PendingLinearWorkLog log{"w1", "i-1", "ENG-7", "Title {comment}", "not a time", 0, "  says {ticket_key} ", std::nullopt};
  struct Case {
    int64_t seconds;
    std::string human, minutes, secs;
  };
  // Below a minute the seconds are shown, above it only hours and minutes: 3659 is 1 hour and 59
  // seconds and gives "1h", while 3725 gives "1h 2m" and 62 whole minutes. A negative time counts
  // as zero in all three forms.
  const std::vector<Case> cases = {
      {0, "0s", "0", "0"},        {45, "45s", "0", "45"},   {59, "59s", "0", "59"},     {125, "2m", "2", "125"},
      {3600, "1h", "60", "3600"}, {3659, "1h", "60", "3659"}, {3725, "1h 2m", "62", "3725"}, {-90, "0s", "0", "0"},
  };
  for (const auto& c : cases) {
    log.time_spent_seconds = c.seconds;
    EXPECT_EQ(linear_sync::render_linear_worklog_comment("{duration_human}|{duration_minutes}|{duration_seconds}", log),
              c.human + "|" + c.minutes + "|" + c.secs)
        << c.seconds;
  }
  // Values go in as written: a placeholder inside the comment or the title stays.
  EXPECT_EQ(linear_sync::render_linear_worklog_comment("{comment} / {ticket_title} / {started_at_local} {x}", log),
            "says {ticket_key} / Title {comment} / not a time {x}");
  // A missing comment is rendered as "No comment", not as an empty text.
  log.comment = std::nullopt;
  // The offset shows the difference between the two forms: the ISO placeholder keeps the text with
  // its +02:00, the local one converts the instant to this machine's zone. The expected value is
  // computed, so the test holds in any zone.
  log.started_at = "2026-03-04T05:06:07+02:00";
  EXPECT_EQ(linear_sync::render_linear_worklog_comment("{comment}|{started_at_iso}|{started_at_local}", log),
            "No comment|2026-03-04T05:06:07+02:00|" +
                vs::time::format_local(vs::time::parse_timestamp(log.started_at)->utc, "%Y-%m-%d %H:%M"));
}

TEST(LinearPieces, IdsAndErrorCuts) {
  // What counts is 32 hex digits and four hyphens after trimming, in either case. The "g" breaks
  // the fourth text, and the fifth is one digit short.
  const std::vector<std::pair<std::string, bool>> ids = {
      {"8f6a3e1c-2b4d-4c5e-9f70-1a2b3c4d5e6f", true},
      {"  8F6A3E1C-2B4D-4C5E-9F70-1A2B3C4D5E6F ", true},
      {"8f6a3e1c2b4d4c5e9f701a2b3c4d5e6f----", true},  // where the hyphens stand is not looked at
      {"8f6a3e1c-2b4d-4c5e-9f70-1a2b3c4d5e6g", false},
      {"8f6a3e1c-2b4d-4c5e-9f70-1a2b3c4d5e6", false},
      {"ENG-12", false},
  };
  for (const auto& [text, expect] : ids) EXPECT_EQ(linear_api::is_probable_linear_uuid(text), expect) << text;

  EXPECT_EQ(linear_api::truncate_for_error("abc", 3), "abc");
  // The limit covers the text that is kept; the ellipsis comes on top, so the result is longer
  // than the limit.
  EXPECT_EQ(linear_api::truncate_for_error("abcd", 3), "abc\u2026");
  // The text is four bytes long and the é takes the last two. A cut after three bytes would leave
  // half a character, so it moves back to two and gives "ab" with the ellipsis.
  const std::string wide = "ab\u00e9";  // the cut at 3 falls inside the é
  EXPECT_EQ(linear_api::truncate_for_error(wide, 3), "ab\u2026");

  // A line break inside a header value would start a header of its own, so such a token gives an
  // error and no value.
  auto auth = linear_api::authorization_for("tok\nX-Other: 1");
  ASSERT_FALSE(auth);
}
