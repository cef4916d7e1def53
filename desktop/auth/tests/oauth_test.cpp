// Login starts, the callback's checks and both grants, against the loopback OAuth fake.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "desktop/auth/oauth.hpp"
#include "platform/crypto/crypto.hpp"
#include "platform/rt/executor.hpp"
#include "testing/fakes/tests/support.hpp"
#include "platform/text/text.hpp"
#include "vs/version.hpp"

namespace auth {
namespace {

namespace test = vs::fakes::test;
using vs::json::Value;
using Pairs = std::vector<std::pair<std::string, std::string>>;

// The tests compare these texts with the event's whole message, so a change of wording in the
// callback handler has to be made here too. They mark three different findings: no login in
// progress, a callback without a usable `state`, and a `state` that belongs to another login.
constexpr const char* kIncomplete =
    "OAuth session was incomplete. Close the browser tab and use Connect again from this app.";
constexpr const char* kNoState = "OAuth callback missing `state`. Close the browser tab and try Connect again.";
constexpr const char* kMismatch =
    "OAuth `state` did not match this login attempt. Close the browser tab and try Connect again.";

// An '=' fails here, so padded base64 is caught. The cast matters because std::isalnum is
// undefined for negative char values. An empty string passes, which is why the caller checks the
// lengths as well.
bool b64url_alphabet(const std::string& s) {
  for (char c : s) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

// The standard's own example pins the method: SHA-256 over the verifier's text as it stands, not
// over the bytes it decodes to, written as base64url without padding.
TEST(Pkce, Rfc7636AppendixBVector) {
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"), "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

TEST(Pkce, PairLengthsAlphabetAndFreshness) {
  auto a = generate_pkce_pair();
  auto b = generate_pkce_pair();
  ASSERT_TRUE(a && b);
  // Unpadded base64url turns 3 bytes into 4 characters. 86 characters are 64 bytes (21 groups give
  // 84, the last byte 2 more), and the 43 of the challenge are the 32 bytes of a SHA-256 digest
  // (10 groups give 40, the last two bytes 3 more).
  EXPECT_EQ(a->verifier.size(), 86u);
  EXPECT_EQ(a->challenge.size(), 43u);
  EXPECT_TRUE(b64url_alphabet(a->verifier));
  EXPECT_TRUE(b64url_alphabet(a->challenge));
  EXPECT_EQ(a->challenge, pkce_challenge(a->verifier));
  EXPECT_NE(a->verifier, b->verifier);
}

// The accepted rows show that the scheme may be in either case and that outer spaces are ignored.
// The refused ones each lack one thing: the s, the two slashes, a host, a scheme, or a scheme that
// begins with a letter.
TEST(ExchangeUrl, OnlyAbsoluteHttpsWithAHost) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"https://exchange.example/atlassian", true},
      {"HTTPS://exchange.example", true},
      {"  https://exchange.example/x  ", true},
      {"http://exchange.example", false},
      {"https:exchange.example", false},
      {"https://", false},
      {"exchange.example/x", false},
      {"ftp://exchange.example", false},
      {"", false},
      {"1https://x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(token_exchange_url_is_valid(c.text), c.valid) << c.text;
}

TEST(FormEncode, SpaceAsPlusReservedPercentEncoded) {
  EXPECT_EQ(vs::text::form_urlencode("read:jira-work write:jira-work offline_access"),
            "read%3Ajira-work+write%3Ajira-work+offline_access");
  EXPECT_EQ(vs::text::form_urlencode("vornsorvel://oauth-callback"), "vornsorvel%3A%2F%2Foauth-callback");
  // This is form encoding, not plain percent encoding: '*' and '.' stay as they are while '~'
  // becomes %7E. The scope and redirect strings above also show that '-' and '_' are kept.
  EXPECT_EQ(vs::text::form_urlencode("a,b&c=d*e.f~"), "a%2Cb%26c%3Dd*e.f%7E");
}

// The scheme matches in any case and the name may follow it after no, two or three slashes, with
// or without a closing slash. The name itself must match exactly, so the upper-case OAUTH-CALLBACK
// is not a callback.
TEST(CallbackLink, WhichLinksAreCallbacks) {
  struct Case {
    const char* link;
    bool callback;
  } cases[] = {
      {"vornsorvel://oauth-callback?code=a", true},
      {"VORNSORVEL://oauth-callback?code=a", true},
      {"vornsorvel:///oauth-callback?code=a", true},
      {"vornsorvel:oauth-callback/", true},
      {"vornsorvel://oauth-callback/?code=a", true},
      {"vornsorvel://OAUTH-CALLBACK?code=a", false},
      {"vornsorvel://other?code=a", false},
      {"https://oauth-callback/", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_oauth_callback_link(c.link), c.callback) << c.link;
}

// The fakes, an application core whose events the test collects, and a browser stand-in.
class OAuthFlowTest : public ::testing::Test {
 protected:
  // All three providers share one fake: the same origin serves the authorize pages and a path per
  // provider serves the exchange. A failed ASSERT here keeps the test body from running against a
  // world that did not start.
  void SetUp() override {
    ASSERT_TRUE(world_.start());
    endpoints_.atlassian_exchange = world_.oauth.exchange_url("atlassian");
    endpoints_.linear_exchange = world_.oauth.exchange_url("linear");
    endpoints_.github_exchange = world_.oauth.exchange_url("github");
    endpoints_.atlassian_authorize_origin = world_.oauth.origin();
    endpoints_.linear_authorize_origin = world_.oauth.origin();
    endpoints_.github_authorize_origin = world_.oauth.origin();
    endpoints_.atlassian_audience = "api.atlassian.com";
    endpoints_.client = test::client_options(world_.env);
    // This has to follow the assignment of the whole client options, which would overwrite it. Two
    // seconds bound the hanging service case well inside the ten seconds wait_events allows, so
    // that case ends in an error event and not in a test timeout.
    endpoints_.client.total_timeout = std::chrono::seconds(2);
    for (const char* name : {"oauth-success", "oauth-error"}) {
      // Both names append to one list, so the order of arrival between successes and errors is
      // kept. The lock is the one wait_events and reset_events take when they copy or clear the
      // list.
      handle_.listen(name, [this](const std::string& event, const Value& payload) {
        std::lock_guard lock(mu_);
        events_.emplace_back(event, payload);
      });
    }
  }

  // An exchange task holds the application core until its lambda is gone; the runtime must
  // not be destroyed from one of its own workers.
  void TearDown() override {
    // The queue is run in each round because nothing else in this fixture drains it, and work
    // waiting there could keep the core in use. After ten seconds the loop gives up, so a stuck
    // task cannot hang the whole test run.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      main_->run_all();
      if (core_.use_count() <= 2) break;  // core_ and handle_
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Stands in for opening the browser: it notes the URL and reports success. Nothing is fetched
  // until a test calls browse, so a test can look at the pending login, or start a second one,
  // before the first page is visited.
  UrlOpener recorder() {
    return [this](const std::string& url) -> vs::Status {
      opened_.push_back(url);
      return {};
    };
  }

  // The authorize page's redirect for the last opened URL: the callback link.
  std::string browse(std::size_t index = std::string::npos) {
    // The default index npos means the latest URL, which needs at least one successful start
    // before it. Another index is range-checked by at().
    const std::string& url = index == std::string::npos ? opened_.back() : opened_.at(index);
    auto request = vs::http::Request::get(url);
    // The redirect leads to a vornsorvel: link, which an HTTP client cannot fetch. The answer is
    // therefore taken as it is and its Location header is the result.
    request.follow_redirects = false;
    vs::http::Client client(test::client_options(world_.env));
    auto response = client.send(request);
    // gtest evaluates the streamed part only when the check fails, so error() is read only when
    // there is no response. The test then goes on with an empty link.
    EXPECT_TRUE(response) << response.error().message;
    return response ? std::string(response->headers.first("Location").value_or("")) : std::string();
  }

  // Any name other than "linear" or "github" starts an Atlassian login. That client id is passed
  // with spaces around it on purpose: the authorize URL and the stored id are later expected
  // without them. The result is the flow id, or an empty string after a recorded failure.
  std::string start(const char* provider = "atlassian") {
    vs::Result<std::string> flow = std::string(provider) == "linear"
                                       ? start_linear_oauth_flow(state_, "linear-test-client", recorder(), endpoints_)
                                   : std::string(provider) == "github"
                                       ? start_github_oauth_flow(state_, "github-test-client", recorder(), endpoints_)
                                       : start_oauth_flow(state_, " atlassian-test-client ", recorder(), endpoints_);
    EXPECT_TRUE(flow) << (flow ? "" : flow.error().message);
    return flow.value_or("");
  }

  // Nothing is returned, since the outcome arrives as an event. endpoints_ is handed over anew at
  // each call, so a test can change a setting between the start and the callback.
  void callback(const std::string& link) { handle_oauth_callback(handle_, state_, link, endpoints_); }

  // Runs the main queue until `n` events arrived (the exchange answers from a worker).
  std::vector<std::pair<std::string, Value>> wait_events(std::size_t n) {
    // On the deadline the events so far are returned, perhaps fewer than `n`, so callers check the
    // size themselves. With `n` of 0 the queue is run once and the list comes back at once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      main_->run_all();
      {
        // The lock covers only the look at the list. Held across run_all it would deadlock,
        // because the listeners take the same non-recursive mutex; held across the sleep it would
        // keep a listener waiting.
        std::lock_guard lock(mu_);
        if (events_.size() >= n || std::chrono::steady_clock::now() > deadline) return events_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // Returns as soon as one event is there and checks that it is alone at that moment; it does not
  // wait on for a second. The payload is printed when the name is wrong, because an unexpected
  // oauth-error carries its reason there.
  Value only_event(const char* name) {
    auto events = wait_events(1);
    EXPECT_EQ(events.size(), 1u);
    if (events.empty()) return Value();
    EXPECT_EQ(events[0].first, name) << vs::json::dump(events[0].second);
    return events[0].second;
  }
  // The queue is run before the list is cleared, so an event already waiting in it is dropped here
  // and not counted for the next case.
  void reset_events() {
    main_->run_all();
    std::lock_guard lock(mu_);
    events_.clear();
  }
  // The flow id stands for the whole login; BrowserThatCannotOpenLeavesNoLogin checks the other
  // three pending fields too.
  bool pending() const { return state_.pending_flow_id.get().has_value(); }

  // Members are destroyed in reverse order, so the fakes, declared first, go after the core and
  // the handle that use them.
  vs::fakes::FakeWorld world_;
  OAuthEndpoints endpoints_;
  OAuthState state_;
  std::vector<std::string> opened_;
  // The order of these three matters: core_ is built with main_, and handle_ with core_.
  std::shared_ptr<vs::rt::QueueExecutor> main_ = std::make_shared<vs::rt::QueueExecutor>();
  std::shared_ptr<vs::app::AppCore> core_ = std::make_shared<vs::app::AppCore>(
      vs::app::AppInfo{"Vorn Sorvel", VS_VERSION, "com.vornsorvel.app"}, std::make_shared<vs::rt::Runtime>(), main_);
  vs::app::AppHandle handle_{core_};
  std::mutex mu_;
  std::vector<std::pair<std::string, Value>> events_;
};

TEST_F(OAuthFlowTest, AtlassianAuthorizeUrlCarriesNinePairsInOrder) {
  const std::string flow = start();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_TRUE(opened_[0].starts_with(world_.oauth.origin() + "/authorize?"));
  auto pairs = test::query_pairs(opened_[0]);
  // The URL carries only the challenge, so the verifier is read from the pending state and the
  // expected challenge is worked out from it. This ties the stored secret to the URL that was
  // opened.
  auto verifier = state_.pending_verifier.get().value_or("");
  Pairs expected = {{"audience", "api.atlassian.com"},
                    {"client_id", "atlassian-test-client"},
                    {"scope", "read:jira-work write:jira-work read:jira-user offline_access"},
                    {"redirect_uri", "vornsorvel://oauth-callback"},
                    {"state", flow},
                    {"response_type", "code"},
                    {"prompt", "consent"},
                    {"code_challenge", pkce_challenge(verifier)},
                    {"code_challenge_method", "S256"}};
  // Both sides are lists, so a pair that is missing, added, repeated or out of place fails the
  // test. The `state` pair is the flow id itself, which is how a callback is later matched to its
  // login.
  EXPECT_EQ(pairs, expected);
  EXPECT_EQ(state_.pending_client_id.get(), "atlassian-test-client");
  EXPECT_EQ(state_.pending_target.get(), "atlassian");
  EXPECT_EQ(verifier.size(), 86u);
}

TEST_F(OAuthFlowTest, LinearAndGithubAuthorizeUrls) {
  const std::string flow = start("linear");
  auto verifier = state_.pending_verifier.get().value_or("");
  // Linear separates its scopes with a comma, where the Atlassian list uses spaces, and has no
  // audience or prompt pair. The GitHub list further down has no response_type either.
  Pairs linear = {{"client_id", "linear-test-client"},       {"redirect_uri", "vornsorvel://oauth-callback"},
                  {"response_type", "code"},                 {"scope", "read,write"},
                  {"state", flow},                           {"code_challenge", pkce_challenge(verifier)},
                  {"code_challenge_method", "S256"}};
  EXPECT_TRUE(opened_.back().starts_with(world_.oauth.origin() + "/oauth/authorize?"));
  EXPECT_EQ(test::query_pairs(opened_.back()), linear);
  EXPECT_EQ(state_.pending_target.get(), "linear");

  // Started while the Linear login is still pending: the new login replaces it, so the verifier
  // must be read again before the challenge is compared.
  const std::string gh = start("github");
  verifier = state_.pending_verifier.get().value_or("");
  Pairs github = {{"client_id", "github-test-client"}, {"redirect_uri", "vornsorvel://oauth-callback"},
                  {"scope", "repo"},                   {"state", gh},
                  {"code_challenge", pkce_challenge(verifier)}, {"code_challenge_method", "S256"}};
  EXPECT_TRUE(opened_.back().starts_with(world_.oauth.origin() + "/login/oauth/authorize?"));
  EXPECT_EQ(test::query_pairs(opened_.back()), github);
  EXPECT_EQ(state_.pending_target.get(), "github");
}

TEST_F(OAuthFlowTest, StartRefusals) {
  // A success turns into "(ok)", so a start that should have been refused shows up as a plain text
  // mismatch.
  auto fails_with = [](const vs::Result<std::string>& r) { return r ? std::string("(ok)") : r.error().message; };
  // A blank client id is refused before any setting is looked at.
  OAuthEndpoints none;
  EXPECT_EQ(fails_with(start_oauth_flow(state_, "   ", recorder(), none)), "client_id is required");
  EXPECT_EQ(fails_with(start_linear_oauth_flow(state_, "", recorder(), none)), "client_id is required");
  EXPECT_EQ(fails_with(start_github_oauth_flow(state_, "\t", recorder(), none)), "client_id is required");
  // Only the beginning is compared, as the message goes on after it. The client id is now good, so
  // the blank exchange setting is what stops the start.
  EXPECT_TRUE(fails_with(start_oauth_flow(state_, "c", recorder(), none)).starts_with("OAuth token exchange URL is not configured. Set VORN_SORVEL_ATLASSIAN_TOKEN_EXCHANGE_URL"));
  EXPECT_TRUE(fails_with(start_linear_oauth_flow(state_, "c", recorder(), none)).starts_with("Linear OAuth token exchange URL is not configured."));
  EXPECT_TRUE(fails_with(start_github_oauth_flow(state_, "c", recorder(), none)).starts_with("GitHub OAuth token exchange URL is not configured."));
  OAuthEndpoints plain = endpoints_;
  plain.atlassian_exchange = "http://127.0.0.1:1/x";
  // The outer spaces are no excuse and no obstacle: the address counts as http with or without
  // them and is refused for its scheme.
  plain.linear_exchange = "  http://127.0.0.1:1/x ";
  plain.github_exchange = "ftp://127.0.0.1/x";
  EXPECT_EQ(fails_with(start_oauth_flow(state_, "c", recorder(), plain)),
            "VORN_SORVEL_ATLASSIAN_TOKEN_EXCHANGE_URL must be an https:// URL.");
  EXPECT_EQ(fails_with(start_linear_oauth_flow(state_, "c", recorder(), plain)),
            "VORN_SORVEL_LINEAR_TOKEN_EXCHANGE_URL must be an https:// URL.");
  EXPECT_EQ(fails_with(start_github_oauth_flow(state_, "c", recorder(), plain)),
            "VORN_SORVEL_GITHUB_TOKEN_EXCHANGE_URL must be an https:// URL.");
  // None of the refusals above reached the browser or left a pending login, so the checks come
  // before both.
  EXPECT_TRUE(opened_.empty());
  EXPECT_FALSE(pending());
  // An upper-case scheme is an https address all the same.
  OAuthEndpoints upper = endpoints_;
  // Starting looks only at the form of the exchange address. The exchange itself is first called
  // when a callback brings a code, so nothing has to answer at this port.
  upper.atlassian_exchange = "HTTPS://127.0.0.1:1/x";
  auto accepted = start_oauth_flow(state_, "c", recorder(), upper);
  ASSERT_TRUE(accepted) << accepted.error().message;
  EXPECT_EQ(state_.pending_flow_id.get(), *accepted);
}

TEST_F(OAuthFlowTest, BrowserThatCannotOpenLeavesNoLogin) {
  // The opener's own error is passed on unchanged. All four pending fields must be empty
  // afterwards: a single one left over makes the combined condition true and fails the test.
  auto refused = [](const std::string&) -> vs::Status { return vs::fail("no browser here"); };
  auto r = start_oauth_flow(state_, "atlassian-test-client", refused, endpoints_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "no browser here");
  EXPECT_FALSE(state_.pending_verifier.get() || state_.pending_client_id.get() || state_.pending_flow_id.get() ||
               state_.pending_target.get());
  // With no login pending the answer is the incomplete-session text, although a `state` is
  // present. The handler therefore looks for a login before it compares anything, and the event
  // has no flow id to name.
  callback("vornsorvel://oauth-callback?code=x&state=y");
  auto e = only_event("oauth-error");
  EXPECT_FALSE(e.contains("flow_id"));
  EXPECT_EQ(e["message"], kIncomplete);
}

// Each row: what the callback carries (given the pending flow id), the event it gives, and
// whether the login is still in progress afterwards.
TEST_F(OAuthFlowTest, CallbackTable) {
  // The link is a function because the flow id is random and is known only once the row's login
  // has been started.
  struct Row {
    const char* name;
    bool login;                                           // a login in progress first
    std::function<std::string(const std::string&)> link;  // from the flow id
    const char* event;
    bool with_flow_id;
    std::string message;  // empty: not compared
    bool still_pending;
  };
  // One rule runs through the rows. Until a callback shows the matching `state`, its event names
  // no flow id and the login stays pending, so a stray link cannot end it. Once the `state`
  // matches, the login is used up, even if the callback then brings an error, no code, or a code
  // the exchange refuses. A `state` of "+" decodes to a space and counts as missing.
  const std::vector<Row> rows = {
      {"no login", false, [](const std::string&) { return "vornsorvel://oauth-callback?code=c&state=s"; },
       "oauth-error", false, kIncomplete, false},
      {"state missing", true, [](const std::string&) { return "vornsorvel://oauth-callback?code=c"; }, "oauth-error",
       false, kNoState, true},
      {"state blank", true, [](const std::string&) { return "vornsorvel://oauth-callback?code=c&state=+"; },
       "oauth-error", false, kNoState, true},
      {"state one byte off", true,
       [](const std::string& f) {
         // The last byte changed to one it is not (a random id may already end in "x").
         return "vornsorvel://oauth-callback?code=c&state=" + f.substr(0, f.size() - 1) + (f.back() == 'x' ? "y" : "x");
       },
       "oauth-error", false, kMismatch, true},
      {"state in other case", true,
       [](const std::string& f) {
         // The same letters in another case must not pass: the id is compared exactly.
         std::string upper = f;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return "vornsorvel://oauth-callback?code=c&state=" + upper;
       },
       "oauth-error", false, kMismatch, true},
      {"error without the state", true,
       [](const std::string&) { return "vornsorvel://oauth-callback?error=access_denied"; }, "oauth-error", false,
       kNoState, true},
      {"error with the state", true,
       [](const std::string& f) { return "vornsorvel://oauth-callback?error=access_denied&state=" + f; },
       "oauth-error", true, "OAuth authorization failed: access_denied", false},
      {"error with description", true,
       [](const std::string& f) {
         // `error` is given twice and the later value wins, so the message names access_denied and
         // not "a". The '+' in the description is decoded to a space.
         return "vornsorvel://oauth-callback?error=a&error=access_denied&error_description=User+declined&state=" + f;
       },
       "oauth-error", true, "OAuth authorization failed: access_denied: User declined", false},
      {"no code", true, [](const std::string& f) { return "vornsorvel://oauth-callback?state=" + f; }, "oauth-error",
       true, "OAuth callback had no authorization code. Close the browser tab and try Connect again.", false},
      {"code not from the page", true,
       [](const std::string& f) { return "vornsorvel://oauth-callback?code=forged&state=" + f; }, "oauth-error", true,
       "invalid_grant", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Several rows leave their login pending on purpose, so it is cleared before the next one;
    // otherwise the "no login" state would depend on the order of the rows.
    state_.clear();
    reset_events();
    // Rows without a login get a placeholder in place of a flow id; the one such row ignores it.
    std::string flow = row.login ? start() : std::string("nothing");
    callback(row.link(flow));
    auto e = only_event(row.event);
    EXPECT_EQ(e.contains("flow_id"), row.with_flow_id) << vs::json::dump(e);
    if (row.with_flow_id) {
      EXPECT_EQ(e.value("flow_id", ""), flow);
    }
    if (!row.message.empty()) {
      EXPECT_EQ(e.value("message", ""), row.message);
    }
    EXPECT_EQ(pending(), row.still_pending);
  }
}

TEST_F(OAuthFlowTest, AtlassianLoginEndsInSuccessOnce) {
  const std::string flow = start();
  const std::string link = browse();
  ASSERT_TRUE(link.starts_with("vornsorvel://oauth-callback?")) << link;
  callback(link);
  // The login is already gone when the handler returns, without waiting for the exchange. That is
  // why the second delivery finds nothing pending.
  EXPECT_FALSE(pending());
  callback(link);  // the same link delivered twice
  auto events = wait_events(2);
  ASSERT_EQ(events.size(), 2u);
  // The second delivery answers at once; the exchange a little later.
  const Value& second = events[0].first == "oauth-error" ? events[0].second : events[1].second;
  // The two events may arrive in either order, so each is picked by name and not by position.
  const Value& success = events[0].first == "oauth-success" ? events[0].second : events[1].second;
  EXPECT_FALSE(second.contains("flow_id"));
  EXPECT_EQ(second["message"], kIncomplete);
  ASSERT_TRUE(success.is_object());
  EXPECT_EQ(success["flow_id"], flow);
  EXPECT_TRUE(success["access_token"].is_string());
  EXPECT_TRUE(success["refresh_token"].is_string());
  EXPECT_EQ(success["oauthProvider"], "atlassian");
  // One request for two deliveries: the repeated link never reached the exchange, where it would
  // have presented the same code again.
  EXPECT_EQ(world_.oauth.log_of("oauth.atlassian.exchange").size(), 1u);
  // What the exchange received.
  auto sent = world_.oauth.log_of("oauth.atlassian.exchange")[0].body;
  EXPECT_EQ(sent["redirect_uri"], "vornsorvel://oauth-callback");
  EXPECT_EQ(sent["client_id"], "atlassian-test-client");
}

TEST_F(OAuthFlowTest, LinearAndGithubLoginsNameTheirProvider) {
  for (const char* provider : {"linear", "github"}) {
    SCOPED_TRACE(provider);
    // Only the events need resetting between providers, because a callback with the right `state`
    // ends its login.
    reset_events();
    const std::string flow = start(provider);
    callback(browse());
    auto e = only_event("oauth-success");
    EXPECT_EQ(e["flow_id"], flow);
    EXPECT_EQ(e["oauthProvider"], provider);
  }
}

TEST_F(OAuthFlowTest, SecondLoginBeforeTheFirstCallback) {
  start();
  const std::string first_link = browse();
  const std::string second = start();
  const std::string second_link = browse();
  // The first link is genuine but carries the `state` of a login that has been replaced. It is
  // refused as a mismatch, and the newer login stays pending and completes below.
  callback(first_link);
  auto e = only_event("oauth-error");
  EXPECT_FALSE(e.contains("flow_id"));
  EXPECT_EQ(e["message"], kMismatch);
  EXPECT_EQ(state_.pending_flow_id.get(), second);
  reset_events();
  callback(second_link);
  auto done = only_event("oauth-success");
  EXPECT_EQ(done["flow_id"], second);
}

TEST_F(OAuthFlowTest, CallbackWithExchangeSwitchedOff) {
  const std::string flow = start("linear");
  const std::string link = browse();
  // The address is blanked after the start, which would have refused it. The callback uses the
  // setting it is given, and the event names the flow because the `state` had matched by then.
  endpoints_.linear_exchange = "";
  callback(link);
  auto e = only_event("oauth-error");
  EXPECT_EQ(e["flow_id"], flow);
  EXPECT_EQ(e["message"], "Linear OAuth token exchange URL is not configured in this build.");
}

TEST_F(OAuthFlowTest, NotACallbackIsDroppedSilently) {
  start();
  // One link has the right scheme and a wrong name, the other the right name and a wrong scheme.
  // Neither may raise an event or touch the login in progress.
  callback("vornsorvel://something-else?code=a");
  callback("https://oauth-callback?code=a");
  // Asking for 0 events runs the queue once and does not wait, so this sees only what the handler
  // queued directly.
  EXPECT_TRUE(wait_events(0).empty());
  main_->run_all();
  std::lock_guard lock(mu_);
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(pending());
}

// The exchange service's failure answers, for the code grant and the refresh grant.
TEST_F(OAuthFlowTest, ExchangeAndRefreshFailures) {
  // The two tags take 6 and 7 characters, hence the 13. The expected message quotes the first 200
  // characters of the body: "<html>" and 194 times x.
  const std::string html_page = "<html>" + std::string(1000 - 13, 'x') + "</html>";
  ASSERT_EQ(html_page.size(), 1000u);
  struct Case {
    const char* name;
    vs::fakes::Fault fault;
    // A text that ends in ": " is compared as a prefix only, because the transport error that
    // follows it is not fixed here.
    std::string exchange_message;
    std::string refresh_message;
  };
  // The rows give the order of preference for the message: the `error` value of a JSON body, else
  // the status with up to 200 characters of the body, else the status alone without a colon. A 200
  // answer also fails when access_token is missing or when text follows the JSON object.
  const std::vector<Case> cases = {
      {"400 error body", {.status = 400, .body = R"({"error":"invalid_grant"})"}, "invalid_grant", "invalid_grant"},
      {"502 html page", {.status = 502, .body = html_page},
       "Token exchange failed (HTTP 502): " + html_page.substr(0, 200),
       "Token refresh failed (HTTP 502): " + html_page.substr(0, 200)},
      {"500 empty", {.status = 500, .body = ""}, "Token exchange failed (HTTP 500)", "Token refresh failed (HTTP 500)"},
      {"200 without access_token", {.status = 200, .body = R"({"refresh_token":"r"})"},
       "Invalid success JSON from token exchange service. Try Connect again.",
       "Invalid success JSON from token exchange service during refresh."},
      {"200 with trailing text", {.status = 200, .body = R"({"access_token":"a"} x)"},
       "Invalid success JSON from token exchange service. Try Connect again.",
       "Invalid success JSON from token exchange service during refresh."},
      {"hanging service", {.hang = true}, "Could not reach token exchange service: ",
       "Could not reach token exchange service: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    world_.oauth.clear_faults();
    reset_events();
    const std::string flow = start();
    const std::string link = browse();
    auto fault = c.fault;
    // The fault is meant for a single request, so it is set once for the callback's exchange and
    // again below for the refresh.
    fault.times = 1;
    world_.oauth.set_fault("oauth.atlassian.exchange", fault);
    callback(link);
    auto e = only_event("oauth-error");
    EXPECT_EQ(e.value("flow_id", ""), flow);
    if (c.exchange_message.ends_with(": ")) {
      EXPECT_TRUE(e.value("message", "").starts_with(c.exchange_message)) << e.value("message", "");
    } else {
      EXPECT_EQ(e.value("message", ""), c.exchange_message);
    }

    world_.oauth.set_fault("oauth.atlassian.exchange", fault);
    // The refresh answers through its return value and not through an event. It gets a newly
    // issued token, so the failure comes from the fault and not from a token the fake would
    // refuse.
    auto refreshed = refresh_oauth_access_token(
        world_.oauth.issue_refresh_token("atlassian", "atlassian-test-client"), "atlassian-test-client", endpoints_);
    ASSERT_FALSE(refreshed);
    if (c.refresh_message.ends_with(": ")) {
      EXPECT_TRUE(refreshed.error().message.starts_with(c.refresh_message)) << refreshed.error().message;
    } else {
      EXPECT_EQ(refreshed.error().message, c.refresh_message);
    }
  }
}

TEST_F(OAuthFlowTest, SuccessWithoutRefreshTokenGivesNull) {
  const std::string flow = start();
  const std::string link = browse();
  // The fault serves as a way to dictate a successful body: no refresh_token and one unknown
  // member. The unknown member does no harm, and the missing token is reported as null, not as an
  // empty string.
  world_.oauth.set_fault("oauth.atlassian.exchange",
                         {.status = 200, .body = R"({"access_token":"tok-1","extra":1})", .times = 1});
  callback(link);
  auto e = only_event("oauth-success");
  EXPECT_EQ(e["access_token"], "tok-1");
  EXPECT_TRUE(e["refresh_token"].is_null());
}

TEST_F(OAuthFlowTest, RefreshGrant) {
  auto fails = [](const vs::Result<ExchangeSuccessBody>& r) { return r ? std::string("(ok)") : r.error().message; };
  EXPECT_EQ(fails(refresh_oauth_access_token("  ", "c", endpoints_)), "refresh_token is required");
  EXPECT_EQ(fails(refresh_oauth_access_token("r", " ", endpoints_)), "client_id is required");
  OAuthEndpoints off = endpoints_;
  // A setting of spaces only counts as not configured, the same as an empty one. Both arguments
  // are valid here, so the setting is what is refused.
  off.atlassian_exchange = " ";
  EXPECT_EQ(fails(refresh_oauth_access_token("r", "c", off)), "OAuth token exchange URL is not configured in this build.");

  const std::string token = world_.oauth.issue_refresh_token("atlassian", "atlassian-test-client");
  // Both values are passed with white space around them; the request logged below must hold them
  // trimmed.
  auto fresh = refresh_oauth_access_token("  " + token + "\n", " atlassian-test-client ", endpoints_);
  ASSERT_TRUE(fresh) << fresh.error().message;
  EXPECT_FALSE(fresh->access_token.empty());
  ASSERT_TRUE(fresh->refresh_token);
  // The exchange hands out a new refresh token and the old one is spent, as the last check shows.
  // A caller has to store the new one, or its next refresh ends in invalid_grant.
  EXPECT_NE(*fresh->refresh_token, token);
  auto sent = world_.oauth.log_of("oauth.atlassian.exchange").back().body;
  EXPECT_EQ(sent["grant_type"], "refresh_token");
  EXPECT_EQ(sent["refresh_token"], token);
  EXPECT_EQ(sent["client_id"], "atlassian-test-client");
  // Each refresh token works once.
  EXPECT_EQ(fails(refresh_oauth_access_token(token, "atlassian-test-client", endpoints_)), "invalid_grant");
}

}  // namespace
}  // namespace auth
