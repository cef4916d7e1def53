/*
 * Exercises the JSON parser, the writers and the typed field readers through their public
 * functions. There is no fixture or shared state, so each test stands on its own. Parser tests
 * feed literal or generated text and, where the reason for a refusal matters, check the error
 * message too, so that text refused for some other cause does not pass. Writer tests take dump()
 * as the reference that the direct string-literal writer has to match byte for byte. The field
 * test parses one object and runs the readers over its members.
 */
#include "platform/json/json.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  // The key stands in backticks in the message, and this exact wording is part of what callers
  // see.
  auto dup = json::parse(R"({"a":1,"a":2})");
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().message, "duplicate key `a`");
}

TEST(JsonParse, AcceptsSameKeyInSiblingObjects) {
  // The key a occurs three times here, but each object has its own set of seen keys. The third
  // object also meets a inside its nested b before its own a, so a finished inner object must
  // leave nothing behind in the outer one.
  auto v = json::parse(R"([{"a":1},{"a":2},{"b":{"a":3},"a":4}])");
  ASSERT_TRUE(v) << v.error().message;
  EXPECT_EQ((*v)[2]["a"], 4);
}

TEST(JsonParse, LimitsNesting) {
  auto nested = [](int depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  // The limit is inclusive: ten open arrays pass with max_depth 10, and the eleventh is refused.
  EXPECT_TRUE(json::parse(nested(10), 10));
  EXPECT_FALSE(json::parse(nested(11), 10));
  // The brackets balance, so depth alone is wrong with this text. It goes far past the default of
  // 128 and must come back as an error rather than exhaust the stack.
  auto deep = json::parse(nested(100000));
  ASSERT_FALSE(deep);
  EXPECT_NE(deep.error().message.find("nested deeper"), std::string::npos);
}

TEST(JsonParse, BoundedReadingStopsEarlyAndNamesADuplicate) {
  const json::Bounds bounds{.max_depth = 2, .max_values = 64, .first_value_only = true};
  std::string huge = "{";
  // Builds an object of 200000 members, with a comma before each key but the first. The message
  // checked below shows that the count, not the end of the text, stopped the reading.
  for (int i = 0; i < 200000; ++i) huge += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  huge += "}";
  auto big = json::parse_bounded(huge, bounds);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().message, "more than 64 members and items");
  // Two objects and an array are open at once here, one more than max_depth 2 allows. The next
  // text opens only an object and an array, so it passes.
  EXPECT_FALSE(json::parse_bounded(R"({"a":{"b":[1]}})", bounds));
  auto first = json::parse_bounded(R"({"a":[1,2]} and then {)", bounds);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ((*first)["a"][1], 2);
  // With first_value_only a NUL after the closing brace is never reached. In the next line it lies
  // inside the string, within the first value, so the text is refused even in this mode.
  EXPECT_TRUE(json::parse_bounded(std::string(R"({"a":1})") + '\0' + "x", bounds));
  EXPECT_FALSE(json::parse_bounded(std::string(R"({"a":")") + '\0' + "\"}", bounds));
  std::string duplicate;
  EXPECT_FALSE(json::parse_bounded(R"({"a":1,"b":2,"a":3})", bounds, &duplicate));
  // The out parameter holds the bare key, without the backticks of the error message.
  EXPECT_EQ(duplicate, "a");
  // Without first_value_only the whole text must be one value.
  EXPECT_FALSE(json::parse_bounded(R"({"a":1} x)", json::Bounds{}));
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

// The literal writer writes dump()'s text and never more than its stated bound, also for
// the strings that grow the most: every byte escaped as \u00XX, every byte invalid UTF-8.
TEST(JsonWrite, StringLiteralsStayWithinTheirBoundAndMatchDump) {
  std::string controls, invalid;
  for (int c = 0; c < 0x20; ++c) controls += static_cast<char>(c);
  // These bytes in rising order form no valid UTF-8: the continuation bytes come first, and each
  // lead byte is followed by a larger byte that cannot continue it.
  for (int c = 0x80; c < 0x100; ++c) invalid += static_cast<char>(c);
  // Two cases hold a sequence that breaks off: \xC3 lacks its second byte at the end of the text,
  // and \xE2\x9C lacks its third before the run of h.
  const std::vector<std::string> cases{
      "", "plain", std::string(40, 'x') + "\"\\", controls, controls + controls, invalid, "ok ✓ then \xC3", "😀\x7f",
      // escapes and multi-byte characters on and across sixteen-byte steps
      std::string(15, 'a') + "\"" + std::string(16, 'b') + "\n", std::string(14, 'c') + "✓" + std::string(17, 'd'),
      std::string(31, 'e') + "\x01" + std::string(33, 'f') + "日本語😀" + std::string(16, '\\'),
      std::string(16, 'g') + "\xE2\x9C" + std::string(16, 'h')};
  for (const auto& s : cases) {
    SCOPED_TRACE(json::dump(Value(s)));
    const std::size_t bound = json::max_string_literal(s.size());
    // Sixteen marker bytes follow the bound, so a write past it shows up as a changed marker. For
    // the empty string the bound is 6 * 0 + 2 = 2, just the two quotes.
    std::string buf(bound + 16, '#');
    char* end = json::write_string_literal(buf.data(), s);
    ASSERT_LE(static_cast<std::size_t>(end - buf.data()), bound);
    EXPECT_EQ(buf.substr(bound), std::string(16, '#'));  // nothing past the bound
    EXPECT_EQ(std::string(buf.data(), end), json::dump(Value(s)));
    // Starts from text that is not empty, to show that appending keeps what was there.
    std::string appended = "[";
    json::append_string_literal(appended, s);
    EXPECT_EQ(appended, "[" + json::dump(Value(s)));
  }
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
  // This is the largest 64-bit unsigned value, too big for int64_t, so the reader reports a range
  // error; the same member read as uint64_t fits.
  EXPECT_FALSE(json::integer<int64_t>(*v, "big"));
  EXPECT_TRUE(json::integer<uint64_t>(*v, "big"));
  // A negative literal takes the signed branch of opt_integer, where an unsigned target refuses it
  // instead of letting -5 wrap to 65531.
  EXPECT_FALSE(json::integer<uint16_t>(*v, "neg"));
  EXPECT_EQ(*json::integer<int32_t>(*v, "neg"), -5);
  EXPECT_DOUBLE_EQ(*json::number(*v, "f"), 1.5);
  EXPECT_TRUE(*json::object(*v, "o"));
  EXPECT_EQ(*json::opt_object(*v, "n"), nullptr);
  EXPECT_FALSE(json::object(*v, "l"));
  auto list = json::opt_text_list(*v, "l");
  // Both layers need checking: the result may be an error, and the optional inside it may be empty
  // for an absent or null field.
  ASSERT_TRUE(list && *list);
  EXPECT_EQ((*list)->size(), 2u);
  // One item of another kind fails the whole list; it is not skipped.
  EXPECT_FALSE(json::opt_text_list(*v, "bad"));
  EXPECT_FALSE(json::text(Value::array(), "s"));   // a non-object has no keys
}

TEST(JsonParse, NulByteIsNoJsonAnywhere) {
  using namespace std::string_literals;
  // The s suffix keeps the full length of each literal. Built from a plain character pointer, the
  // strings would end at their first NUL and the test would miss its point.
  for (const std::string& text : {"{\"a\":1}\0{\"b\":2}"s, "{\"a\":\"x\0y\"}"s, "\0"s, "[1,\0 2]"s}) {
    auto v = json::parse(text);
    EXPECT_FALSE(v) << "NUL at " << text.find('\0');
    if (!v) {
      EXPECT_NE(v.error().message.find("NUL byte"), std::string::npos) << v.error().message;
    }
    EXPECT_FALSE(json::parse_sorted(text));
  }
  // The escape is legal JSON, unlike the raw byte. The explicit length 3 keeps the expected string
  // from stopping at its NUL.
  EXPECT_EQ(json::parse(R"({"a":"x\u0000y"})")->at("a").get<std::string>(), std::string("x\0y", 3));
}

TEST(JsonParse, LargeObjectsKeepOrderAndRefuseADuplicateAtTheEnd) {
  constexpr int kMembers = 100000;
  std::string text = "{";
  // Keys run downwards from k100000 to k1, so written order and sorted order differ and the two
  // parsers can be told apart by their first key.
  for (int i = kMembers; i > 0; --i) text += "\"k" + std::to_string(i) + "\":" + std::to_string(i) + ",";
  text += "\"nested\":{\"z\":[1,{\"y\":2,\"x\":3}],\"a\":null}}";
  auto v = json::parse(text);
  ASSERT_TRUE(v) << v.error().message;
  ASSERT_EQ(v->size(), static_cast<size_t>(kMembers) + 1);
  auto it = v->begin();
  EXPECT_EQ(it.key(), "k100000");
  EXPECT_EQ((*v)["k1"], 1);
  EXPECT_EQ(json::dump((*v)["nested"]), R"({"z":[1,{"y":2,"x":3}],"a":null})");
  auto sorted = json::parse_sorted(text);
  ASSERT_TRUE(sorted);
  EXPECT_EQ(sorted->begin().key(), "k1");
  EXPECT_EQ((*sorted)["nested"].dump(), R"({"a":null,"z":[1,{"x":3,"y":2}]})");

  std::string dup = text;
  // Turns the final closing brace into a comma so that one more member can follow. The repeated
  // key comes after all the others, so it is found only if every earlier key is still remembered.
  dup.back() = ',';
  dup += "\"k77\":0}";
  for (auto result : {json::parse(dup).error().message, json::parse_sorted(dup).error().message}) {
    EXPECT_EQ(result, "duplicate key `k77`");
  }
}

TEST(JsonParse, ListsIntegersBeyondSixtyFourBitsWithTheirPlace) {
  std::vector<json::WideInteger> wide;
  // The first id is one past the unsigned 64-bit maximum and the second item of n is one below the
  // signed minimum, so both are listed. 2.5 and 1e300 are written as floats and are not.
  auto v = json::parse_sorted(
      R"({"id":18446744073709551616,"n":[1,-9223372036854775809,2.5,1e300],"a/b~":{"c":123456789012345678901234567890},"ok":18446744073709551615})",
      json::kDefaultMaxDepth, &wide);
  ASSERT_TRUE(v) << v.error().message;
  ASSERT_EQ(wide.size(), 3u);
  EXPECT_EQ(wide[0].pointer, "/id");
  EXPECT_EQ(wide[0].text, "18446744073709551616");
  EXPECT_EQ(wide[1].pointer, "/n/1");
  EXPECT_EQ(wide[1].text, "-9223372036854775809");
  // JSON pointers write a slash inside a key as ~1 and a tilde as ~0, so the key a/b~ becomes
  // a~1b~0.
  EXPECT_EQ(wide[2].pointer, "/a~1b~0/c");
  EXPECT_EQ(wide[2].text, "123456789012345678901234567890");
  EXPECT_TRUE((*v)["ok"].is_number_unsigned());
}
