// The first accessible Jira site of a token (against the gateway fake), and ADF text.
#include <gtest/gtest.h>

#include "desktop/auth/jira_site.hpp"
#include "testing/fakes/tests/support.hpp"

namespace jira_site {
namespace {

namespace test = vs::fakes::test;
using vs::json::Value;

// Runs the lookup against the Jira fake of a FakeWorld. GoogleTest builds a new fixture for each
// test, so request logs and planned faults do not carry over.
class SiteLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(world_.start());
    // Registers "tok-1" with the fakes, so a lookup with it gets a normal answer unless a fault is
    // set.
    world_.env.tokens->add("tok-1", {"atlassian", std::string(vs::fakes::JiraFake::kDefaultAccountId), std::nullopt});
  }
  vs::Result<JiraSite> lookup(std::string_view token) {
    // Passing the fake's own origin keeps the requests on the fake gateway.
    return oauth_first_accessible_jira_site(token, world_.jira.origin(), test::client_options(world_.env));
  }
  // The lookup when the gateway answers 200 with `body`.
  vs::Result<JiraSite> answered(std::string body) {
    // The fault is limited to one use, matching the single request a lookup sends, so each call of
    // this helper plans its own answer.
    world_.jira.set_fault("jira.accessible-resources", {.status = 200, .body = std::move(body), .times = 1});
    return lookup("tok-1");
  }
  vs::fakes::FakeWorld world_;
};

TEST_F(SiteLookupTest, FirstSiteOfTheRealAnswer) {
  // The spaces around the token must be gone by the time it is sent; the authorization check below
  // expects exactly "Bearer tok-1".
  auto site = lookup("  tok-1 ");
  ASSERT_TRUE(site) << site.error().message;
  EXPECT_EQ(site->cloud_id, world_.jira.cloud_id());
  EXPECT_EQ(site->domain, world_.jira.site_domain());
  auto sent = world_.jira.log_of("jira.accessible-resources");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "GET");
  EXPECT_EQ(sent[0].url, "/oauth/token/accessible-resources");
  EXPECT_EQ(sent[0].headers["authorization"], "Bearer tok-1");
}

TEST_F(SiteLookupTest, BlankTokenSendsNothing) {
  auto site = lookup(" \t ");
  ASSERT_FALSE(site);
  EXPECT_EQ(site.error().message, "access_token is required");
  // The error text alone would not show that the refusal came before the request; the empty log
  // does.
  EXPECT_TRUE(world_.jira.log_of("jira.accessible-resources").empty());
}

TEST_F(SiteLookupTest, UrlForms) {
  struct Case {
    const char* url;
    const char* domain;  // nullptr: refused
  } cases[] = {
      {"https://acme.atlassian.net/", "acme.atlassian.net"},
      {"http://acme.atlassian.net//", "acme.atlassian.net"},
      {"https://https://acme.atlassian.net", "acme.atlassian.net"},
      {"https://http://acme.atlassian.net", "acme.atlassian.net"},
      {"acme.atlassian.net", "acme.atlassian.net"},
      {"https://", nullptr},
      {"https:///", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    Value body = Value::array({Value{{"id", "cloud-1"}, {"url", c.url}}});
    auto site = answered(vs::json::dump(body));
    if (c.domain) {
      ASSERT_TRUE(site) << site.error().message;
      EXPECT_EQ(site->domain, c.domain);
    } else {
      ASSERT_FALSE(site);
      EXPECT_EQ(site.error().message, "Could not derive Jira domain from OAuth response");
    }
  }
}

TEST_F(SiteLookupTest, AnswersAndTheirTexts) {
  // The first element wins even though the second is also usable, and its id is trimmed from "
  // first-id " to "first-id".
  auto two = answered(R"([{"id":" first-id ","url":"https://one.example"},{"id":"second","url":"https://two.example"}])");
  ASSERT_TRUE(two) << two.error().message;
  EXPECT_EQ(two->cloud_id, "first-id");
  EXPECT_EQ(two->domain, "one.example");

  // Returns the error text, or "(ok)" on success, so an unexpected success shows up as a readable
  // mismatch.
  auto message = [&](std::string body) {
    auto r = answered(std::move(body));
    return r ? std::string("(ok)") : r.error().message;
  };
  EXPECT_EQ(message("[]"), "No accessible Jira resources found for this account");
  // A blank id decodes properly and is refused afterwards with its own message, unlike the missing
  // id in the cases below.
  EXPECT_EQ(message(R"([{"id":"  ","url":"https://one.example"}])"),
            "Could not read Jira cloud id from OAuth accessible-resources");
  // Not an array of elements with both texts: a decoding error, whatever the first site.
  for (const char* bad : {R"({"id":"x","url":"y"})", R"([{"id":"x"}])", R"([{"id":1,"url":"y"}])",
                          R"([{"id":"x","url":"y"},{"url":"z"}])", "not json"}) {
    // The wording of a decoding error is left open; it just has to exist. In the fourth case the
    // first element is complete, yet the second one without an id fails the whole answer.
    EXPECT_FALSE(message(bad).empty()) << bad;
    EXPECT_NE(message(bad), "(ok)") << bad;
  }

  world_.jira.set_fault("jira.accessible-resources", {.status = 401, .body = "B-body", .times = 1});
  auto unauthorized = lookup("tok-1");
  ASSERT_FALSE(unauthorized);
  EXPECT_EQ(unauthorized.error().message, "OAuth accessible-resources failed (HTTP 401): B-body");

  // No fault is set here, so the 401 is the fake's own answer to an unregistered token. Its JSON
  // body is matched no further than the opening brace.
  auto unknown = lookup("not-a-token");
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(unknown.error().message.starts_with("OAuth accessible-resources failed (HTTP 401): {")) << unknown.error().message;
}

// These three helpers build nested ADF: text nodes go into a paragraph, paragraphs into a doc.
Value text_node(const char* t) { return Value{{"type", "text"}, {"text", t}}; }
Value paragraph(std::vector<Value> children) {
  return Value{{"type", "paragraph"}, {"content", Value(std::move(children))}};
}
Value doc(std::vector<Value> children) {
  return Value{{"type", "doc"}, {"version", 1}, {"content", Value(std::move(children))}};
}

TEST(AdfText, Cases) {
  struct Case {
    const char* name;
    Value adf;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"adjacent text nodes", doc({paragraph({text_node("A"), text_node("B")})}), "A B"},
      {"two paragraphs", doc({paragraph({text_node("A")}), paragraph({text_node("B")})}), "A B"},
      {"line breaks inside a node", doc({paragraph({text_node("one\n\ntwo\t three")})}), "one two three"},
      {"mention and emoji", doc({paragraph({text_node("Hi"),
                                            Value{{"type", "mention"}, {"attrs", {{"text", "@Ann"}}}},
                                            Value{{"type", "emoji"}, {"attrs", {{"text", ":)"}}}}})}),
       "Hi"},
      {"text under another type", Value{{"type", "code"}, {"text", "hidden"}}, ""},
      {"top-level array", Value::array({text_node("A"), text_node("B")}), "AB"},
      {"null", Value(nullptr), ""},
      {"number", Value(42), ""},
      {"no text nodes", doc({paragraph({Value{{"type", "hardBreak"}}})}), ""},
      {"text that is not a string", Value{{"type", "text"}, {"text", 5}}, ""},
      {"content that is not an array", Value{{"type", "doc"}, {"content", text_node("x")}}, ""},
      {"unicode spaces", doc({paragraph({text_node("\u00a0a\u2003b\u3000")})}), "a b"},
  };
  for (const auto& c : cases) EXPECT_EQ(jira_adf_to_plain_text(c.adf), c.text) << c.name;
}

}  // namespace
}  // namespace jira_site
