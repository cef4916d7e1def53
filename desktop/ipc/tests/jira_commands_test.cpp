// The three live Jira reads through their IPC rows, against the Jira fake over HTTPS, on a
// real database and token store.
#include "desktop/ipc/jira_commands.hpp"

#include <gtest/gtest.h>

#include "desktop/ipc/tests/ipc_fixture.hpp"
#include "desktop/secure_tokens.hpp"
#include "platform/ids/cuid2.hpp"
#include "testing/fakes/github_fake.hpp"
#include "testing/fakes/jira_fake.hpp"
#include "testing/fakes/linear_fake.hpp"
#include "testing/temp_db.hpp"

namespace {

using vs::fakes::JiraFake;
using vs::json::Value;

Value parse(std::string_view text) { return vs::json::parse(text).value(); }
// `ok` and `rejected` build the two reply shapes of the command table, so a test can compare a
// whole reply and notice an extra or missing key.
Value ok(Value v) { return Value{{"ok", true}, {"value", std::move(v)}}; }
Value rejected(const std::string& text) { return Value{{"ok", false}, {"error", text}}; }

// Joins the command table to three local fakes, a temporary database and a token store, with one
// Jira workspace ready in `ws_`. Tests call rows by name, then look at the reply and at the
// request log of the fake.
class JiraReadsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed ASSERT in SetUp keeps the test body from running, so no test goes on without its
    // servers.
    ASSERT_TRUE(jira_.start());
    ASSERT_TRUE(gh_.start());
    ASSERT_TRUE(linear_.start());
    cell_.set(secure_tokens::MasterKey{3, 1, 4});
    // The store gets the addresses of `cell_` and `registry_`. Both are members declared before
    // `store_`, so they are destroyed after it.
    store_ = std::make_shared<secure_tokens::TokenStore>(
        db_.dir(), secure_tokens::TokenStore::Seams{&cell_, &registry_, "unused", "unused"});
    // The mapped fields cover the awkward cases: the same id twice, once with blanks around it, a
    // standard field that is requested anyway, and a field with a blank label. The search tests
    // below depend on this exact list.
    ws_ = workspace("jira", Value{{"domain", jira_.site_domain()},
                                  {"email", JiraFake::kDefaultEmail},
                                  {"api_token", ""},
                                  {"mapped_fields", Value::array({Value{{"jira_id", "customfield_10016"}, {"label", "Points"}},
                                                                  Value{{"jira_id", " customfield_10016 "}, {"label", "Again"}},
                                                                  Value{{"jira_id", "summary"}, {"label", "S"}},
                                                                  Value{{"jira_id", "customfield_20"}, {"label", " "}}})}});
    // The API token goes in the last place of the record. The OAuth test below fills the first
    // place instead, which is what separates the two kinds of login.
    ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(
        *store_, ws_, {"", std::nullopt, jira_.site_domain(), std::string(JiraFake::kDefaultApiToken)}));
    jira_reads::ReadOptions options;
    // The fakes speak HTTPS with certificates from the test's own authority, so the client has to
    // be told about it or the connections would fail.
    options.http.extra_ca_file = env_.ca.ca_file;
    options.gateway_origin = jira_.origin();
    remote_import::ImportOptions imports;
    // The imports share the HTTP options, and with them the extra authority, but have an origin
    // for each tracker. All of them point at the fakes.
    imports.http = options.http;
    imports.jira_gateway_origin = jira_.origin();
    imports.github_api_origin = gh_.origin();
    imports.linear_graphql_url = linear_.graphql_url();
    imports.oauth = auth::OAuthEndpoints{};
    jira_reads::register_jira_commands(ipc_.table, options, imports);
    // Built from the same temporary database that the tests open directly, so a test can write a
    // workspace and a row can read it, or the other way round.
    ipc_.handle.manage(std::make_shared<DbState>(db_.state()));
    ipc_.handle.manage(store_);
  }

  // Inserts a workspace straight into the table and returns its id. The id also serves as the
  // slug, which keeps slugs distinct when a test makes several. `deleted` stores a plain "x" in
  // deleted_at: the rows treat such a workspace as not found.
  std::string workspace(const std::string& provider, const Value& config, bool deleted = false) {
    std::string id = vs::ids::cuid2();
    auto conn = db_.open();
    auto r = conn.execute("INSERT INTO workspaces (id, name, slug, provider_type, config_json, created_at, deleted_at) "
                          "VALUES (?1, 'W', ?1, ?2, ?3, '2026-01-01T00:00:00.000Z', ?4)",
                          id, provider, vs::json::dump(config), deleted ? std::optional<std::string>("x") : std::nullopt);
    // EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and cannot be
    // used in a function that returns a string.
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    return id;
  }
  // Parsing the reply lets tests compare JSON values, independent of how the text is laid out.
  Value call(const std::string& name, Value args) { return parse(ipc_.call(name, std::move(args))); }

  // The order of the members matters. The fakes are built from `env_`, so it comes first. `ipc_`
  // comes last and is destroyed first: its destructor waits for running tasks, which may still use
  // the database, the store or the fakes.
  vs::fakes::FakeEnv env_ = vs::fakes::FakeEnv::make();
  JiraFake jira_{env_};
  vs::fakes::GitHubFake gh_{env_};
  vs::fakes::LinearFake linear_{env_};
  vs::testing::TempDb db_;
  secure_tokens::MasterKeyCell cell_;
  vs::kvstore::Registry registry_;
  std::shared_ptr<secure_tokens::TokenStore> store_;
  std::string ws_;
  vs::ipc::testing::IpcFixture ipc_;
};

TEST_F(JiraReadsTest, JqlSearchPreviewsAndLimits) {
  ASSERT_TRUE(jira_.add_issue(Value{{"key", "ENG-1"}, {"summary", "First"}, {"status", "In Progress"},
                                    {"assignee", JiraFake::kDefaultAccountId}, {"updated", "2026-02-01T10:00:00.000+0000"},
                                    {"fields", Value{{"customfield_10016", 5}, {"customfield_20", nullptr}}}}));
  auto found = call("search_jira_issues_by_jql", Value{{"workspaceId", ws_}, {"jql", "  key = ENG-1 "}});
  // The fake chooses the issue id, so it is read back for the expected row.
  const std::string id = jira_.issue("ENG-1")["id"];
  // custom_fields_data is JSON inside a string and is compared as text, key order included. Each
  // mapped value appears under its label and under its id. For the repeated id the first label,
  // Points, wins and Again is dropped; customfield_20 is null in the issue and is left out.
  EXPECT_EQ(found, ok(Value::array({Value{{"id", id},
                                          {"external_key", "ENG-1"},
                                          {"title", "First"},
                                          {"status", "In Progress"},
                                          {"assignee_display_name", "Dana Developer"},
                                          {"updated_at", "2026-02-01T10:00:00.000+0000"},
                                          {"custom_fields_data", R"({"Points":5,"S":"First","customfield_10016":5,"summary":"First"})"}}})));
  auto sent = jira_.log_of("jira.search").back().body;
  EXPECT_EQ(sent["jql"], "key = ENG-1");
  // The four standard fields come first, then the mapped ids, trimmed and without repeats.
  // `summary` is already among the four and " customfield_10016 " equals an earlier id, so four
  // mappings add only two names.
  EXPECT_EQ(sent["fields"], Value::array({"summary", "status", "assignee", "updated", "customfield_10016",
                                          "customfield_20"}));

  // The limit is held between 1 and 200: 0 and -5 become 1, 500 becomes 200, and 10 passes
  // unchanged. A null in this table means that the argument is left out, which gives 200.
  const std::vector<std::pair<Value, int>> limits = {{Value(0), 1}, {Value(-5), 1}, {Value(10), 10},
                                                     {Value(500), 200}, {Value(nullptr), 200}};
  for (const auto& [given, sent_limit] : limits) {
    Value args{{"workspaceId", ws_}, {"jql", "order by updated"}};
    if (!given.is_null()) args["maxResults"] = given;
    ASSERT_EQ(call("search_jira_issues_by_jql", args)["ok"], true);
    EXPECT_EQ(jira_.log_of("jira.search").back().body["maxResults"], sent_limit) << vs::json::dump(given);
  }
}

TEST_F(JiraReadsTest, PreviewEdgesFromTheAnswer) {
  // Six issues, of which three survive. The second has no key, the third a blank id and the fourth
  // null fields, and each of these is skipped without failing the search.
  const std::string answer = R"({"issues": [
      {"id": "1", "key": "A-1", "fields": {"summary": "", "status": {}, "assignee": null, "updated": 42,
                                          "customfield_10016": null}},
      {"id": "2", "fields": {}},
      {"id": "  ", "key": "A-3", "fields": {}},
      {"id": "4", "key": "A-4", "fields": null},
      {"id": "5", "key": "A-5", "fields": {"summary": "  ", "status": {"name": "Done"}, "updated": 12.5,
                                          "assignee": {"displayName": ""}, "customfield_20": [1]}},
      {"id": "6", "key": "A-6", "fields": {"customfield_10016": null}}]})";
  jira_.set_fault("jira.search", {.body = answer, .times = 1});
  auto r = call("search_jira_issues_by_jql", Value{{"workspaceId", ws_}, {"jql", "x"}});
  ASSERT_EQ(r["ok"], true) << vs::json::dump(r);
  // The title falls back to "(no summary)" for an empty, blank or missing summary, while the
  // custom data keeps the raw text. An empty display name stays "", and only a missing assignee is
  // null. Numeric times become text. The last issue has no mapped value at all, so its custom data
  // is null and not "{}". The blank label of customfield_20 adds no key beside its id.
  EXPECT_EQ(r["value"], (Value::array({Value{{"id", "1"}, {"external_key", "A-1"}, {"title", "(no summary)"},
                                             {"status", "Unknown"}, {"assignee_display_name", nullptr},
                                             {"updated_at", "42"}, {"custom_fields_data", R"({"S":"","summary":""})"}},
                                       Value{{"id", "5"}, {"external_key", "A-5"}, {"title", "(no summary)"},
                                             {"status", "Done"}, {"assignee_display_name", ""},
                                             {"updated_at", "12.5"},
                                             {"custom_fields_data", R"({"S":"  ","customfield_20":[1],"summary":"  "})"}},
                                       Value{{"id", "6"}, {"external_key", "A-6"}, {"title", "(no summary)"},
                                             {"status", "Unknown"}, {"assignee_display_name", nullptr},
                                             {"updated_at", nullptr}, {"custom_fields_data", nullptr}}})));

  // An answer without an `issues` list counts as no results, not as an error.
  jira_.set_fault("jira.search", {.status = 200, .body = std::string("{}"), .times = 1});
  EXPECT_EQ(call("search_jira_issues_by_jql", Value{{"workspaceId", ws_}, {"jql", "x"}}), ok(Value::array()));
  const std::string refusal = R"({"errorMessages":["Error in the JQL Query"],"errors":{}})";
  jira_.set_fault("jira.search", {.status = 400, .body = refusal, .times = 1});
  // A refused search passes on the body as well as the status, so the page can show what Jira said
  // about the query. The user and field lookups report the status alone.
  EXPECT_EQ(call("search_jira_issues_by_jql", Value{{"workspaceId", ws_}, {"jql", "x"}}),
            rejected("JQL search failed with status 400: " + refusal));
}

TEST_F(JiraReadsTest, UsersAndFields) {
  EXPECT_EQ(call("search_jira_users", Value{{"workspaceId", ws_}, {"query", " sam "}}),
            ok(Value::array({Value{{"account_id", "712020:8a1b2c3d-0000-4e5f-9a8b-7c6d5e4f3a2b"},
                                   {"display_name", "Sam Reviewer"},
                                   {"avatar_48x48", "https://avatar.example/712020:8a1b2c3d-0000-4e5f-9a8b-7c6d5e4f3a2b/48"}}})));
  // Both searches find the same position only when "sam" follows "query=" directly, which shows
  // that the blanks were trimmed before the URL was built.
  EXPECT_EQ(jira_.log_of("jira.user.search").back().url.find("query=sam"), jira_.log_of("jira.user.search").back().url.find("query="));
  jira_.set_fault("jira.user.search",
                  {.status = 200, .body = std::string(R"([{"accountId": "a"}, {"accountId": "b", "displayName": "B"},
                                                          {"accountId": "c", "displayName": "", "avatarUrls": null}])"),
                   .times = 1});
  // User a has no displayName and is dropped; user c has an empty one and is kept. A missing or
  // null avatarUrls gives an empty avatar text, not a null.
  EXPECT_EQ(call("search_jira_users", Value{{"workspaceId", ws_}, {"query", "x"}}),
            ok(Value::array({Value{{"account_id", "b"}, {"display_name", "B"}, {"avatar_48x48", ""}},
                             Value{{"account_id", "c"}, {"display_name", ""}, {"avatar_48x48", ""}}})));
  jira_.set_fault("jira.user.search", {.status = 401, .body = std::string("{}"), .times = 1});
  EXPECT_EQ(call("search_jira_users", Value{{"workspaceId", ws_}, {"query", "x"}}),
            rejected("Jira user search failed with status 401"));

  auto fields = call("get_available_jira_fields", Value{{"workspaceId", ws_}});
  EXPECT_EQ(fields, ok(Value::array({Value{{"id", "customfield_10016"}, {"name", "Story point estimate"}, {"custom", true}},
                                     Value{{"id", "customfield_10020"}, {"name", "Sprint"}, {"custom", true}}})));
  jira_.set_fault("jira.field", {.status = 200, .body = std::string(R"([{"id": "summary", "name": "Summary", "custom": false},
                                                                       {"id": "customfield_1", "name": "One"}])"),
                                 .times = 1});
  // The `custom` flag does not decide what is kept: customfield_1 has no flag, is listed all the
  // same, and reports false. The standard field `summary` is filtered out.
  EXPECT_EQ(call("get_available_jira_fields", Value{{"workspaceId", ws_}}),
            ok(Value::array({Value{{"id", "customfield_1"}, {"name", "One"}, {"custom", false}}})));
  // An entry without a name fails the whole lookup, unlike the user search, which skips an
  // incomplete user.
  jira_.set_fault("jira.field", {.status = 200, .body = std::string(R"([{"id": "x"}])"), .times = 1});
  EXPECT_EQ(call("get_available_jira_fields", Value{{"workspaceId", ws_}})["ok"], false);
  jira_.set_fault("jira.field", {.status = 403, .body = std::string("{}"), .times = 1});
  EXPECT_EQ(call("get_available_jira_fields", Value{{"workspaceId", ws_}}),
            rejected("Jira field lookup failed with status 403"));
}

TEST_F(JiraReadsTest, AUserSearchRefusedForScopeAsksAnOAuthWorkspaceToReconnect) {
  // A token granted before the login asked for read:jira-user, and one granted with it.
  env_.tokens->add("old-grant", {"atlassian", std::string(JiraFake::kDefaultAccountId), std::nullopt,
                                 std::vector<std::string>{"read:jira-work", "write:jira-work", "offline_access"}});
  env_.tokens->add("new-grant", {"atlassian", std::string(JiraFake::kDefaultAccountId), std::nullopt});
  // An OAuth workspace: it carries a cloud id, and its access token is put in the store below.
  const std::string oauth = workspace("jira", Value{{"domain", jira_.site_domain()},
                                                    {"jira_cloud_id", jira_.cloud_id()},
                                                    {"email", ""},
                                                    {"api_token", ""}});
  ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(*store_, oauth, {"old-grant", std::nullopt, jira_.site_domain(),
                                                                         std::nullopt}));
  EXPECT_EQ(call("search_jira_users", Value{{"workspaceId", oauth}, {"query", "sam"}}),
            rejected("Reconnect Jira in Settings to allow searching for assignees."));
  // The 403 came from the fake, so the advice to reconnect is made from Jira's refusal and not
  // from a scope check before the request.
  EXPECT_EQ(jira_.log_of("jira.user.search").back().status, 403);
  // Only the stored token changes. The same workspace then finds its user, so reconnecting is
  // enough and nothing else has to be set up again.
  ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(*store_, oauth, {"new-grant", std::nullopt, jira_.site_domain(),
                                                                         std::nullopt}));
  EXPECT_EQ(call("search_jira_users", Value{{"workspaceId", oauth}, {"query", "sam"}})["value"].size(), 1u);
  // With an API token a 403 is a permission the account lacks on the site: the status.
  jira_.set_fault("jira.user.search", {.status = 403, .body = std::string(R"({"errorMessages":["no"]})"), .times = 1});
  EXPECT_EQ(call("search_jira_users", Value{{"workspaceId", ws_}, {"query", "sam"}}),
            rejected("Jira user search failed with status 403"));
}

TEST_F(JiraReadsTest, Guards) {
  const std::string local = workspace("local", Value::object());
  // The provider type is compared with its case, so "Jira" is not a Jira workspace.
  const std::string caps = workspace("Jira", Value::object());
  const std::string gone = workspace("jira", Value::object(), true);
  // Has a domain but no email, so reading the configuration fails before a request can be built.
  const std::string broken = workspace("jira", Value{{"domain", "d"}});
  const std::string no_match = "no-such-workspace";
  // The first two rows fix the order of the checks: a blank query returns an empty list even for
  // an unknown workspace, so it is tested before the workspace is looked up. The field lookup has
  // no query and reports the workspace at once. A deleted workspace gets the same answer as one
  // that never existed.
  const std::vector<std::tuple<std::string, Value, Value>> cases = {
      {"search_jira_issues_by_jql", Value{{"workspaceId", no_match}, {"jql", "   "}}, ok(Value::array())},
      {"search_jira_users", Value{{"workspaceId", no_match}, {"query", ""}}, ok(Value::array())},
      {"get_available_jira_fields", Value{{"workspaceId", no_match}}, rejected("Workspace not found.")},
      {"get_available_jira_fields", Value{{"workspaceId", gone}}, rejected("Workspace not found.")},
      {"get_available_jira_fields", Value{{"workspaceId", local}},
       rejected("Jira field discovery is only available when the workspace is connected to Jira.")},
      {"get_available_jira_fields", Value{{"workspaceId", caps}},
       rejected("Jira field discovery is only available when the workspace is connected to Jira.")},
      {"search_jira_users", Value{{"workspaceId", local}, {"query", "x"}},
       rejected("Jira user search is only available when the workspace is connected to Jira.")},
      {"search_jira_issues_by_jql", Value{{"workspaceId", local}, {"jql", "x"}},
       rejected("JQL search requires a Jira workspace.")},
      {"search_jira_issues_by_jql", Value{{"workspaceId", broken}, {"jql", "x"}}, rejected("missing field `email`")},
      {"search_jira_issues_by_jql", Value{{"workspaceId", ws_}, {"jql", "x"}, {"maxResults", 1.5}},
       rejected("invalid args for command search_jira_issues_by_jql: field `maxResults`: expected an integer, found a "
                "float")},
  };
  for (const auto& [name, args, expect] : cases) {
    auto r = call(name, args);
    // Picks out the single row with a fractional maxResults, where only the refusal counts and not
    // the wording.
    if (expect["ok"] == false && name == "search_jira_issues_by_jql" && args.contains("maxResults")) {
      EXPECT_EQ(r["ok"], false);  // the framework's own wording
      continue;
    }
    EXPECT_EQ(r, expect) << name << " " << vs::json::dump(args);
  }
  // Each case must be settled locally; even one request to Jira would show up in this log.
  EXPECT_EQ(jira_.log().size(), 0u);
}

TEST_F(JiraReadsTest, JiraImportReturnsTheStoredRow) {
  ASSERT_TRUE(jira_.add_issue(Value{{"key", "ENG-9"}, {"summary", "Imported"}, {"assignee", "nobody"},
                                    {"comments", Value::array({Value{{"body", "hi"}}})}}));
  // The blanks around the key are trimmed; the second import below uses the bare key and must
  // reach the same ticket.
  auto first = call("fetch_remote_issue_into_workspace", Value{{"args", Value{{"workspaceId", ws_}, {"lookup", " ENG-9 "}}}});
  ASSERT_EQ(first["ok"], true) << vs::json::dump(first);
  EXPECT_EQ(first["value"]["external_key"], "ENG-9");
  EXPECT_EQ(first["value"]["title"], "Imported");
  EXPECT_EQ(first["value"]["external_id"], jira_.issue("ENG-9")["id"]);
  // Fixes the number of keys in the returned ticket row, so adding or dropping one makes this
  // fail.
  EXPECT_EQ(first["value"].size(), 25u);
  auto again = call("fetch_remote_issue_into_workspace", Value{{"args", Value{{"workspaceId", ws_}, {"lookup", "ENG-9"}}}});
  EXPECT_EQ(again["value"]["id"], first["value"]["id"]);
  auto conn = db_.open();
  // Two imports of an issue with one comment leave one comment, so importing again does not add
  // copies.
  EXPECT_EQ(conn.query_int64("SELECT COUNT(*) FROM comments").value(), 1);

  struct Case {
    std::string lookup;
    std::optional<vs::fakes::Fault> fault;
    std::string error;
  };
  // Each text is the beginning of the expected error, because the parse error goes on with details
  // that are not fixed here. Rows without a fault rely on the fake's own answer for an unknown
  // key. A 429 has its own wording, apart from the general HTTP failure used for 403.
  const std::vector<Case> cases = {
      {"ENG-404", std::nullopt, "Jira issue not found."},
      {"ENG-9", vs::fakes::Fault{.status = 403, .body = std::string("{}"), .times = 1}, "Jira GET issue failed (HTTP 403)."},
      {"ENG-9", vs::fakes::Fault{.status = 429, .headers = {{"Retry-After", "5"}}, .body = std::string("{}"), .times = 1},
       "Jira returned HTTP 429 (auth or rate limit)."},
      {"ENG-9", vs::fakes::Fault{.non_json = true, .times = 1}, "Jira issue JSON parse error: "},
      {"../field?x=1", std::nullopt, "Jira issue not found."},
  };
  for (const auto& c : cases) {
    if (c.fault) jira_.set_fault("jira.issue.get", *c.fault);
    auto r = call("fetch_remote_issue_into_workspace", Value{{"args", Value{{"workspaceId", ws_}, {"lookup", c.lookup}}}});
    ASSERT_EQ(r["ok"], false) << c.lookup;
    // rfind with position 0 can only match at the start, so this is a prefix test.
    EXPECT_EQ(r["error"].get<std::string>().rfind(c.error, 0), 0u) << r["error"];
  }
  // The odd key stayed one path segment: it never reached the field list beside it.
  EXPECT_EQ(jira_.log_of("jira.field").size(), 0u);
}

TEST_F(JiraReadsTest, GithubLookups) {
  gh_.add_repo("acme", "widgets");
  // Creates issues 1 to 12, so number 12, used by the lookups below, exists.
  for (int i = 0; i < 12; ++i) ASSERT_TRUE(gh_.add_issue("acme", "widgets", Value{{"title", "Issue " + std::to_string(i + 1)}}));
  const std::string hub = workspace("github", Value{{"github", Value{{"owner", "acme"}, {"repo", "widgets"}}}});
  ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(*store_, hub, {std::string(vs::fakes::GitHubFake::kDefaultToken), std::nullopt, "", std::nullopt}));
  const std::string other = "GitHub issue other/widgets#12 belongs to another repository than this workspace's "
                            "(acme/widgets).";
  // An empty error means the lookup must succeed. The six accepted forms are the number with or
  // without #, owner/repo#number in any case, and the issue and pull URLs. A reference to another
  // repository is refused by name instead of being read as number 12 of this one. Text without a #
  // and text with a bad number after it get different messages.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"12", ""},
      {"#12", ""},
      {"acme/widgets#12", ""},
      {"ACME/Widgets#12", ""},
      {"other/widgets#12", other},
      {"https://github.com/acme/widgets/issues/12", ""},
      {"https://github.com/acme/widgets/pull/12", ""},
      {"https://github.com/other/widgets/issues/12", other},
      {"abc", "GitHub import expects issue number or owner/repo#number in this workspace."},
      {"acme/widgets#x", "Could not parse GitHub issue number from lookup (expected e.g. owner/repo#12 or 12)."},
  };
  std::optional<Value> id;
  for (const auto& [lookup, error] : cases) {
    auto r = call("fetch_remote_issue_into_workspace", Value{{"args", Value{{"workspaceId", hub}, {"lookup", lookup}}}});
    if (error.empty()) {
      ASSERT_EQ(r["ok"], true) << lookup << " " << vs::json::dump(r);
      EXPECT_EQ(r["value"]["external_key"], "acme/widgets#12") << lookup;
      // The first success sets the id and the later ones must return it, so the six spellings lead
      // to one ticket. Its external key keeps the spelling acme/widgets even when the lookup was
      // in capitals.
      if (!id) id = r["value"]["id"];
      EXPECT_EQ(r["value"]["id"], *id) << lookup;
    } else {
      EXPECT_EQ(r, rejected(error)) << lookup;
    }
  }
  // Six requests for six accepted lookups: the four refused ones were turned away before GitHub
  // was asked.
  EXPECT_EQ(gh_.log_of("github.issue.get").size(), 6u);
}

TEST_F(JiraReadsTest, LinearImportReturnsTheStoredRow) {
  const std::string lin = workspace("linear", Value::object());
  secure_tokens::WorkspaceOAuthTokens token;
  // The Linear key is stored as the access token, the field that the Linear import needs filled;
  // without a token the import is refused, as the guard test below shows.
  token.access_token = std::string(vs::fakes::LinearFake::kDefaultApiKey);
  ASSERT_TRUE(secure_tokens::set_workspace_oauth_tokens(*store_, lin, token));
  auto added = linear_.add_issue(Value{{"title", "Imported"}, {"identifier", "ENG-7"},
                                       {"assignee", std::string(vs::fakes::LinearFake::kDefaultUserId)}});
  ASSERT_TRUE(added) << added.error().message;
  auto r = call("fetch_remote_issue_into_workspace", Value{{"args", Value{{"workspaceId", lin}, {"lookup", " ENG-7 "}}}});
  ASSERT_EQ(r["ok"], true) << vs::json::dump(r);
  EXPECT_EQ(r["value"]["external_key"], "ENG-7");
  EXPECT_EQ(r["value"]["title"], "Imported");
  // The row belongs to the workspace named in the call, not to the Jira workspace that the fixture
  // also creates.
  EXPECT_EQ(r["value"]["workspace_id"], lin);
  // A second import finds the same row; a miss is the tracker's own text and writes nothing.
  auto again = call("fetch_remote_issue_into_workspace", Value{{"args", Value{{"workspaceId", lin}, {"lookup", "ENG-7"}}}});
  EXPECT_EQ(again["value"]["id"], r["value"]["id"]);
  EXPECT_EQ(call("fetch_remote_issue_into_workspace", Value{{"args", Value{{"workspaceId", lin}, {"lookup", "ENG-404"}}}}),
            rejected("Linear issue not found."));
  auto conn = db_.open();
  auto n = conn.query_int64("SELECT COUNT(*) FROM tickets WHERE workspace_id = ?1", lin);
  ASSERT_TRUE(n);
  // One row after two imports and one miss. The query yields an optional inside a result, and -1
  // stands for no value, which cannot be mistaken for a count.
  EXPECT_EQ(n->value_or(-1), 1);
}

TEST_F(JiraReadsTest, ImportGuards) {
  const std::string local = workspace("local", Value::object());
  const std::string caps = workspace("Jira", Value::object());
  const std::string gone = workspace("jira", Value::object(), true);
  const std::string lin = workspace("linear", Value::object());
  // The blank checks come first: a blank workspaceId is reported as required, not as an unknown
  // workspace. Then the workspace must exist, then its provider must be one of the three, and only
  // then is the token looked for. The Linear workspace passes all but the last.
  const std::vector<std::pair<Value, std::string>> cases = {
      {Value{{"workspaceId", "  "}, {"lookup", "ENG-1"}}, "workspaceId and lookup are required."},
      {Value{{"workspaceId", ws_}, {"lookup", " "}}, "workspaceId and lookup are required."},
      {Value{{"workspaceId", gone}, {"lookup", "ENG-1"}}, "Workspace not found."},
      {Value{{"workspaceId", local}, {"lookup", "ENG-1"}},
       "On-demand fetch is only available for Jira, Linear, or GitHub workspaces."},
      {Value{{"workspaceId", caps}, {"lookup", "ENG-1"}},
       "On-demand fetch is only available for Jira, Linear, or GitHub workspaces."},
      {Value{{"workspaceId", lin}, {"lookup", "ENG-1"}}, "Linear API token is not configured for this workspace."},
  };
  for (const auto& [args, error] : cases) {
    EXPECT_EQ(call("fetch_remote_issue_into_workspace", Value{{"args", args}}), rejected(error)) << vs::json::dump(args);
  }
  // ENG-1 looks like a Jira key, yet none of these calls may reach Jira.
  EXPECT_EQ(jira_.log().size(), 0u);
}

TEST(JiraReadPieces, LabelsAndTimes) {
  using jira_reads::jira_value_as_datetime_string;
  using jira_reads::mapped_field_display_label;
  // The label wins, then the name, then the id, each trimmed first, so a label of one blank counts
  // as missing and " N " gives "N".
  EXPECT_EQ(mapped_field_display_label({" c1 ", " L ", "N", "", ""}), "L");
  EXPECT_EQ(mapped_field_display_label({" c1 ", " ", " N ", "", ""}), "N");
  EXPECT_EQ(mapped_field_display_label({" c1 ", "", "", "", ""}), "c1");
  // Strings are kept as they are, blanks included. Numbers become plain decimal text: -3.0 loses
  // its fraction, 12.5 keeps it, and 1e20, too large for a 64-bit integer, is written out in full
  // without an exponent. Null, booleans and arrays give no time at all.
  const std::vector<std::pair<Value, std::optional<std::string>>> times = {
      {Value(" 2026 "), " 2026 "}, {Value(42), "42"}, {Value(12.5), "12.5"}, {Value(1e20), "100000000000000000000"},
      {Value(-3.0), "-3"},       {Value(nullptr), std::nullopt},         {Value(true), std::nullopt},
      {Value::array(), std::nullopt}};
  for (const auto& [v, expect] : times) EXPECT_EQ(jira_value_as_datetime_string(v), expect) << vs::json::dump(v);
}

}  // namespace
