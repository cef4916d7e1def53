// The Jira basics as tables: configuration reading, base address, authentication, times,
// ids, the status map, transition names, documents, and the Retry-After rule.
#include <gtest/gtest.h>

#include "desktop/trackers/jira/jira_api.hpp"
#include "platform/crypto/crypto.hpp"

namespace {

using namespace jira_api;
using namespace std::chrono_literals;

// Reading goes through three outcomes here: a minimal text where the absent keys take defaults, a
// text using the alternative key spellings, and a table of refusals. A present but empty api_token
// is accepted, while leaving the key out is refused.
TEST(JiraConfigReading, DefaultsAliasesAndRefusals) {
  auto minimal = parse_jira_config(R"({"domain": "x.atlassian.net", "email": "a@b", "api_token": ""})");
  ASSERT_TRUE(minimal) << minimal.error().message;
  EXPECT_EQ(minimal->jira_cloud_id, "");
  EXPECT_EQ(minimal->client_id, "");
  EXPECT_EQ(minimal->access_token, "");
  EXPECT_FALSE(minimal->sync_worklogs);
  EXPECT_EQ(minimal->jql_query, db::default_jql());
  // Pins the length of the default query as well as its source, so an edit to db::default_jql()
  // fails here until the number is changed too.
  EXPECT_EQ(minimal->jql_query.size(), 93u);
  EXPECT_TRUE(minimal->mapped_fields.empty());

  // The camelCase spellings fill the same fields as the snake_case ones, and the unknown key is
  // skipped. An empty jql_query that is present stays empty: the default steps in only when the
  // key is absent.
  auto alias = parse_jira_config(
      R"({"domain": "d", "email": "e", "api_token": "", "accessToken": "tok", "jiraCloudId": "c", "clientId": "id",
          "jql_query": "", "sync_worklogs": true, "unknown": [1],
          "mapped_fields": [{"jira_id": "customfield_1", "label": "Points", "jiraName": "Story points"}]})");
  ASSERT_TRUE(alias) << alias.error().message;
  EXPECT_EQ(alias->access_token, "tok");
  EXPECT_EQ(alias->jira_cloud_id, "c");
  EXPECT_EQ(alias->client_id, "id");
  EXPECT_EQ(alias->jql_query, "");
  EXPECT_TRUE(alias->sync_worklogs);
  ASSERT_EQ(alias->mapped_fields.size(), 1u);
  EXPECT_EQ(alias->mapped_fields[0].jira_name, "Story points");

  // Each pair is a text and a fragment its error message must hold. The duplicate case gives
  // accessToken and access_token together: both name one field, so the second is refused instead
  // of overwriting the first. The last fragment is empty and matches whatever message comes, so
  // that row checks the refusal alone.
  const std::vector<std::pair<std::string, std::string>> bad = {
      {R"({"email": "e", "api_token": ""})", "domain"},
      {R"({"domain": "d", "api_token": ""})", "email"},
      {R"({"domain": "d", "email": "e"})", "api_token"},
      {R"({"domain": "d", "email": "e", "api_token": "", "accessToken": "a", "access_token": "b"})",
       "duplicate field `access_token`"},
      {R"({"domain": "d", "email": "e", "api_token": "", "refresh_token": null})", "refresh_token"},
      {R"({"domain": "d", "email": "e", "api_token": "", "sync_worklogs": "yes"})", "sync_worklogs"},
      {R"({"domain": "d", "email": "e", "api_token": "", "mapped_fields": [{"jira_id": "x"}]})", "label"},
      {R"([1, 2])", "struct JiraConfig"},
      {R"({"domain": "d", "email": "e", "api_token": "", "mapped_fields": [5]})", "struct MappedField"},
      {"{oops", ""},
  };
  for (const auto& [text, needle] : bad) {
    auto r = parse_jira_config(text);
    ASSERT_FALSE(r) << text;
    EXPECT_NE(r.error().message.find(needle), std::string::npos) << text << " -> " << r.error().message;
  }
}

TEST(JiraBasics, BaseAddressAndAuthentication) {
  const std::string gw = "https://gateway.example";
  // Columns are domain, cloud id, access token and expected base. Repeated schemes, trailing
  // slashes and outer spaces are stripped, and http becomes https. The gateway form needs both a
  // cloud id and a token that are not blank; with one of them missing the site address is used.
  const std::vector<std::tuple<std::string, std::string, std::string, std::string>> cases = {
      {"  https://https://acme.atlassian.net///  ", "", "", "https://acme.atlassian.net"},
      {"http://acme.atlassian.net/", "", "", "https://acme.atlassian.net"},
      {"acme.atlassian.net", "cloud-1", "", "https://acme.atlassian.net"},
      {"acme.atlassian.net", " cloud-1 ", "tok", "https://gateway.example/ex/jira/cloud-1"},
      {"acme.atlassian.net", "  ", "tok", "https://acme.atlassian.net"},  // a bearer never goes to a blank cloud
      {"acme.atlassian.net", "cloud-1", "   ", "https://acme.atlassian.net"},
      {"", "", "", "https://"},
  };
  for (const auto& [domain, cloud, token, expect] : cases) {
    EXPECT_EQ(jira_rest_api_base_url(domain, cloud, token, gw), expect) << domain << "|" << cloud << "|" << token;
  }

  JiraConfig c;
  c.email = "dev@example.com";
  c.api_token = " secret ";
  c.access_token = "   ";
  auto req = vs::http::Request::get("https://x");
  apply_jira_auth(req, c);
  const std::string basic(*req.headers.first("Authorization"));
  ASSERT_EQ(basic.rfind("Basic ", 0), 0u);
  std::string encoded = basic.substr(6);  // standard alphabet, as base64url reads it
  // The header uses '+', '/' and '=' padding, which the base64url decoder does not share, so the
  // two characters are swapped and the padding is cut before decoding.
  for (char& ch : encoded) ch = ch == '+' ? '-' : ch == '/' ? '_' : ch;
  while (!encoded.empty() && encoded.back() == '=') encoded.pop_back();
  auto decoded = vs::crypto::base64url_decode(encoded);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(std::string(decoded->begin(), decoded->end()), "dev@example.com: secret ");
  // A bearer token wins over Basic as soon as it is not blank, and unlike the API token it is
  // trimmed.
  c.access_token = "  bear  ";
  auto req2 = vs::http::Request::get("https://x");
  apply_jira_auth(req2, c);
  EXPECT_EQ(*req2.headers.first("Authorization"), "Bearer bear");

  // The overload for the database's own configuration type must choose in the same way.
  db::JiraConfigJson j = db::JiraConfigJson::defaults();
  j.access_token = "tok2";
  auto req3 = vs::http::Request::get("https://x");
  apply_jira_auth(req3, j);
  EXPECT_EQ(*req3.headers.first("Authorization"), "Bearer tok2");

  EXPECT_EQ(key_segment("ENG-12"), "ENG-12");
  // Slashes and the question mark are percent-encoded, so a key stays one path segment and cannot
  // start a query. Dots stay as they are.
  EXPECT_EQ(key_segment("../../x?y"), "..%2F..%2Fx%3Fy");
}

TEST(JiraBasics, TimesAndIds) {
  EXPECT_TRUE(parse_timestamp("2026-01-17T12:34:00.123+0000"));
  EXPECT_TRUE(parse_timestamp("2026-01-17T12:34:00Z"));
  EXPECT_FALSE(parse_timestamp("2026-01-17"));
  EXPECT_EQ(utc_form("2026-01-17T14:34:00.000+0200"), "2026-01-17T12:34:00+00:00");
  // Output is in UTC with three fraction digits and an offset without a colon: 14:34:00.5+02:00
  // becomes 12:34:00.500+0000. Text that is no time gives no value.
  const std::vector<std::pair<std::string, std::optional<std::string>>> started = {
      {"2021-01-17T12:34:00Z", "2021-01-17T12:34:00.000+0000"},
      {"2021-01-17T14:34:00.5+02:00", "2021-01-17T12:34:00.500+0000"},
      {"2021-01-17T12:34:00.000-0100", "2021-01-17T13:34:00.000+0000"},
      {"yesterday", std::nullopt},
  };
  for (const auto& [in, out] : started) EXPECT_EQ(jira_started_form(in), out) << in;

  EXPECT_EQ(jira_json_id_to_string(vs::json::Value("10001")), "10001");
  EXPECT_EQ(jira_json_id_to_string(vs::json::Value(10001)), "10001");
  // An id that is neither text nor number falls back to its JSON text.
  EXPECT_EQ(jira_json_id_to_string(vs::json::Value{{"a", 1}}), R"({"a":1})");
}

TEST(JiraBasics, StatusMapAndTransitionNames) {
  // Case, outer spaces and hyphens do not matter. The order of the rules shows in the mixed names:
  // "QA Done" is still in progress although it contains "done". An apostrophe is not folded, so
  // "Won't Fix" drops to the backlog default while "Wont-Fix" is canceled.
  const std::vector<std::pair<std::string, std::string>> statuses = {
      {"To Do", "todo"},          {"  OPEN ", "todo"},          {"Selected for Development", "todo"},
      {"to-do-", "todo"},         {"Backlog", "backlog"},       {"In Progress", "in_progress"},
      {"In Review", "in_progress"}, {"QA Done", "in_progress"}, {"Ready for testing", "in_progress"},
      {"Closed", "done"},         {"Resolved", "done"},         {"Marked duplicate", "done"},
      {"Cancelled", "canceled"},  {"Wont-Fix", "canceled"},     {"Won't Fix", "backlog"},
      {"", "backlog"},            {"Blocked", "backlog"},
  };
  for (const auto& [name, local] : statuses) EXPECT_EQ(map_jira_status_to_local(name), local) << name;

  const std::vector<std::pair<std::string, std::string>> names = {
      {"in_progress", "in progress"}, {"  In   Progress ", "in progress"}, {"To-Do", "to do"},
      {"todo", "todo"},               {"ÉTAT Œuvre", "état œuvre"},        {"ЗАКРЫТО", "закрыто"},
  };
  for (const auto& [in, out] : names) EXPECT_EQ(normalize_transition_name(in), out) << in;
}

TEST(JiraBasics, CommentDocuments) {
  EXPECT_EQ(vs::json::dump(body_str_to_jira_adf_doc("hello")),
            R"({"type":"doc","version":1,"content":[{"type":"paragraph","content":[{"type":"text","text":"hello"}]}]})");
  const std::string doc = R"({"type":"doc","version":1,"content":[{"type":"rule"}]})";
  // Text that already is a document passes through unwrapped with its key order intact.
  EXPECT_EQ(vs::json::dump(body_str_to_jira_adf_doc(doc)), doc);
  // JSON that is not a document is text like any other.
  EXPECT_EQ(body_str_to_jira_adf_doc(R"({"type":"para"})")["content"][0]["content"][0]["text"], R"({"type":"para"})");
  EXPECT_EQ(body_str_to_jira_adf_doc("a\nb")["content"][0]["content"][0]["text"], "a\nb");
}

TEST(JiraBasics, RequestedFields) {
  JiraConfig c;
  // Ids are trimmed before comparison, so the padded customfield_10016 and the built-in "summary"
  // are not asked for twice, and the blank one is dropped.
  for (const char* id : {"customfield_10016", " customfield_10016 ", "summary", "  ", "customfield_2"}) {
    MappedField f;
    f.jira_id = id;
    f.label = "L";
    c.mapped_fields.push_back(f);
  }
  EXPECT_EQ(jira_requested_fields_for_pull(c),
            (std::vector<std::string>{"summary", "status", "updated", "description", "priority", "issuetype",
                                      "assignee", "comment", "customfield_10016", "customfield_2"}));
}

TEST(JiraTerminalRule, RetryAfter) {
  const auto now = *vs::time::parse_rfc3339("2026-03-01T10:00:00Z");
  // Gives no value when the answer is not classified as a rate limit, which then differs from
  // every expected number.
  auto pause = [&](std::optional<std::string> value) -> std::optional<uint64_t> {
    vs::http::Headers h;
    if (value) h.add("Retry-After", *value);
    auto t = classify_jira_terminal(429, h, now.utc);
    if (auto* r = std::get_if<RateLimited>(&t)) return r->pause_seconds;
    return std::nullopt;
  };
  // Readable waits are held between 1 and 600 seconds; unreadable, negative or past ones give 60.
  // Dates count from 10:00:00 UTC, so 10:01:30 GMT is 90, and 11:01:30 +0100 is the same moment.
  // 18446744073709551616 is 2^64, one more than a uint64_t holds.
  const std::vector<std::pair<std::optional<std::string>, uint64_t>> cases = {
      {"120", 120},
      {"0", 1},
      {"601", 600},
      {"99999", 600},
      {"+30", 30},
      {" 45 ", 45},
      {"-5", 60},
      {"abc", 60},
      {"", 60},
      {std::nullopt, 60},
      {"18446744073709551616", 60},
      {"12\x01", 60},
      {"Sun, 01 Mar 2026 10:01:30 GMT", 90},
      {"01 Mar 2026 10:01:30.4 GMT", 60},  // fractions are no part of the date form
      {"Sun, 01 Mar 2026 11:01:30 +0100", 90},
      {"Sun, 01 Mar 2026 09:00:00 GMT", 60},
      {"Sun, 01 Mar 2026 12:00:00 GMT", 600},
      // The obsolete forms: RFC 850 (two-digit year) and asctime (day padded with a space).
      {"Sunday, 01-Mar-26 10:01:30 GMT", 90},
      {"Sunday, 01-Mar-26 09:00:00 GMT", 60},
      {"Sunday, 01-Mar-77 10:01:30 GMT", 60},  // 2077 is over 50 years ahead: 1977
      {"Sunday, 01-Mar-26 10:01:30 +0100", 60},
      {"Sunday, 31-Feb-26 10:01:30 GMT", 60},
      {"Sun Mar  1 10:01:30 2026", 90},
      {"Sun Mar 01 10:03:00 2026", 180},
      {"Sun Mar  1 10:01:30 26", 60},
      {"Sun Mar  1 10:01 2026", 60},
  };
  for (const auto& [value, expect] : cases) EXPECT_EQ(pause(value), expect) << value.value_or("(none)");
  // The date 90.4 seconds ahead: fractions of the difference are dropped.
  vs::http::Headers h;
  // 10:01:31 less 10:00:00.6 is 90.4 seconds, expected as 90.
  h.add("Retry-After", "Sun, 01 Mar 2026 10:01:31 GMT");
  auto t = classify_jira_terminal(429, h, now.utc + 600ms);
  EXPECT_EQ(std::get<RateLimited>(t).pause_seconds, 90u);

  EXPECT_TRUE(std::holds_alternative<AuthRevoked>(classify_jira_terminal(401, {}, now.utc)));
  // Other refusals do not end a pass, 403 included.
  for (int other : {200, 400, 403, 500}) {
    EXPECT_FALSE(is_terminal(classify_jira_terminal(other, {}, now.utc))) << other;
  }
}

TEST(JiraTerminalRule, APauseOnlyMovesLater) {
  sync_engine::EventSink sink = [](const std::string&, const vs::json::Value&) {};
  auth::OAuthEndpoints oauth;
  // The rate-limit path works without a token store, hence the null pointer.
  TerminalEnv env{sink, nullptr, oauth};
  JiraConfig c;
  const auto far = std::chrono::steady_clock::now() + 100s;
  std::optional<std::chrono::steady_clock::time_point> until = far;
  // 30 seconds from now lies before the 100 already set, so the deadline stays.
  apply_jira_terminal_response(env, "w", c, RateLimited{30}, until, "");
  EXPECT_EQ(until, far);
  until.reset();
  apply_jira_terminal_response(env, "w", c, RateLimited{30}, until, "");
  ASSERT_TRUE(until);
  // The pause is 30 seconds; the bound of 25 leaves room for a slow run.
  EXPECT_GT(*until, std::chrono::steady_clock::now() + 25s);
  EXPECT_LT(*until, far);
}

}  // namespace
