/*
 * Feeds a table of raw config texts to linear_worklog_comment_settings and checks the pair it
 * returns, an on/off switch and a comment template, which falls back to off and the default
 * template when the text is absent, blank, unparsable or not an object.
 */
#include <gtest/gtest.h>

#include "desktop/linear_sync.hpp"

namespace {

TEST(LinearPieces, WorklogCommentSettings) {
  using linear_sync::linear_worklog_comment_settings;
  const std::string def(linear_sync::kDefaultWorklogTemplate);
  EXPECT_EQ(def.size(), 116u);
  struct Case {
    std::optional<std::string> config;
    bool on;
    std::string tmpl;
  };
  // A value of the wrong type is passed over, not read as false: with "true" as a string the
  // camelCase key still decides. Templates are trimmed and a blank one gives way to the other
  // spelling.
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
    // Names the failing config in the output, since the cases share one expectation.
    SCOPED_TRACE(c.config.value_or("<none>"));
    EXPECT_EQ(linear_worklog_comment_settings(c.config), std::pair(c.on, c.tmpl));
  }
}

}  // namespace
