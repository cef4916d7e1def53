#include <gtest/gtest.h>

#include <set>

#include "mcp/catalogue.hpp"

namespace mcp {
namespace {

TEST(Catalogue, FifteenToolsInOrderWithTheirRequiredArguments) {
  Json tools = tools_definitions();
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"list_workspaces", {}},
      {"get_active_workspace", {}},
      {"list_tickets", {}},
      {"search_tickets", {"query"}},
      {"get_ticket", {}},
      {"list_today_board", {}},
      {"list_ticket_comments", {"ticket_id"}},
      {"list_work_logs", {}},
      {"add_work_log", {"ticket_id", "time_spent_seconds"}},
      {"add_comment", {"ticket_id", "comment_text"}},
      {"update_ticket_status", {"ticket_id", "status"}},
      {"update_ticket_track", {"ticket_id"}},
      {"search_brimel", {"query"}},
      {"get_brimel_note", {"id"}},
      {"upsert_brimel_note", {"title", "content"}},
  };
  ASSERT_EQ(tools.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Json& t = tools[i];
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(t["name"], expected[i].first);
    EXPECT_TRUE(t["description"].is_string());
    const Json& schema = t["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    EXPECT_TRUE(schema["properties"].is_object());
    if (expected[i].second.empty()) {
      EXPECT_FALSE(schema.contains("required"));
    } else {
      EXPECT_EQ(schema["required"], Json(expected[i].second));
      for (const auto& r : expected[i].second) EXPECT_TRUE(schema["properties"].contains(r)) << r;
    }
    // Properties carry a type and a description only (no enum, default or bounds).
    for (const auto& [name, prop] : schema["properties"].items()) {
      std::set<std::string> keys;
      for (const auto& [k, v] : prop.items()) keys.insert(k);
      keys.erase("additionalProperties");
      EXPECT_EQ(keys, (std::set<std::string>{"description", "type"})) << name;
    }
  }
  EXPECT_EQ(tools[0]["inputSchema"]["properties"], Json::object());
  EXPECT_EQ(tools[11]["inputSchema"]["properties"]["track"]["type"], Json::array({"string", "null"}));
  EXPECT_EQ(tools[14]["inputSchema"]["properties"]["metas"]["additionalProperties"], Json({{"type", "string"}}));
  EXPECT_EQ(tools[14]["inputSchema"]["properties"]["metas"]["description"],
            "Optional key/value metadata map (e.g. {\"ticket\": \"SOR-123\"}).");
}

TEST(Catalogue, WrittenWithSortedKeysAndSameOnEveryCall) {
  std::string first = tools_definitions().dump();
  EXPECT_EQ(first, tools_definitions().dump());
  EXPECT_TRUE(first.starts_with(R"([{"description":"List all active issue-tracking workspaces in Vorn Sorvel.","inputSchema":{"properties":{},"type":"object"},"name":"list_workspaces"})"))
      << first.substr(0, 200);
}

}  // namespace
}  // namespace mcp
