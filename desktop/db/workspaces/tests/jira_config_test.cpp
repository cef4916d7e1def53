// Reading and writing the provider configuration: aliases, defaults, required keys,
// duplicates, unknown keys, secret slots, and the update_settings merge.
#include <gtest/gtest.h>

#include "desktop/db/workspaces/jira_config.hpp"
#include "desktop/db/workspaces/workspace_settings.hpp"

namespace db {
namespace {

namespace json = vs::json;

// The result is unwrapped without a check, so this is meant for literals known to be valid JSON;
// refused input goes through parse_jira_config instead.
json::Value parse(std::string_view text) { return json::parse(text).value(); }

// Every placeholder of a template replaced by its value; what is left shows what the
// template says around them.
std::string fill(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  // Names are replaced one after another, so a value that held a later placeholder would have that
  // one filled in as well. The values used here hold none.
  for (const auto& [name, value] : values) {
    // The search goes on behind the inserted value. Starting again at the same place would loop
    // forever if a value contained its own placeholder.
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size())) {
      text.replace(at, name.size(), value);
    }
  }
  return text;
}

// The JQL text is checked by its length alone, while the templates are filled so that the fixed
// text around the placeholders is compared, line breaks included. The standup text ends in a line
// break; the two worklog texts do not.
TEST(JiraConfigDefaults, TemplatesFillToTheirTexts) {
  EXPECT_EQ(default_jql().size(), 93u);
  EXPECT_EQ(fill(default_standup_template(), {{"{external_key}", "VORN-1"}, {"{title}", "Fix"}, {"{logs}", "- 1h"}}),
            "**[VORN-1] Fix**\n- 1h\n");
  const std::vector<std::pair<std::string, std::string>> log = {{"{ticket_key}", "ENG-7"},
                                                                {"{ticket_title}", "Fix"},
                                                                {"{started_at_local}", "2026-03-04 05:06"},
                                                                {"{duration_human}", "1h 30m"},
                                                                {"{comment}", "done"}};
  EXPECT_EQ(fill(default_linear_worklog_comment_template(), log),
            "Work log for ENG-7 - Fix\nStarted: 2026-03-04 05:06\nDuration: 1h 30m\nComment: done");
  // The same values give a different first line here: this template puts a dash from outside ASCII
  // between key and title, where the Linear one has a plain hyphen.
  EXPECT_EQ(fill(default_github_worklog_comment_template(), log),
            "Work log for ENG-7 \u2014 Fix\nStarted: 2026-03-04 05:06\nDuration: 1h 30m\nComment: done");
}

TEST(JiraConfigDefaults, WrittenDefaultListsEveryKeyInOrder) {
  // The expected order is not alphabetical (domain comes before api_token), so the test relies on
  // json::Value keeping keys in the order they were added. linear and github are absent because
  // they are unset in the defaults.
  const json::Value v = jira_config_to_json(JiraConfigJson::defaults());
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> expected = {"domain",
                                             "jira_cloud_id",
                                             "email",
                                             "client_id",
                                             "api_token",
                                             "access_token",
                                             "refresh_token",
                                             "sync_worklogs",
                                             "standup_template",
                                             "linear_worklog_comment_sync",
                                             "linear_worklog_comment_template",
                                             "github_worklog_comment_sync",
                                             "github_worklog_comment_template",
                                             "jql_query",
                                             "mapped_fields",};
  EXPECT_EQ(keys, expected);
  // The bound covers domain to refresh_token, the leading texts that default to empty. Reordering
  // the expected list means adjusting it.
  for (size_t i = 0; i < 7; ++i) EXPECT_EQ(v[expected[i]], "") << expected[i];
  EXPECT_EQ(v["mapped_fields"], json::Value::array());
  EXPECT_EQ(v["jql_query"], default_jql());
  // Compact: no white space outside strings.
  const std::string text = write_jira_config(JiraConfigJson::defaults());
  // Parsing and dumping again yields the compact form in the same key order, so added white space
  // would make the two texts differ.
  EXPECT_EQ(text, json::dump(parse(text)));
  EXPECT_EQ(text.rfind("{\"domain\":\"\",\"jira_cloud_id\":\"\"", 0), 0u);
}

TEST(ReadJiraConfig, MinimalObjectReadsAsDefaultsAndRoundTrips) {
  // api_token is required, yet its value may be empty: what counts is that the key is there.
  auto c = parse_jira_config(R"({"domain":"acme.atlassian.net","email":"a@b.c","api_token":""})");
  ASSERT_TRUE(c) << c.error().message;
  // Starting from the defaults and setting just the two given texts checks, in one comparison,
  // that the keys left out took their default values.
  JiraConfigJson expected = JiraConfigJson::defaults();
  expected.domain = "acme.atlassian.net";
  expected.email = "a@b.c";
  EXPECT_EQ(*c, expected);
  const json::Value written = jira_config_to_json(*c);
  // Fifteen is the number of keys in the written default. An unset linear or github is left out
  // rather than written as null, otherwise the size would be 17.
  EXPECT_EQ(written.size(), 15u);
  EXPECT_FALSE(written.contains("linear"));
  EXPECT_FALSE(written.contains("github"));
  EXPECT_EQ(parse_jira_config(write_jira_config(*c)).value(), *c);
}

// At the top level and in mapped fields the snake_case name is the primary one and camelCase the
// alias. Inside linear it is the other way round: access_token is the alias and accessToken is
// what gets written.
TEST(ReadJiraConfig, AliasesAreReadAndWrittenUnderPrimaryNames) {
  auto c = parse_jira_config(R"({
    "domain":"d","email":"e","apiToken":"t",
    "jiraCloudId":"cloud","clientId":"cid","accessToken":"at","refreshToken":"rt",
    "syncWorklogs":true,"standupTemplate":"S","linearWorklogCommentSync":true,
    "linearWorklogCommentTemplate":"L","githubWorklogCommentSync":true,"githubWorklogCommentTemplate":"G",
    "jql_query":"project = X",
    "mappedFields":[{"jiraId":"customfield_1","label":"Points","jiraName":"Story Points","color":"#aabbcc","displayMode":"header"}],
    "linear":{"access_token":"lin","oauthViaStore":true},
    "github":{"oauthViaStore":true,"owner":"o","repo":"r"}})");
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->api_token, "t");
  EXPECT_EQ(c->jira_cloud_id, "cloud");
  EXPECT_EQ(c->client_id, "cid");
  EXPECT_EQ(c->access_token, "at");
  EXPECT_EQ(c->refresh_token, "rt");
  EXPECT_TRUE(c->sync_worklogs && c->linear_worklog_comment_sync && c->github_worklog_comment_sync);
  EXPECT_EQ(c->standup_template, "S");
  EXPECT_EQ(c->linear_worklog_comment_template, "L");
  EXPECT_EQ(c->github_worklog_comment_template, "G");
  EXPECT_EQ(c->jql_query, "project = X");
  ASSERT_EQ(c->mapped_fields.size(), 1u);
  EXPECT_EQ(c->mapped_fields[0], (MappedField{"customfield_1", "Points", "Story Points", "#aabbcc", "header"}));
  EXPECT_EQ(c->linear, (LinearNestedConfig{"lin", true}));
  EXPECT_EQ(c->github, (GithubNestedConfig{true, "o", "r"}));

  const std::string text = write_jira_config(*c);
  // The top-level access_token is rightly in the text with the value "at". The last pattern
  // therefore includes the value "lin", so that it can match the nested key alone.
  for (std::string_view alias : {"apiToken", "jiraCloudId", "mappedFields", "jiraId", "displayMode", "access_token\":\"lin"}) {
    EXPECT_EQ(text.find(alias), std::string::npos) << alias;
  }
  EXPECT_NE(text.find(R"("linear":{"accessToken":"lin","oauthViaStore":true})"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("github":{"oauthViaStore":true,"owner":"o","repo":"r"})"), std::string::npos) << text;
}

TEST(ReadJiraConfig, RefusalsCarryTheReadersMessages) {
  struct Case {
    std::string_view text;
    std::string_view error;
  };
  // {} lacks three required keys and is refused for domain, the first of them. A field given under
  // both its names counts as a duplicate even when the values are equal, and the message uses the
  // primary name whichever came last: apiToken followed by api_token reports `api_token`, while
  // inside linear the report says `accessToken`.
  const Case cases[] = {
      {R"({})", "missing field `domain`"},
      {R"({"email":"e","api_token":""})", "missing field `domain`"},
      {R"({"domain":"d","api_token":""})", "missing field `email`"},
      {R"({"domain":"d","email":"e"})", "missing field `api_token`"},
      {R"({"domain":"d","email":"e","api_token":"","access_token":"","accessToken":""})",
       "duplicate field `access_token`"},
      {R"({"domain":"d","email":"e","apiToken":"","api_token":""})", "duplicate field `api_token`"},
      {R"({"domain":"d","email":"e","api_token":"","mapped_fields":[{"jira_id":"x"}]})", "missing field `label`"},
      {R"({"domain":"d","email":"e","api_token":"","mapped_fields":[{"label":"x"}]})", "missing field `jira_id`"},
      {R"({"domain":"d","email":"e","api_token":"","mapped_fields":[{"jira_id":"x","jiraId":"y","label":"l"}]})",
       "duplicate field `jira_id`"},
      {R"({"domain":"d","email":"e","api_token":"","linear":{"accessToken":"","access_token":""}})",
       "duplicate field `accessToken`"},
      {R"([])", "invalid type: expected struct JiraConfigJson, found an array"},
      {R"("x")", "invalid type: expected struct JiraConfigJson, found a string"},
      {R"({"domain":"d","email":"e","api_token":"","linear":[]})",
       "invalid type: expected struct LinearNestedConfig, found an array"},
      {R"({"domain":"d","email":"e","api_token":"","github":"x"})",
       "invalid type: expected struct GithubNestedConfig, found a string"},
      {R"({"domain":"d","email":"e","api_token":"","mapped_fields":[1]})",
       "invalid type: expected struct MappedField, found an integer"},
  };
  for (const Case& c : cases) {
    auto r = parse_jira_config(c.text);
    // This must stop the test rather than just record a failure, because the next line reads the
    // error of a result that has to be a refusal.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().message, c.error) << c.text;
  }
}

// Nothing is converted: the text "true" and the number 1 are not booleans, and null does not stand
// for a default. The nested objects linear and github may be null themselves, but a null member
// such as owner is refused.
TEST(ReadJiraConfig, WrongTypesIncludingNullAreRefused) {
  const std::string_view cases[] = {
      R"({"domain":null,"email":"e","api_token":""})",
      R"({"domain":"d","email":"e","api_token":"","sync_worklogs":null})",
      R"({"domain":"d","email":"e","api_token":"","sync_worklogs":"true"})",
      R"({"domain":"d","email":"e","api_token":"","mapped_fields":null})",
      R"({"domain":"d","email":"e","api_token":"","jql_query":5})",
      R"({"domain":"d","email":"e","api_token":"","linear":{"oauthViaStore":1}})",
      R"({"domain":"d","email":"e","api_token":"","github":{"owner":null}})",
  };
  for (std::string_view text : cases) {
    auto r = parse_jira_config(text);
    ASSERT_FALSE(r) << text;
    // Just this one word is required, so the wording for each type stays open here; the exact
    // texts are compared in the test above.
    EXPECT_NE(r.error().message.find("expected"), std::string::npos) << r.error().message;
  }
}

TEST(ReadJiraConfig, UnknownKeysSkippedAndEmptyTextsKept) {
  // jqlQuery follows the pattern of the other aliases but is not one, so its value is skipped like
  // that of an unknown key and the default query stays.
  auto c = parse_jira_config(
      R"({"domain":"d","email":"e","api_token":"","jqlQuery":"ignored","linear_access_token":"old","x":{"deep":[1,2]}})");
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->jql_query, default_jql());
  // Unknown keys do not survive a read and write through the struct. merge_config_objects works on
  // the JSON itself and does keep them.
  const std::string text = write_jira_config(*c);
  EXPECT_EQ(text.find("linear_access_token"), std::string::npos);
  EXPECT_EQ(text.find("jqlQuery"), std::string::npos);

  // An empty text differs from a missing key: the default applies when the key is absent, not when
  // its value is empty.
  auto empty = parse_jira_config(R"({"domain":"d","email":"e","api_token":"","jql_query":"","standup_template":""})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->jql_query, "");
  EXPECT_EQ(empty->standup_template, "");
}

TEST(ReadJiraConfig, NestedObjectsEmptyAndNull) {
  // An empty object still counts as present and yields a nested config with empty texts and false
  // flags.
  auto empty = parse_jira_config(R"({"domain":"d","email":"e","api_token":"","linear":{},"github":{}})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->linear, (LinearNestedConfig{"", false}));
  EXPECT_EQ(empty->github, (GithubNestedConfig{false, "", ""}));
  // Null reads like an absent key and leaves the optional unset, unlike {} above.
  auto null = parse_jira_config(R"({"domain":"d","email":"e","api_token":"","linear":null,"github":null})");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->linear);
  EXPECT_FALSE(null->github);
}

TEST(TakeConfigSecrets, EmptiesEverySlotAndMarksALinearKeyAsStored) {
  auto c = parse_jira_config(
      R"({"domain":"d","email":"e","api_token":"jira-api","access_token":"at","refresh_token":"rt","linear":{"accessToken":"lin_key"}})")
               .value();
  // The config is changed in place: the secrets move into the returned struct and their slots are
  // emptied, so c can be written afterwards without them.
  const ConfigSecrets s = take_config_secrets(c);
  EXPECT_EQ(s.api_token, "jira-api");
  EXPECT_EQ(s.access_token, "at");
  EXPECT_EQ(s.refresh_token, "rt");
  EXPECT_EQ(s.linear_access_token, "lin_key");
  EXPECT_TRUE(c.api_token.empty() && c.access_token.empty() && c.refresh_token.empty());
  // The input did not set oauthViaStore, so the true comes from taking a non-empty key.
  EXPECT_EQ(c.linear, (LinearNestedConfig{"", true}));

  // With an empty Linear key there is nothing to take, any() is false and the flag keeps its
  // value.
  auto plain = JiraConfigJson::defaults();
  plain.linear = LinearNestedConfig{"", false};
  EXPECT_FALSE(take_config_secrets(plain).any());
  EXPECT_FALSE(plain.linear->oauth_via_store);
}

TEST(MergeConfigObjects, ShallowReplaceDropsOtherNamesKeepsUnknownKeysAndSorts) {
  // access_token in the update removes accessToken, and mapped_fields removes mappedFields, so a
  // field never ends up under two names. api_token_in_store goes too, though the update does not
  // mention it, while zeta and linear_access_token stay.
  const json::Value base = parse(
      R"({"zeta":1,"accessToken":"","linear_access_token":"","github":{"owner":"o","repo":"r","oauthViaStore":true},"mappedFields":[],"api_token_in_store":true})");
  const json::Value update = parse(R"({"domain":"d","access_token":"","mapped_fields":[{"a":1}]})");
  // The merge does not validate: {"a":1} is no valid mapped field and passes unchanged. Sorting
  // covers the top level only, as github keeps owner, repo, oauthViaStore in the order of the
  // base.
  const json::Value merged = merge_config_objects(base, update);
  EXPECT_EQ(json::dump(merged),
            R"({"access_token":"","domain":"d","github":{"owner":"o","repo":"r","oauthViaStore":true},)"
            R"("linear_access_token":"","mapped_fields":[{"a":1}],"zeta":1})");

  const json::Value replaced = merge_config_objects(base, parse(R"({"github":{"oauthViaStore":false,"owner":"x","repo":"y"}})"));
  EXPECT_EQ(replaced["github"], parse(R"({"oauthViaStore":false,"owner":"x","repo":"y"})"));
  // A base that is not an object is treated as an empty one instead of failing.
  EXPECT_EQ(merge_config_objects(json::Value("not an object"), update), merge_config_objects(json::Value::object(), update));
}

}  // namespace
}  // namespace db
