// Authorize pages and token exchanges: the login as the program makes it.
#include "platform/crypto/crypto.hpp"
#include "testing/fakes/tests/support.hpp"

namespace vs::fakes {
namespace {

// Walks the OAuth fake through authorize pages, code exchanges and refreshes over HTTP, then
// presents the resulting tokens to the Jira and Linear fakes. One world object holds these servers
// and their environment, so a token issued by one is known to the others and a single clock ages
// it. A login opens a page without following its redirect, reads the code from the Location query,
// and posts it with the verifier behind the challenge the page was given. The verifier and
// challenge must therefore come from one call and be kept until the exchange. Refused pages are
// told apart by whether they redirect with an error or stop at a 400.
struct Pkce {
  std::string verifier, challenge;
};
// The verifier is one character repeated 86 times, inside the 43 to 128 that PKCE allows, and the
// challenge is its SHA-256 in base64url, the S256 method. Fixed input keeps runs repeatable;
// another fill gives a verifier of valid length that does not match, which the mismatch case uses.
Pkce make_pkce(char fill = 'v') {
  Pkce p;
  p.verifier = std::string(86, fill);
  p.challenge = crypto::base64url_encode(crypto::sha256(p.verifier));
  return p;
}

// Encodes keys and values separately, so an "&", "=" or space inside a scope or redirect address
// cannot split a pair. The separator goes in front once something has been written: {a, "b c"} and
// {d, e} give a=b%20c&d=e, and an empty list gives an empty string.
std::string form(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  for (const auto& [k, v] : pairs) out += (out.empty() ? "" : "&") + text::percent_encode(k) + "=" + text::percent_encode(v);
  return out;
}

// A complete set of pairs the page accepts. Refusal tests start from it and change one pair, so
// the error they see belongs to that change. The client_id and redirect_uri have to be repeated
// unchanged in the exchange.
std::vector<std::pair<std::string, std::string>> atlassian_pairs(const Pkce& p, const std::string& state) {
  return {{"audience", "api.atlassian.com"},
          {"client_id", "atlassian-test-client"},
          {"scope", "read:jira-work write:jira-work offline_access"},
          {"redirect_uri", "vornsorvel://oauth-callback"},
          {"state", state},
          {"response_type", "code"},
          {"prompt", "consent"},
          {"code_challenge", p.challenge},
          {"code_challenge_method", "S256"}};
}

class OAuthFakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.start());
  }
  // The page's answer: the Location it sends the browser to.
  http::Response open_page(const std::string& provider, const std::vector<std::pair<std::string, std::string>>& pairs) {
    auto r = http::Request::get(world_.oauth.authorize_url(provider) + "?" + form(pairs));
    // The redirect leads to an application scheme that an HTTP client cannot open, and the tests
    // need the Location header itself.
    r.follow_redirects = false;
    auto response = client_.send(r);
    EXPECT_TRUE(response) << response.error().message;
    return response ? *response : http::Response{};
  }
  // Leaves the status unchecked so that refused exchanges can use it too; only a transport failure
  // is reported here. The provider picks the endpoint, which lets a test take a code to the wrong
  // one.
  http::Response exchange(const std::string& provider, const json::Value& body) {
    auto response = client_.send(http::Request::post_json(world_.oauth.exchange_url(provider), body));
    EXPECT_TRUE(response) << response.error().message;
    return response ? *response : http::Response{};
  }
  // Opens a new page per call, since a code can be exchanged once. The page's status is not
  // checked, so a refused page shows up as a failure in the exchange that follows.
  std::string login_code(const Pkce& p) {
    auto page = open_page("atlassian", atlassian_pairs(p, "flow-1"));
    return test::pair_value(test::query_pairs(page.headers.first("Location").value_or("")), "code");
  }

  // Declared before client_, whose options are taken from this world's environment.
  FakeWorld world_;
  http::Client client_{test::client_options(world_.env)};
};

// The whole path: page, exchange, use of the token at another server, and a second try with the
// same code. It opens the page directly instead of through login_code because the redirect target
// and the returned state are checked as well.
TEST_F(OAuthFakeTest, CodeGrantGivesTokensTheJiraGatewayAccepts) {
  Pkce p = make_pkce();
  auto page = open_page("atlassian", atlassian_pairs(p, "flow-1"));
  EXPECT_EQ(page.status, 302);
  std::string location(page.headers.first("Location").value_or(""));
  EXPECT_TRUE(location.starts_with("vornsorvel://oauth-callback?")) << location;
  auto pairs = test::query_pairs(location);
  EXPECT_EQ(test::pair_value(pairs, "state"), "flow-1");
  std::string code = test::pair_value(pairs, "code");
  ASSERT_FALSE(code.empty());

  // Sends the verifier, not the challenge. The page saw just the hash, so knowing the verifier
  // shows that the exchange comes from whoever started the login.
  auto tokens = exchange("atlassian", {{"code", code},
                                       {"code_verifier", p.verifier},
                                       {"client_id", "atlassian-test-client"},
                                       {"redirect_uri", "vornsorvel://oauth-callback"}});
  ASSERT_EQ(tokens.status, 200) << tokens.body;
  auto body = test::body_json(tokens);
  ASSERT_TRUE(body["access_token"].is_string());
  ASSERT_TRUE(body["refresh_token"].is_string());

  // Shows that the Jira fake knows a token the OAuth fake issued. The site list must lead with the
  // cloud id of this Jira instance.
  auto sites = client_.send(http::Request::get(world_.jira.origin() + "/oauth/token/accessible-resources")
                                .with_bearer(body["access_token"].get<std::string>()));
  ASSERT_TRUE(sites);
  EXPECT_EQ(sites->status, 200);
  EXPECT_EQ(test::body_json(*sites)[0]["id"], world_.jira.cloud_id());

  // Repeats the first exchange unchanged, so the spent code is the one thing that can cause the
  // refusal.
  auto again = exchange("atlassian", {{"code", code},
                                      {"code_verifier", p.verifier},
                                      {"client_id", "atlassian-test-client"},
                                      {"redirect_uri", "vornsorvel://oauth-callback"}});
  EXPECT_EQ(again.status, 400) << "a code works once";
  EXPECT_EQ(test::body_json(again)["error"], "invalid_grant");
}

TEST_F(OAuthFakeTest, CodeGrantRefusesWhatDoesNotMatchTheLogin) {
  Pkce p = make_pkce();
  struct Case {
    const char* name;
    std::string verifier, client_id, redirect_uri;
    const char* error;
  };
  // Each row differs from a good exchange in one field. The 'w' verifier has a valid length but
  // another hash, while "abc" with 3 characters is below the PKCE minimum of 43. The rows share
  // invalid_grant, so the answer does not tell which field was wrong.
  std::vector<Case> cases = {
      {"PKCE mismatch", make_pkce('w').verifier, "atlassian-test-client", "vornsorvel://oauth-callback", "invalid_grant"},
      {"verifier too short", "abc", "atlassian-test-client", "vornsorvel://oauth-callback", "invalid_grant"},
      {"other client", p.verifier, "someone-else", "vornsorvel://oauth-callback", "invalid_grant"},
      {"other redirect_uri", p.verifier, "atlassian-test-client", "https://evil.example/cb", "invalid_grant"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new code for each row keeps one row's outcome from affecting the next; with a shared code,
    // a refusal could come from its earlier use.
    std::string code = login_code(p);
    auto r = exchange("atlassian",
                      {{"code", code}, {"code_verifier", c.verifier}, {"client_id", c.client_id}, {"redirect_uri", c.redirect_uri}});
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(test::body_json(r)["error"], c.error);
  }
  // Code, verifier, client and redirect all fit together here, and just the endpoint belongs to
  // another provider.
  std::string code = login_code(p);
  auto wrong_service = exchange("linear", {{"code", code},
                                           {"code_verifier", p.verifier},
                                           {"client_id", "atlassian-test-client"},
                                           {"redirect_uri", "vornsorvel://oauth-callback"}});
  EXPECT_EQ(wrong_service.status, 400) << "a code belongs to its provider's exchange";
  // A body without the fields of a grant is invalid_request, kept apart from invalid_grant, which
  // is for a well-formed request whose grant does not hold.
  auto not_json = client_.send(http::Request::post_json(world_.oauth.exchange_url("atlassian"), "x"));
  EXPECT_EQ(not_json->status, 400);
  EXPECT_EQ(test::body_json(*not_json)["error"], "invalid_request");
}

// Starts from a refresh token issued directly, without a page or a code. A successful refresh
// replaces the token, so a client must store the new one before it refreshes again.
TEST_F(OAuthFakeTest, RefreshGrantRotatesRefreshTokens) {
  std::string first = world_.oauth.issue_refresh_token("atlassian", "atlassian-test-client");
  json::Value grant{{"grant_type", "refresh_token"}, {"refresh_token", first}, {"client_id", "atlassian-test-client"}};
  auto r1 = exchange("atlassian", grant);
  ASSERT_EQ(r1.status, 200) << r1.body;
  std::string second = test::body_json(r1)["refresh_token"];
  EXPECT_NE(second, first);

  // The grant still holds the first token, which the refresh above has used up.
  auto reused = exchange("atlassian", grant);
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(test::body_json(reused)["error"], "invalid_grant");

  grant["refresh_token"] = second;
  // A refresh token is bound to its client. The refusal must not use the token up, because the
  // same one has to succeed below once the right client_id is back.
  grant["client_id"] = "someone-else";
  EXPECT_EQ(exchange("atlassian", grant).status, 400);
  grant["client_id"] = "atlassian-test-client";
  // OAuth lets a server leave the new refresh token out, and a client then goes on with the one it
  // has. The field must be absent, not null or empty.
  world_.oauth.set_refresh_without_new_token(true);
  auto r2 = exchange("atlassian", grant);
  ASSERT_EQ(r2.status, 200);
  EXPECT_FALSE(test::body_json(r2).contains("refresh_token"));
}

TEST_F(OAuthFakeTest, AccessTokensExpireOnTheFakeClock) {
  Pkce p = make_pkce();
  auto tokens = exchange("atlassian", {{"code", login_code(p)},
                                       {"code_verifier", p.verifier},
                                       {"client_id", "atlassian-test-client"},
                                       {"redirect_uri", "vornsorvel://oauth-callback"}});
  std::string access = test::body_json(tokens)["access_token"];
  // Sends the same request with the same token both times, so the clock is the one difference
  // between the 200 and the 401.
  auto search = [&] {
    return client_.send(http::Request::post_json(world_.jira.gateway_base() + "/rest/api/3/search/jql",
                                                 {{"jql", "order by updated"}, {"maxResults", 1}})
                            .with_bearer(access))
        ->status;
  };
  EXPECT_EQ(search(), 200);
  // Moves the shared clock past the token's lifetime without real waiting. The Jira fake must
  // compare against this clock when the token is used, not just when it is issued.
  world_.env.clock->advance(std::chrono::hours(2));
  EXPECT_EQ(search(), 401);
}

TEST_F(OAuthFakeTest, PagesCheckTheirQueryPairs) {
  Pkce p = make_pkce();
  // Takes the pairs by value, so the shared base set stays intact from row to row. An existing key
  // is overwritten in place and an unknown one appended; the value "<drop>" then removes the pair.
  // Dropping "state" thus turns the nine base pairs into eight.
  auto with = [&](std::vector<std::pair<std::string, std::string>> pairs, const std::string& key, const std::string& value) {
    bool found = false;
    for (auto& [k, v] : pairs)
      if (k == key) {
        v = value;
        found = true;
      }
    if (!found) pairs.emplace_back(key, value);
    std::erase_if(pairs, [](const auto& kv) { return kv.second == "<drop>"; });
    return pairs;
  };
  auto base = atlassian_pairs(p, "flow-9");
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> pairs;
    const char* error;  // nullptr: an error page (400), no redirect
  };
  // The last two rows have no redirect because an unknown client or a foreign address gives the
  // page no place it may send the browser. The other rows have a valid client and address, so
  // their error goes back there for the program to read.
  std::vector<Case> cases = {
      {"no state", with(base, "state", "<drop>"), "invalid_request"},
      {"plain method", with(base, "code_challenge_method", "plain"), "invalid_request"},
      {"wrong audience", with(base, "audience", "example.com"), "invalid_request"},
      {"unknown scope", with(base, "scope", "read:everything"), "invalid_scope"},
      {"token response", with(base, "response_type", "token"), "unsupported_response_type"},
      {"unknown client", with(base, "client_id", "nobody"), nullptr},
      {"foreign redirect", with(base, "redirect_uri", "https://evil.example/cb"), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto page = open_page("atlassian", c.pairs);
    if (!c.error) {
      EXPECT_EQ(page.status, 400);
      EXPECT_FALSE(page.headers.contains("Location"));
      continue;
    }
    EXPECT_EQ(page.status, 302);
    auto pairs = test::query_pairs(page.headers.first("Location").value_or(""));
    EXPECT_EQ(test::pair_value(pairs, "error"), c.error);
    // An error redirect must carry no code, or a client that looks for the code first would take
    // the login as granted.
    EXPECT_TRUE(test::pair_value(pairs, "code").empty());
  }

  // The base pairs are valid, so the refusal comes from the armed decline alone. The state must
  // still be returned, since it is how the program matches the answer to the login it started.
  world_.oauth.decline_next("atlassian");
  auto declined = open_page("atlassian", base);
  auto pairs = test::query_pairs(declined.headers.first("Location").value_or(""));
  EXPECT_EQ(test::pair_value(pairs, "error"), "access_denied");
  EXPECT_EQ(test::pair_value(pairs, "state"), "flow-9");
}

// The providers want different pairs. Linear gets neither audience nor prompt and separates scopes
// with a comma; GitHub's page accepts a request without response_type.
TEST_F(OAuthFakeTest, LinearAndGitHubLoginsGiveTheirOwnTokens) {
  Pkce p = make_pkce();
  auto linear = open_page("linear", {{"client_id", "linear-test-client"},
                                     {"redirect_uri", "vornsorvel://oauth-callback"},
                                     {"response_type", "code"},
                                     {"scope", "read,write"},
                                     {"state", "flow-l"},
                                     {"code_challenge", p.challenge},
                                     {"code_challenge_method", "S256"}});
  ASSERT_EQ(linear.status, 302);
  std::string code = test::pair_value(test::query_pairs(linear.headers.first("Location").value_or("")), "code");
  auto tokens = exchange("linear", {{"code", code},
                                    {"code_verifier", p.verifier},
                                    {"client_id", "linear-test-client"},
                                    {"redirect_uri", "vornsorvel://oauth-callback"}});
  ASSERT_EQ(tokens.status, 200) << tokens.body;
  // The login token goes to Linear as Bearer, the form its fake requires for OAuth tokens, which
  // ties this exchange to the Linear server's own check.
  auto ping = http::Request::post_json(world_.linear.graphql_url(), {{"query", "query ViewerPing { viewer { id } }"}});
  ping.with_bearer(test::body_json(tokens)["access_token"].get<std::string>());
  auto answer = client_.send(ping);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200) << answer->body;

  // This login is followed as far as the redirect. The separate state value shows that the answer
  // belongs to this page and not to the Linear login before it.
  auto github = open_page("github", {{"client_id", "github-test-client"},
                                     {"redirect_uri", "vornsorvel://oauth-callback"},
                                     {"scope", "repo"},
                                     {"state", "flow-g"},
                                     {"code_challenge", p.challenge},
                                     {"code_challenge_method", "S256"}});
  ASSERT_EQ(github.status, 302);
  EXPECT_EQ(test::pair_value(test::query_pairs(github.headers.first("Location").value_or("")), "state"), "flow-g");
}

}  // namespace
}  // namespace vs::fakes
