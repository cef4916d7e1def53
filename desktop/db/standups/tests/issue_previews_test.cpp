// The rules the three issue previews share, and the Linear node's mapping.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "desktop/db/standups/issue_previews.hpp"

namespace {

using db::standups::JiraStandupIssueDetailComment;
using Comments = std::vector<JiraStandupIssueDetailComment>;

// A missing limit becomes 8, and a given one is clamped to the range 1 to 50, so 0 and -5 both
// give 1 while 51 and 500 both give 50.
TEST(StandupPreviewRules, CommentLimitClamps) {
  struct Case {
    std::optional<int64_t> given;
    int64_t limit;
  };
  const Case cases[] = {{std::nullopt, 8}, {0, 1}, {-5, 1}, {1, 1}, {12, 12}, {50, 50}, {51, 50}, {500, 50}};
  for (const auto& c : cases) {
    // The -999 only labels the missing value in a failure message. It is never passed to the
    // function under test.
    EXPECT_EQ(db::standups::standup_comment_limit(c.given), c.limit) << c.given.value_or(-999);
  }
}

// Comment i is written on day i of June, so n must stay at 30 or below for the dates to be real.
// The day is padded to two digits, which makes text order and time order agree: 05 sorts before
// 12.
Comments numbered(int n) {
  Comments out;
  for (int i = 1; i <= n; ++i) {
    char created[32];
    std::snprintf(created, sizeof created, "2025-06-%02dT10:00:00Z", i);
    out.push_back({"a" + std::to_string(i), "c" + std::to_string(i), created});
  }
  return out;
}

// Choosing and ordering are separate effects: the limit keeps the newest comments, and what is
// kept comes back oldest first.
TEST(StandupPreviewRules, TheNewestCommentsOldestFirstStableOnTies) {
  // Twelve in reverse order with the limit 8: comments 5 to 12.
  auto twelve = numbered(12);
  // Newest first on input means that neither taking the first eight nor keeping the given order
  // could produce c5 to c12.
  std::reverse(twelve.begin(), twelve.end());
  auto chosen = db::standups::choose_standup_comments(twelve, 8);
  ASSERT_EQ(chosen.size(), 8u);
  EXPECT_EQ(chosen.front().body, "c5");
  EXPECT_EQ(chosen.back().body, "c12");

  // Equal times keep the answer's order; an empty time sorts first and is dropped first.
  Comments tied{{"x", "first", "2025-01-01T00:00:00Z"},
                {"x", "undated", ""},
                {"x", "second", "2025-01-01T00:00:00Z"},
                {"x", "later", "2025-01-02T00:00:00Z"}};
  // The limit is above the four comments here, so nothing is dropped and only the order is tested.
  auto all = db::standups::choose_standup_comments(tied, 8);
  std::vector<std::string> bodies;
  for (const auto& c : all) bodies.push_back(c.body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"undated", "first", "second", "later"}));
  // With room for three of the four, the undated comment goes and "first" moves to the front.
  auto three = db::standups::choose_standup_comments(tied, 3);
  EXPECT_EQ(three.front().body, "first");
  EXPECT_TRUE(db::standups::choose_standup_comments({}, 8).empty());
}

// The whole text is compared, so a key that is left out, renamed or moved fails the test. Empty
// values must stay as empty strings rather than become null.
TEST(StandupPreviewRules, ReplyShapeHasEveryKeyInOrder) {
  db::standups::JiraStandupIssueDetail d{"", {{"", "b", ""}}};
  EXPECT_EQ(vs::json::dump(db::standups::to_json(d)),
            R"({"description":"","comments":[{"author":"","body":"b","created":""}]})");
}

// The nodes cover the ways a field can be absent. A missing or null user gives "Unknown", but a
// user with an empty name keeps the empty name. A null body becomes empty text, and texts are
// trimmed.
TEST(LinearStandupPreview, NodeMapping) {
  auto node = vs::json::parse(R"({
    "description": "\n\n  Ship it  \n",
    "comments": {"nodes": [
      {"id": "1", "body": "  late  ", "createdAt": "2025-06-03T00:00:00.000Z", "user": {"name": "Ana"}},
      {"id": "2", "body": null, "createdAt": "2025-06-01T00:00:00.000Z", "user": null},
      {"id": "3", "body": "empty name", "createdAt": "2025-06-02T00:00:00.000Z", "user": {"name": ""}},
      {"id": "4", "body": "no user", "createdAt": 17}
    ]}
  })");
  ASSERT_TRUE(node.has_value());
  auto d = db::commands::linear_issue_node_to_standup_preview(*node, 8);
  EXPECT_EQ(d.description, "Ship it");
  // Comment 4 comes first because its createdAt is a number, which maps to an empty time, and
  // empty sorts before every date. The others follow by day: the 1st, the 2nd and the 3rd.
  EXPECT_EQ(d.comments, (Comments{{"Unknown", "no user", ""},
                                  {"Unknown", "", "2025-06-01T00:00:00.000Z"},
                                  {"", "empty name", "2025-06-02T00:00:00.000Z"},
                                  {"Ana", "late", "2025-06-03T00:00:00.000Z"}}));

  // A null description and a missing comments key both give empty results rather than an error.
  auto bare = vs::json::parse(R"({"description": null})");
  auto empty = db::commands::linear_issue_node_to_standup_preview(*bare, 8);
  EXPECT_EQ(empty.description, "");
  EXPECT_TRUE(empty.comments.empty());

  // Fifty comments with the limit 8: the 8 greatest createdAt texts, oldest of them first.
  vs::json::Value many = {{"comments", {{"nodes", vs::json::Value::array()}}}};
  // Filled from 50 down to 1 with the number as the minute, so the input is newest first. The
  // eight newest are 43 to 50, since 50 - 8 + 1 = 43.
  for (int i = 50; i >= 1; --i) {
    char created[32];
    std::snprintf(created, sizeof created, "2025-01-01T00:%02d:00Z", i);
    many["comments"]["nodes"].push_back({{"body", std::to_string(i)}, {"createdAt", created}, {"user", {{"name", "u"}}}});
  }
  auto newest = db::commands::linear_issue_node_to_standup_preview(many, 8);
  ASSERT_EQ(newest.comments.size(), 8u);
  EXPECT_EQ(newest.comments.front().body, "43");
  EXPECT_EQ(newest.comments.back().body, "50");
}

// The expected addresses show three steps: trailing slashes are removed from the base, blanks
// around the key are trimmed, and the rest of the key is percent-encoded.
TEST(JiraStandupPreview, TheKeyIsOnePathSegment) {
  struct Case {
    const char* base;
    const char* key;
    const char* url;
  };
  // In the second case '/', '?' and '#' become %2F, %3F and %23, so they cannot start a new
  // segment, a query or a fragment. Dots are encoded when the key is just "..", and Ä becomes its
  // two UTF-8 bytes, %C3%84.
  const Case cases[] = {
      {"https://api.example/ex/jira/abc/", " ABC-12 ", "https://api.example/ex/jira/abc/rest/api/3/issue/ABC-12?fields=description,comment"},
      {"https://site.example//", "A/B?x=1#f", "https://site.example/rest/api/3/issue/A%2FB%3Fx%3D1%23f?fields=description,comment"},
      {"https://site.example", "..", "https://site.example/rest/api/3/issue/%2E%2E?fields=description,comment"},
      {"https://site.example", "ÄB 1", "https://site.example/rest/api/3/issue/%C3%84B%201?fields=description,comment"},
  };
  for (const auto& c : cases) EXPECT_EQ(db::standups::jira_standup_issue_url(c.base, c.key), c.url) << c.key;
}

// The body converter is passed in, so the mapping can be tested without real document conversion.
// The marker "<adf>" shows where the converter received an object instead of text.
TEST(JiraStandupPreview, AnswerMapping) {
  // Stands in for the ADF converter: a text value as it is, anything else marked.
  auto plain = [](const vs::json::Value& v) { return v.is_string() ? v.get<std::string>() : std::string("<adf>"); };
  auto answer = vs::json::parse(R"({"fields": {
    "description": {"type": "doc"},
    "comment": {"comments": [
      {"author": {"displayName": "Ana"}, "body": "b", "created": "2025-06-02T10:00:00.000+0000"},
      {"author": {}, "created": "2025-06-01T10:00:00.000+0000"},
      {"author": {"displayName": ""}, "body": {"type": "doc"}}
    ]}
  }})");
  ASSERT_TRUE(answer.has_value());
  auto d = db::standups::jira_issue_to_standup_preview(*answer, 8, plain);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->description, "<adf>");
  // The comment without a created time sorts first. An author object without a displayName gives
  // "Unknown" while an empty displayName is kept, and a missing body gives empty text, not the
  // converter's marker.
  EXPECT_EQ(d->comments, (Comments{{"", "<adf>", ""},
                                   {"Unknown", "", "2025-06-01T10:00:00.000+0000"},
                                   {"Ana", "b", "2025-06-02T10:00:00.000+0000"}}));

  // An empty fields object is a valid answer with nothing in it, unlike the missing fields checked
  // below.
  auto bare = db::standups::jira_issue_to_standup_preview(*vs::json::parse(R"({"fields": {}})"), 8, plain);
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->description, "");
  EXPECT_TRUE(bare->comments.empty());

  // No fields key, a null one and a top-level array all have to end in the same error.
  for (const char* text : {R"({})", R"({"fields": null})", R"([])"}) {
    auto missing = db::standups::jira_issue_to_standup_preview(*vs::json::parse(text), 8, plain);
    ASSERT_FALSE(missing.has_value()) << text;
    EXPECT_EQ(missing.error().message, "Jira issue response missing fields.");
  }
}

}  // namespace
