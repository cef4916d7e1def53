/*
 * Checks how decode_args turns a JSON value into typed fields under a RecordSpec, and the exact
 * error text when it cannot. Arguments may come as an object keyed by field name or as an array in
 * the order of the spec. Decoded values are then read by the index of the field in that spec, so
 * the field order in the specs below is part of what the tests rely on.
 */
#include <gtest/gtest.h>

#include "mcp/args.hpp"
#include "platform/json/json.hpp"

namespace mcp {
namespace {

const RecordSpec kList{"ListTicketsArgs",
                       {{"workspace_id", FieldKind::Text, false},
                        {"status", FieldKind::Text, false},
                        {"limit", FieldKind::Integer, false}}};
const RecordSpec kSearch{"SearchTicketsArgs",
                         {{"query", FieldKind::Text, true},
                          {"workspace_id", FieldKind::Text, false},
                          {"limit", FieldKind::Integer, false}}};
// Its single field brings out the singular "1 element" in the length error.
const RecordSpec kOne{"GetBrimelNoteArgs", {{"id", FieldKind::Text, true}}};
const RecordSpec kMap{"M", {{"metas", FieldKind::TextMap, false}}};

// Dereferences the parse result unchecked, so callers must pass valid JSON.
Json j(const char* text) { return Json(*vs::json::parse(text)); }

TEST(Args, ErrorTexts) {
  struct Case {
    const RecordSpec* spec;
    const char* args;
    const char* error;
  };
  // 9223372036854775808 is 2^63, one past the largest i64, so it is an invalid value and not an
  // invalid type. An array must have one element per field, optional ones included: one element
  // for three fields is too short, and four get a different message. A null in the required query
  // is a type error, not a missing field.
  const std::vector<Case> cases = {
      {&kList, "null", "invalid type: null, expected struct ListTicketsArgs"},
      {&kList, "5", "invalid type: integer `5`, expected struct ListTicketsArgs"},
      {&kList, "\"x\"", "invalid type: string \"x\", expected struct ListTicketsArgs"},
      {&kList, R"({"limit":"5"})", "invalid type: string \"5\", expected i64"},
      {&kList, R"({"limit":2.5})", "invalid type: floating point `2.5`, expected i64"},
      {&kList, R"({"limit":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
      {&kList, R"({"workspace_id":true})", "invalid type: boolean `true`, expected a string"},
      {&kList, R"({"workspace_id":[]})", "invalid type: sequence, expected a string"},
      {&kList, R"({"workspace_id":{}})", "invalid type: map, expected a string"},
      // Members are examined in ascending key order: "limit" sorts before "workspace_id".
      {&kList, R"({"workspace_id":5,"limit":"x"})", "invalid type: string \"x\", expected i64"},
      {&kSearch, R"({"limit":3})", "missing field `query`"},
      {&kSearch, R"({"query":null})", "invalid type: null, expected a string"},
      {&kList, R"(["w"])", "invalid length 1, expected struct ListTicketsArgs with 3 elements"},
      {&kOne, "[]", "invalid length 0, expected struct GetBrimelNoteArgs with 1 element"},
      {&kList, R"(["w", null, 1, 2])", "invalid length 4, expected fewer elements in array"},
      {&kMap, R"({"metas":{"a":1}})", "invalid type: integer `1`, expected a string"},
      {&kMap, R"({"metas":"x"})", "invalid type: string \"x\", expected a map"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    const Json args = j(c.args);
    auto r = decode_args(args, *c.spec);
    // Stops the test if decoding succeeded, since there would be no error to read on the next
    // line.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
  }
}

TEST(Args, AcceptedForms) {
  // An unknown key is ignored, null in an optional field counts as absent, and negative integers
  // pass, so range limits are not applied at this stage.
  const Json obj_args = j(R"({"workspace_id":"w","extra":1,"status":null,"limit":-5})");
  auto obj = decode_args(obj_args, kList);
  ASSERT_TRUE(obj) << obj.error().message;
  EXPECT_EQ(obj->text(0), "w");
  EXPECT_FALSE(obj->has(1));
  EXPECT_EQ(obj->integer(2), -5);

  // In the array form, null holds the place of an absent optional field, so 10 still lands in
  // limit at index 2.
  const Json pos_args = j(R"(["w", null, 10])");
  auto pos = decode_args(pos_args, kList);
  ASSERT_TRUE(pos) << pos.error().message;
  EXPECT_EQ(pos->text(0), "w");
  EXPECT_FALSE(pos->has(1));
  EXPECT_EQ(pos->integer(2), 10);

  // The keys are sent as b, a and the first entry must be a, so the map is walked in key order and
  // not in the order received.
  const Json map_args = j(R"({"metas":{"b":"2","a":"1"}})");
  auto map = decode_args(map_args, kMap);
  ASSERT_TRUE(map);
  EXPECT_EQ(map->text_map(0)->begin()->first, "a");
}

}  // namespace
}  // namespace mcp
