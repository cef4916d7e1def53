#include "platform/json/json.hpp"

#include <gtest/gtest.h>

#include <string>

using vs::json::Value;
namespace json = vs::json;

TEST(JsonParse, RefusesWhatIsNotStrictJson) {
  struct Case { std::string text; const char* why; };
  const Case cases[] = {
      {R"({"a":1,"a":2})", "duplicate key"},
      {R"({"o":{"k":1,"k":1}})", "duplicate key"},
      {std::string("{\"a\":\"\xFF\"}"), "invalid UTF-8"},
      {"{\"a\":1", "truncated"},
      {"{'a':1}", "single quotes"},
      {"[1,]", "trailing comma"},
      {"// c\n{}", "comment"},
      {"", "empty"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(json::parse(c.text)) << c.why;
  }
  auto dup = json::parse(R"({"a":1,"a":2})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate key `a`");
}

TEST(JsonParse, AcceptsSameKeyInSiblingObjects) {
  auto v = json::parse(R"([{"a":1},{"a":2},{"b":{"a":3},"a":4}])");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ((*v)[2]["a"], 4);
}

TEST(JsonParse, LimitsNesting) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(json::parse(nested(10), 10));
  EXPECT_FALSE(json::parse(nested(11), 10));
  auto deep = json::parse(nested(100000));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message.find("nested deeper"), std::string::npos);
}

TEST(JsonWrite, KeepsKeyOrder) {
  Value v = Value::object();
  v["zeta"] = 1;
  v["alpha"] = "x";
  v["mid"] = nullptr;
  EXPECT_EQ(json::dump(v), R"({"zeta":1,"alpha":"x","mid":null})");
  auto back = json::parse(R"({"b":1,"a":2})");
  ASSERT_TRUE(back);
  EXPECT_EQ(json::dump(*back), R"({"b":1,"a":2})");
}

TEST(JsonFields, ReadsByKeyAndKind) {
  auto v = json::parse(R"({"s":"x","n":null,"b":true,"i":60,"f":1.5,"fi":60.0,"si":"60",
                           "big":18446744073709551615,"neg":-5,"o":{},"l":["a","b"],"bad":["a",1]})");
  ASSERT_TRUE(v);
  EXPECT_EQ(*json::text(*v, "s"), "x");
  EXPECT_FALSE(json::text(*v, "n"));           // null for a required text
  EXPECT_FALSE(json::text(*v, "absent"));
  EXPECT_EQ(json::text(*v, "absent").error().message, "missing field `absent`");
  EXPECT_EQ(*json::opt_text(*v, "n"), std::nullopt);
  EXPECT_EQ(*json::opt_text(*v, "absent"), std::nullopt);
  EXPECT_FALSE(json::opt_text(*v, "i"));        // wrong kind is refused even when optional
  EXPECT_EQ(json::text(*v, "i").error().message, "field `i`: expected a string, found an integer");
  EXPECT_TRUE(*json::boolean(*v, "b"));
  EXPECT_EQ(*json::integer<int64_t>(*v, "i"), 60);
  EXPECT_FALSE(json::integer<int64_t>(*v, "f"));   // 1.5
  EXPECT_FALSE(json::integer<int64_t>(*v, "fi"));  // 60.0 is not an integral number here
  EXPECT_FALSE(json::integer<int64_t>(*v, "si"));  // "60"
  EXPECT_FALSE(json::integer<int64_t>(*v, "big"));
  EXPECT_TRUE(json::integer<uint64_t>(*v, "big"));
  EXPECT_FALSE(json::integer<uint16_t>(*v, "neg"));
  EXPECT_EQ(*json::integer<int32_t>(*v, "neg"), -5);
  EXPECT_DOUBLE_EQ(*json::number(*v, "f"), 1.5);
  EXPECT_TRUE(*json::object(*v, "o"));
  EXPECT_EQ(*json::opt_object(*v, "n"), nullptr);
  EXPECT_FALSE(json::object(*v, "l"));
  auto list = json::opt_text_list(*v, "l");
  ASSERT_TRUE(list && *list);
  EXPECT_EQ((*list)->size(), 2u);
  EXPECT_FALSE(json::opt_text_list(*v, "bad"));
  EXPECT_FALSE(json::text(Value::array(), "s"));   // a non-object has no keys
}
