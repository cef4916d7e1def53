/*
 * Holds the published tool list against a table of names and required arguments, against its
 * serialized text, and against how calls behave. The first two tests read only
 * tools_definitions(). The third opens a test database through McpDb, calls each listed tool with
 * incomplete or wrongly typed arguments, and compares the error text with what the schema says. A
 * change to a tool's schema, its argument decoding or its place in the list therefore has to be
 * made on both sides at once.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <set>

#include "mcp/catalogue.hpp"
#include "mcp/tests/fixture.hpp"

namespace mcp {
namespace {

TEST(Catalogue, FifteenToolsInOrderWithTheirRequiredArguments) {
  Json tools = tools_definitions();
  // Position counts: row i is compared with tools[i], so a new tool needs its row at the same
  // place, and the fixed indexes 0, 11 and 14 at the end of the test may have to move.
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
  // Stops the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(tools.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const Json& t = tools[i];
    SCOPED_TRACE(expected[i].first);
    EXPECT_EQ(t["name"], expected[i].first);
    EXPECT_TRUE(t["description"].is_string());
    const Json& schema = t["inputSchema"];
    EXPECT_EQ(schema["type"], "object");
    EXPECT_TRUE(schema["properties"].is_object());
    // A tool with nothing required must leave the key out; an empty array fails here.
    if (expected[i].second.empty()) {
      EXPECT_FALSE(schema.contains("required"));
    } else {
      // The vector turns into a JSON array, so the order of the required names is compared too.
      EXPECT_EQ(schema["required"], Json(expected[i].second));
      for (const auto& r : expected[i].second) EXPECT_TRUE(schema["properties"].contains(r)) << r;
    }
    // Properties carry a type and a description only (no enum, default or bounds).
    for (const auto& [name, prop] : schema["properties"].items()) {
      std::set<std::string> keys;
      for (const auto& [k, v] : prop.items()) keys.insert(k);
      // Dropped before the comparison, so it is tolerated on any property: {additionalProperties,
      // description, type} becomes {description, type}. Its value is checked once, for metas,
      // below.
      keys.erase("additionalProperties");
      EXPECT_EQ(keys, (std::set<std::string>{"description", "type"})) << name;
    }
  }
  EXPECT_EQ(tools[0]["inputSchema"]["properties"], Json::object());
  // A nullable argument publishes its type as an array of two names instead of one string.
  EXPECT_EQ(tools[11]["inputSchema"]["properties"]["track"]["type"], Json::array({"string", "null"}));
  EXPECT_EQ(tools[14]["inputSchema"]["properties"]["metas"]["additionalProperties"], Json({{"type", "string"}}));
  EXPECT_EQ(tools[14]["inputSchema"]["properties"]["metas"]["description"],
            "Optional key/value metadata map (e.g. {\"ticket\": \"SOR-123\"}).");
}

TEST(Catalogue, WrittenWithSortedKeysAndSameOnEveryCall) {
  std::string first = tools_definitions().dump();
  EXPECT_EQ(first, tools_definitions().dump());
  // The prefix shows the order at two levels: description, inputSchema, name outside, and
  // properties, type inside.
  EXPECT_TRUE(first.starts_with(R"([{"description":"List all active issue-tracking workspaces in Vorn Sorvel.","inputSchema":{"properties":{},"type":"object"},"name":"list_workspaces"})"))
      << first.substr(0, 200);
}


// What the catalogue publishes is what "tools/call" dispatches and decodes: every listed
// name runs, a call without arguments misses exactly the first required argument, each
// property is read with the published type, and the positional form has one element per
// property.
TEST(Catalogue, AgreesWithDispatchAndArgumentChecks) {
  testing::McpDb db;
  db.add_workspace("w1");
  // Success becomes the empty text, so a tool that runs passes the "does not start with" checks
  // below.
  auto error_of = [&](const std::string& tool, const Json& args) -> std::string {
    auto r = db.call(tool, args);
    return r ? std::string() : r.error().message;
  };
  const std::set<std::string> lenient = {"list_today_board"};
  const std::set<std::string> ignored = {"list_workspaces", "get_active_workspace"};
  for (const Json& tool : tools_definitions()) {
    const std::string name = tool["name"];
    SCOPED_TRACE(name);
    const Json& schema = tool["inputSchema"];
    const Json& props = schema["properties"];
    // Tools in either set are excused from the type and length checks, and must not publish
    // required arguments.
    const bool checks_args = !lenient.contains(name) && !ignored.contains(name);

    const std::string bare = error_of(name, Json::object());
    EXPECT_FALSE(bare.starts_with("Unknown tool name")) << bare;
    if (schema.contains("required")) {
      ASSERT_TRUE(checks_args);
      EXPECT_EQ(bare, fmt::format("missing field `{}`", schema["required"][0].get<std::string>()));
      // Given all but the last required one, the last is the one missing.
      Json partial = Json::object();
      // For add_work_log, partial becomes {"ticket_id": "x"} and the error must name
      // time_spent_seconds. With a single required argument the loop does not run and the empty
      // call is repeated.
      const Json& required = schema["required"];
      for (size_t i = 0; i + 1 < required.size(); ++i) {
        const std::string key = required[i];
        // The filler has the published type, so that a type error cannot take the place of the
        // missing-field error.
        partial[key] = props[key]["type"] == "integer" ? Json(1) : Json("x");
      }
      EXPECT_EQ(error_of(name, partial), fmt::format("missing field `{}`", required.back().get<std::string>()));
    } else {
      EXPECT_FALSE(bare.starts_with("missing field")) << bare;
    }
    EXPECT_EQ(error_of(name, Json{{"not_an_argument", true}}), bare) << "unknown keys are ignored";

    for (const auto& [key, prop] : props.items()) {
      SCOPED_TRACE(key);
      // No property is published as boolean, so true is wrong for each of them. The type error
      // must come even while required arguments are absent, as with metas alone for
      // upsert_brimel_note.
      const std::string got = error_of(name, Json{{key, true}});
      if (!checks_args) {
        EXPECT_FALSE(got.starts_with("invalid type")) << got;
        continue;
      }
      const Json& type = prop["type"];
      // The array type equals neither name, so a nullable string also expects "a string".
      const std::string expected = type == "integer" ? "i64" : type == "object" ? "a map" : "a string";
      EXPECT_EQ(got, "invalid type: boolean `true`, expected " + expected);
      if (type.is_array()) {
        EXPECT_EQ(type, Json::array({"string", "null"}));
        EXPECT_FALSE(error_of(name, Json{{key, nullptr}}).starts_with("invalid type")) << "null is accepted";
      }
    }
    if (checks_args) {
      const std::string empty = error_of(name, Json::array());
      EXPECT_TRUE(empty.starts_with("invalid length 0, expected struct ")) << empty;
      // The count covers optional properties as well as required ones, with the singular "element"
      // for exactly one.
      EXPECT_TRUE(empty.ends_with(fmt::format(" with {} element{}", props.size(), props.size() == 1 ? "" : "s")))
          << empty;
    }
  }
  // The trailing space is kept in the message: names are matched exactly, without trimming.
  EXPECT_EQ(error_of("list_tickets ", Json::object()), "Unknown tool name: list_tickets ");
}

}  // namespace
}  // namespace mcp
