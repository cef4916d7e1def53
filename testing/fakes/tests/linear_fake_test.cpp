// The Linear fake: credentials as Linear takes them, cursor paging, and the mutations.
#include "testing/fakes/tests/support.hpp"

namespace vs::fakes {
namespace {

// Drives the Linear fake over HTTP with GraphQL requests and compares status codes, error texts
// and answers with fixed expectations. A fixture starts the server and seeds five issues, and a
// shared helper posts a query with its variables and credential and hands the response back for
// parsing. Changes are mostly read back through a further query, while the request log, comments
// and attachments are read from the fake itself. Clock and token store sit in one environment
// object, so a time set or a token added there is what the server works with. The query below
// leaves $after nullable but $first required, and the paging test leans on both.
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

// GoogleTest builds a new fixture object for each test, so a renamed issue or an armed fault stays
// with the server object of the test that made it.
class LinearFakeTest : public ::testing::Test {
 protected:
  // A failed ASSERT here keeps GoogleTest from running the test body, so tests may index ids_[0]
  // to ids_[4] without checking the size.
  void SetUp() override {
    ASSERT_TRUE(linear_.start());
    for (int i = 1; i <= 5; ++i) {
      // Issue 4 gets an empty assignee, so ids_[3] is the one that must be absent from the
      // viewer's list. The others belong to the default user, whose id the default API key also
      // answers with.
      auto id = linear_.add_issue({{"title", "Issue " + std::to_string(i)},
                                   {"assignee", i == 4 ? "" : std::string(LinearFake::kDefaultUserId)},
                                   {"state", "Todo"}});
      ASSERT_TRUE(id);
      // Creation order matters: ids_[i - 1] holds "Issue i", and the fake numbers issues in the
      // same order. Thus ids_[1] is ENG-2 and ids_[2] is found under team ENG, number 3.
      ids_.push_back(*id);
    }
  }
  // Uses EXPECT because ASSERT cannot be used in a function that returns a value. The status is
  // left to the caller, so the helper serves refused requests as well as answered ones.
  http::Response post(const std::string& query, json::Value variables = json::Value::object(),
                      std::string auth = std::string(LinearFake::kDefaultApiKey)) {
    auto r = http::Request::post_json(linear_.graphql_url(), {{"query", query}, {"variables", variables}});
    // An empty string means no Authorization header at all, not a header with an empty value. The
    // "nothing" credential case depends on this.
    if (!auth.empty()) r.headers.add("Authorization", auth);
    auto response = client_.send(r);
    EXPECT_TRUE(response) << response.error().message;
    // After a transport failure the caller gets a default response, so its own status check has
    // something to read instead of dereferencing a failed result.
    return response ? *response : http::Response{};
  }

  // Must stay the first member: linear_ and client_ are built from it, members are initialised in
  // declaration order, and destruction in reverse lets the environment outlive both.
  FakeEnv env_ = FakeEnv::make();
  LinearFake linear_{env_};
  http::Client client_{test::client_options(env_)};
  std::vector<std::string> ids_;
};

// Crosses two kinds of credential with two header forms. The wrong form is refused even when the
// secret itself is valid, and the refusal is a 400 with a code in the body, not a 401, so a client
// has to read the error code to notice a login problem.
TEST_F(LinearFakeTest, KeysGoBareAndOAuthTokensAsBearer) {
  // Goes into the shared token store, which the running server consults. It is tied to the default
  // user so that the accepted key and the accepted token can be checked against the same viewer
  // id.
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
    // Adds the case name to failures inside the loop, which would otherwise all point at the same
    // lines.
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

// Four of the five issues are the viewer's, so pages of two must be {1, 2} and {3, 5}. The second
// page is exactly full and still has to report that nothing follows; judging by page size alone
// would lead to a third request.
TEST_F(LinearFakeTest, AssignedIssuesPageByCursor) {
  std::vector<std::string> seen;
  // The first page sends $after as an explicit null, which has to mean the start of the list just
  // as an absent cursor would.
  json::Value after = nullptr;
  int pages = 0;
  // The cap ends the test with a wrong page count if the fake keeps claiming another page, where
  // an open loop would hang.
  while (pages < 10) {
    auto r = post(kAssigned, {{"first", 2}, {"after", after}});
    ASSERT_EQ(r.status, 200) << r.body;
    // Held by value: the parsed body is a temporary that is gone after this statement, while the
    // nodes and the cursor are still read below.
    auto conn = test::body_json(r)["data"]["viewer"]["assignedIssues"];
    for (const auto& n : conn["nodes"]) seen.push_back(n["id"]);
    ++pages;
    // Compared with true instead of converted to bool, so a null flag also stops the paging.
    if (conn["pageInfo"]["hasNextPage"] != true) break;
    after = conn["pageInfo"]["endCursor"];
  }
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(seen, (std::vector<std::string>{ids_[0], ids_[1], ids_[2], ids_[4]})) << "only the viewer's issues";
  EXPECT_EQ(post(kAssigned, {{"after", nullptr}}).status, 400) << "first is required";
  // The cursor has the right type but was not handed out by the server. It is refused instead of
  // being taken as the start of the list, which would make a client loop over the first page.
  EXPECT_EQ(post(kAssigned, {{"first", 2}, {"after", "bogus"}}).status, 400);
  // Log entries are looked up by "linear." plus the operation name, the same form set_fault takes.
  // Entry 0 is the first page request, so it carries first = 2 although a later request in this
  // test left that variable out.
  auto log = linear_.log_of("linear.AssignedIssues");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].extra["operationName"], "AssignedIssues");
  EXPECT_EQ(log[0].extra["variables"]["first"], 2);
}

// The same $id variable takes either an issue's id or its identifier. Answers are compared as
// whole objects, so a field the query did not select fails the test as surely as a missing one.
TEST_F(LinearFakeTest, LookupsByIdAndIdentifierAnswerOnlyWhatIsSelected) {
  const char* by_id_query = "query IssueByIdImport($id: String!) { issue(id: $id) { id identifier } }";
  auto by_id = test::body_json(post(by_id_query, {{"id", ids_[1]}}));
  EXPECT_EQ(by_id["data"]["issue"], (json::Value{{"id", ids_[1]}, {"identifier", "ENG-2"}})) << "nothing unselected";
  // The answer uses the aliases: "it" replaces issue and "key" replaces identifier. The team's own
  // "key" sits one level down and does not clash with it. A connection without entries must give
  // an empty array, not null.
  auto aliased = test::body_json(post("query IssueByIdImport($id: String!) { it: issue(id: $id) { key: identifier "
                                      "team { key } comments(first: 50) { nodes { id } } __typename } }",
                                      {{"id", "ENG-2"}}));
  EXPECT_EQ(aliased["data"]["it"], (json::Value{{"key", "ENG-2"}, {"team", {{"key", "ENG"}}},
                                                {"comments", {{"nodes", json::Value::array()}}},
                                                {"__typename", "Issue"}}));
  // A well-formed id that belongs to no issue. The whole "data" is null here, not just "issue"
  // inside it, so a client has to look at "errors" before it reaches into the data.
  auto missing = test::body_json(post(by_id_query, {{"id", "00000000-0000-4000-8000-000000000000"}}));
  EXPECT_TRUE(missing["data"].is_null());
  EXPECT_EQ(missing["errors"][0]["message"], "Entity not found: Issue");

  // Splits ENG-3 into team key and number because the filter type has no identifier field, as the
  // validation test below shows. $number is a Float, and GraphQL accepts the integer 3 for it.
  const char* by_key = "query IssuesByIdentifierImport($teamKey: String!, $number: Float!) { issues(filter: { team: "
                       "{ key: { eq: $teamKey } }, number: { eq: $number } }, first: 1) { nodes { id } } }";
  // Another team's issue of the same number is not ENG-3.
  ASSERT_TRUE(linear_.seed(json::Value{
      {"teams", json::Value::array({json::Value{{"id", "team-ops"}, {"key", "OPS"}, {"name", "Ops"},
                                                {"states", json::Value::array({json::Value{{"id", "ops-todo"}, {"name", "Todo"}, {"type", "unstarted"}}})}}})},
      {"issues", json::Value::array({json::Value{{"title", "Ops three"}, {"team", "team-ops"}, {"identifier", "OPS-3"}}})}}));
  // Both teams now hold an issue with number 3, so the team half of the filter has to decide. That
  // ENG-3 is still found also shows that seeding added to the issues from SetUp.
  auto found = test::body_json(post(by_key, {{"teamKey", "ENG"}, {"number", 3}}));
  EXPECT_EQ(found["data"]["issues"]["nodes"], json::Value::array({json::Value{{"id", ids_[2]}}}));
  auto ops = test::body_json(post(by_key, {{"teamKey", "OPS"}, {"number", 3}}));
  ASSERT_EQ(ops["data"]["issues"]["nodes"].size(), 1u);
  // The seeded issue was given no id, so the test can only tell it apart from ENG-3. The size
  // check above must come first, since it guards the index.
  EXPECT_NE(ops["data"]["issues"]["nodes"][0]["id"], ids_[2]);
  // A filter that matches nothing answers with an empty list, unlike the lookup by id above, which
  // reports an error.
  auto none = test::body_json(post(by_key, {{"teamKey", "ENG"}, {"number", 99}}));
  EXPECT_EQ(none["data"]["issues"]["nodes"], json::Value::array());
}

// Sends requests that break one rule or a related pair of rules and checks the status, the error
// code and, apart from parse failures, the exact messages. A query that the schema does not allow
// thus fails in tests instead of being answered leniently.
TEST_F(LinearFakeTest, WhatTheSchemaRefusesIsAValidationError) {
  struct Case {
    const char* name;
    std::string query;
    json::Value variables;
    // The full list of expected messages, in the order the server reports them.
    std::vector<std::string> messages;
    // Most rows break a rule of the schema and use this default. Rows that fail at parsing, or at
    // the values sent for variables, name their own code as a fifth entry.
    std::string code = "GRAPHQL_VALIDATION_FAILED";
  };
  // The code depends on the stage that refuses. "query Q($id: String!)" is valid by itself, so
  // sending no id is BAD_USER_INPUT, whereas declaring $id as Int! and using it where String! is
  // expected is already a validation failure. One request can give several errors: declaring $a
  // but using $b reports the undefined $b first and the unused $a second. Rows that need no
  // variables still send an empty object.
  const std::vector<Case> cases = {
      {"IssueFilter has no identifier",
       "query IssuesByIdentifierImport($ident: String!) { issues(filter: { identifier: { eq: $ident } }, first: 1) "
       "{ nodes { id } } }",
       {{"ident", "ENG-3"}},
       {"Field \"identifier\" is not defined by type \"IssueFilter\"."}},
      {"unknown field", "query Q { viewer { id shoeSize } }", json::Value::object(),
       {"Cannot query field \"shoeSize\" on type \"User\"."}},
      {"object without a selection", "query Q { viewer }", json::Value::object(),
       {"Field \"viewer\" of type \"User!\" must have a selection of subfields. Did you mean \"viewer { ... }\"?"}},
      {"scalar with a selection", "query Q { viewer { id { x } } }", json::Value::object(),
       {"Field \"id\" must not have a selection since type \"ID!\" has no subfields."}},
      {"unknown argument", "query Q($id: String!) { issue(id: $id, key: 1) { id } }", {{"id", "x"}},
       {"Unknown argument \"key\" on field \"Query.issue\"."}},
      {"required argument missing", "query Q { issue { id } }", json::Value::object(),
       {"Field \"issue\" argument \"id\" of type \"String!\" is required, but it was not provided."}},
      {"variable of the wrong type", "query Q($id: Int!) { issue(id: $id) { id } }", {{"id", 1}},
       {"Variable \"$id\" of type \"Int!\" used in position expecting type \"String!\"."}},
      {"unused and undefined variables", "query Q($a: String) { issue(id: $b) { id } }", json::Value::object(),
       {"Variable \"$b\" is not defined by operation \"Q\".", "Variable \"$a\" is never used in operation \"Q\"."}},
      {"required variable not sent", "query Q($id: String!) { issue(id: $id) { id } }", json::Value::object(),
       {"Variable \"$id\" of required type \"String!\" was not provided."}, "BAD_USER_INPUT"},
      {"input field the type lacks",
       "mutation IssueUpdate($id: String!, $input: IssueUpdateInput!) { issueUpdate(id: $id, input: $input) { success } }",
       {{"id", "x"}, {"input", {{"colour", "red"}}}},
       {R"(Variable "$input" got invalid value {"colour":"red"}; Field "colour" is not defined by type "IssueUpdateInput".)"},
       "BAD_USER_INPUT"},
      {"syntax", "query Q { viewer { id }", json::Value::object(), {"Syntax Error: Expected Name, found <EOF>."},
       "GRAPHQL_PARSE_FAILED"},
      {"fragment without a type condition", "query Q { viewer { ...F } } fragment F { id }", json::Value::object(),
       {}, "GRAPHQL_PARSE_FAILED"},
      {"unknown fragment", "query Q { viewer { ...Missing } }", json::Value::object(),
       {"Unknown fragment \"Missing\"."}},
      {"fragment field the type lacks", "query Q { viewer { ...F } } fragment F on User { shoeSize }",
       json::Value::object(), {"Cannot query field \"shoeSize\" on type \"User\"."}},
      {"fragment never used", "query Q { viewer { id } } fragment F on User { id }", json::Value::object(),
       {"Fragment \"F\" is never used."}},
      {"fragment on a type that cannot be there", "query Q { viewer { ...F } } fragment F on Team { id }",
       json::Value::object(),
       {"Fragment \"F\" cannot be spread here as objects of type \"User\" can never be of type \"Team\"."}},
      {"inline fragment on a type that cannot be there", "query Q { viewer { ... on Issue { id } } }",
       json::Value::object(),
       {"Fragment cannot be spread here as objects of type \"User\" can never be of type \"Issue\"."}},
      {"fragment on a scalar", "query Q { viewer { ...F } } fragment F on String { id }", json::Value::object(),
       {"Fragment \"F\" cannot condition on non composite type \"String\"."}},
      {"inline fragment on an unknown type", "query Q { viewer { ... on Robot { id } } }", json::Value::object(),
       {"Unknown type \"Robot\"."}},
      {"two fragments of one name", "query Q { viewer { ...F } } fragment F on User { id } fragment F on User { name }",
       json::Value::object(), {"There can be only one fragment named \"F\"."}},
      {"fragments spreading each other",
       "query Q { viewer { ...A } } fragment A on User { id ...B } fragment B on User { name ...A }",
       json::Value::object(), {"Cannot spread fragment \"A\" within itself via \"B\"."}},
      {"variable a fragment uses is not defined", "query Q { issue(id: \"x\") { ...F } } fragment F on Issue { "
       "comments(first: $n) { nodes { id } } }",
       json::Value::object(), {"Variable \"$n\" is not defined by operation \"Q\"."}},
      {"unknown directive", "query Q { viewer { id @defer } }", json::Value::object(),
       {"Unknown directive \"@defer\"."}},
      {"directive out of place", "query Q @include(if: true) { viewer { id } }", json::Value::object(),
       {"Directive \"@include\" may not be used on QUERY."}},
      {"directive without its argument", "query Q { viewer { id @skip } }", json::Value::object(),
       {"Directive \"@skip\" argument \"if\" of type \"Boolean!\" is required, but it was not provided."}},
      {"directive argument of the wrong kind", "query Q { viewer { id @include(if: \"yes\") } }",
       json::Value::object(), {"Boolean cannot represent a non boolean value: \"yes\""}},
      {"directive variable of the wrong type", "query Q($on: Boolean) { viewer { id @include(if: $on) } }",
       json::Value::object(),
       {"Variable \"$on\" of type \"Boolean\" used in position expecting type \"Boolean!\"."}},
      {"directive twice", "query Q { viewer { id @skip(if: false) @skip(if: true) } }", json::Value::object(),
       {"The directive \"@skip\" can only be used once at this location."}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = post(c.query, c.variables);
    EXPECT_EQ(r.status, 400) << r.body;
    auto body = test::body_json(r);
    std::vector<std::string> got;
    // Gathers the messages before comparing, so an additional, missing or reordered error fails
    // the row. The code is checked on each error, not just the first.
    for (const auto& e : body["errors"]) {
      got.push_back(e["message"]);
      EXPECT_EQ(e["extensions"]["code"], c.code);
    }
    // Parse failures are held to a single error and its prefix; the wording after the prefix is
    // not compared. The size is asserted first because got[0] would be out of range on an empty
    // list.
    if (c.code == "GRAPHQL_PARSE_FAILED") {
      ASSERT_EQ(got.size(), 1u);
      EXPECT_TRUE(got[0].starts_with("Syntax Error: ")) << got[0];
    } else {
      EXPECT_EQ(got, c.messages);
    }
  }
}

// Fragments and directives select as a GraphQL server does: spread where their type
// applies, @skip and @include read with the request's variables, one answer key merged.
TEST_F(LinearFakeTest, FragmentsAndDirectivesSelectTheFieldsTheyName) {
  struct Case {
    const char* name;
    std::string query;
    json::Value variables;
    json::Value issue;  // the answer's "issue"
  };
  // Kept as a JSON value so it can stand inside the expected objects. The rows all ask for this
  // one issue, ENG-2 with the title "Issue 2".
  const json::Value id = ids_[1];
  // With $brief true, @skip drops title and @include keeps identifier, leaving id and identifier.
  // With $more not sent, its default false removes the Keys spread, and the untyped inline
  // fragment is skipped too, so id alone remains. "team { key }" and the fragment's "team { name
  // }" share one answer key and must become one object with both fields. The Ids fragment is on
  // Node and applies because an Issue is a Node.
  const std::vector<Case> cases = {
      {"named fragment", "query Q($id: String!) { issue(id: $id) { ...Keys } } fragment Keys on Issue { id identifier }",
       {{"id", ids_[1]}}, {{"id", id}, {"identifier", "ENG-2"}}},
      {"fragment within a fragment, on an interface",
       "query Q($id: String!) { issue(id: $id) { ...Outer } } fragment Outer on Issue { identifier ...Ids } "
       "fragment Ids on Node { id }",
       {{"id", ids_[1]}}, {{"identifier", "ENG-2"}, {"id", id}}},
      {"inline fragments, typed and untyped",
       "query Q($id: String!) { issue(id: $id) { ... on Issue { title } ... { identifier } } }", {{"id", ids_[1]}},
       {{"title", "Issue 2"}, {"identifier", "ENG-2"}}},
      {"one key from a field and a fragment merges",
       "query Q($id: String!) { issue(id: $id) { team { key } ...T } } fragment T on Issue { team { name } }",
       {{"id", ids_[1]}}, {{"team", {{"key", "ENG"}, {"name", "Engineering"}}}}},
      {"skip and include by variable",
       "query Q($id: String!, $brief: Boolean!) { issue(id: $id) { id title @skip(if: $brief) "
       "identifier @include(if: $brief) } }",
       {{"id", ids_[1]}, {"brief", true}}, {{"id", id}, {"identifier", "ENG-2"}}},
      {"directives on spreads, with a default",
       "query Q($id: String!, $more: Boolean = false) { issue(id: $id) { id ...Keys @include(if: $more) "
       "... @skip(if: true) { title } } } fragment Keys on Issue { identifier }",
       {{"id", ids_[1]}}, {{"id", id}}},
      {"a field left out everywhere it is named",
       "query Q($id: String!) { issue(id: $id) { id title @include(if: false) ... { title @skip(if: true) } } }",
       {{"id", ids_[1]}}, {{"id", id}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = post(c.query, c.variables);
    ASSERT_EQ(r.status, 200) << r.body;
    auto body = test::body_json(r);
    EXPECT_EQ(body["data"]["issue"], c.issue);
    // Dumped text makes the key order visible. In the nested fragment row, identifier must come
    // before id, because the spread that brings id stands after it.
    EXPECT_EQ(vs::json::dump(body["data"]["issue"]), vs::json::dump(c.issue)) << "keys in the order selected";
  }
}

// Follows the steps of a push: find the issue's team, find that team's completed state, update,
// then read back. The steps depend on each other, since the update takes a state id and not a
// state name or type.
TEST_F(LinearFakeTest, PushOperationsChangeTheIssue) {
  // Set before the mutation so that updatedAt can be compared exactly. The fake writes
  // milliseconds, so 03:03:03Z comes back as 03:03:03.000Z.
  env_.clock->set(time::parse_rfc3339("2026-03-03T03:03:03Z")->utc);
  auto team = test::body_json(post("query IssueTeam($id: String!) { issue(id: $id) { team { id } } }", {{"id", ids_[0]}}));
  std::string team_id = team["data"]["issue"]["team"]["id"];
  auto states = test::body_json(post(
      "query TeamWorkflowStates($id: String!) { team(id: $id) { id states { nodes { id type } } } }", {{"id", team_id}}));
  std::string done;
  for (const auto& s : states["data"]["team"]["states"]["nodes"])
    if (s["type"] == "completed") done = s["id"];
  // Without a completed state the update would be sent with an empty id and fail further down for
  // a less obvious reason.
  ASSERT_FALSE(done.empty());
  const char* update = "mutation IssueUpdate($id: String!, $input: IssueUpdateInput!) { issueUpdate(id: $id, input: $input) { success } }";
  auto updated = test::body_json(post(update, {{"id", ids_[0]}, {"input", {{"title", "Renamed"}, {"stateId", done}}}}));
  EXPECT_EQ(updated["data"]["issueUpdate"]["success"], true);
  // The mutation selected just "success", so a separate query has to show that title, state and
  // time really changed.
  auto after = test::body_json(post(
      "query IssueUpdatedAt($id: String!) { issue(id: $id) { title updatedAt state { type } } }", {{"id", ids_[0]}}));
  EXPECT_EQ(after["data"]["issue"]["title"], "Renamed");
  EXPECT_EQ(after["data"]["issue"]["state"]["type"], "completed");
  EXPECT_EQ(after["data"]["issue"]["updatedAt"], "2026-03-03T03:03:03.000Z");
  // The error names the kind of entity that was not found. Here the issue exists and the state
  // does not, so the message must speak of WorkflowState.
  auto bad_state = test::body_json(post(update, {{"id", ids_[0]}, {"input", {{"stateId", "st-nope"}}}}));
  EXPECT_EQ(bad_state["errors"][0]["message"], "Entity not found: WorkflowState");

  const char* comment =
      "mutation CommentCreate($input: CommentCreateInput!) { commentCreate(input: $input) { success comment { id } } }";
  auto made = test::body_json(post(comment, {{"input", {{"issueId", ids_[0]}, {"body", "Hello"}}}}));
  EXPECT_EQ(made["data"]["commentCreate"]["success"], true);
  EXPECT_TRUE(made["data"]["commentCreate"]["comment"]["id"].is_string());
  // A body of blanks counts as empty and is refused. The count of one on the next line shows that
  // "Hello" was stored and this one was not.
  EXPECT_EQ(post(comment, {{"input", {{"issueId", ids_[0]}, {"body", "  "}}}}).status, 400);
  EXPECT_EQ(linear_.issue(ids_[0])["comments"]["nodes"].size(), 1u);

  // $title is nullable while $issueId and $url are required. The link sent below has an
  // application scheme instead of a web address, and the fake must accept it.
  const char* attach = "mutation AttachmentLinkURL($issueId: String!, $url: String!, $title: String) { attachmentLinkURL(issueId: $issueId, url: $url, title: $title) { success } }";
  auto link = test::body_json(post(attach, {{"issueId", ids_[0]}, {"url", "vornsorvel://note/1"}, {"title", "Note"}}));
  EXPECT_EQ(link["data"]["attachmentLinkURL"]["success"], true);
  EXPECT_EQ(linear_.attachments(ids_[0]).size(), 1u);

  // Armed after the successful comment so that it hits the next CommentCreate; times = 1 limits it
  // to one answer. The status stays 200 with an "errors" body, a way GraphQL servers can report
  // failure, so a client that looks at the status alone would miss it.
  linear_.set_fault("linear.CommentCreate", {.status = 200, .body = R"({"errors":[{"message":"rate limited"}]})", .times = 1});
  auto faulted = test::body_json(post(comment, {{"input", {{"issueId", ids_[0]}, {"body", "Again"}}}}));
  EXPECT_EQ(faulted["errors"][0]["message"], "rate limited");
  EXPECT_EQ(linear_.issue(ids_[0])["comments"]["nodes"].size(), 1u) << "a replaced answer does no work";
}

// A gap in the fake gives 500, apart from the 400 of a query the schema refuses. Whoever writes a
// new query can then tell that the fake needs extending, and the body names the field to add.
TEST_F(LinearFakeTest, AValidQueryTheFakeCannotAnswerNamesWhatIsMissing) {
  auto r = post("query Teams { teams { nodes { id } } }");
  EXPECT_EQ(r.status, 500);
  EXPECT_NE(r.body.find("teams"), std::string::npos) << r.body;
  // The issue exists, so the failure comes from the selected field and not from the lookup. For a
  // field below the root the name includes its type.
  auto unheld = post("query IssueByIdImport($id: String!) { issue(id: $id) { branchName } }", {{"id", ids_[0]}});
  EXPECT_EQ(unheld.status, 500);
  EXPECT_NE(unheld.body.find("Issue.branchName"), std::string::npos) << unheld.body;
}

// Builds the request by hand because post() puts a "query" into the body. The key is still sent,
// so the refusal is about the missing query and not about the login.
TEST_F(LinearFakeTest, BodiesWithoutAQueryAreRefused) {
  auto r = http::Request::post_json(linear_.graphql_url(), {{"variables", json::Value::object()}});
  r.headers.add("Authorization", std::string(LinearFake::kDefaultApiKey));
  auto answer = client_.send(r);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 400);
  EXPECT_EQ(test::body_json(*answer)["errors"][0]["message"], "Must provide query string.");
}

}  // namespace
}  // namespace vs::fakes
