// The argument record reader: the object form always, the array form as the command allows.
#include "desktop/ipc/arg_record.hpp"

#include <gtest/gtest.h>

namespace {

using vs::ipc::ArgRecord;
using vs::ipc::ArrayForm;
using vs::ipc::Call;
using vs::ipc::Value;

Value parse(const char* text) { return Value::parse(text); }

// "a|b" for the two fields as read (missing ones as "-"), or "error: <text>".
std::string read(const char* payload, ArrayForm arrays, bool optional = false) {
  const Value p = parse(payload);
  Call call("cmd", p, vs::app::AppHandle());
  // Only the shape of `args` is judged here: missing, null, not an object, or an array the
  // command's rule turns away. Field types are not looked at yet.
  auto rec = ArgRecord::read(call, "args", {"a", "b"}, arrays, optional);
  if (!rec) return "error: " + rec.error().message;
  // "absent" and "-|-" are different answers. A missing or null optional `args` has no record at
  // all, while `[]` gives a present record whose two fields are both missing.
  if (!(*rec)->present()) return "absent";
  auto a = (*rec)->args().opt_text("a");
  auto b = (*rec)->args().opt_text("b");
  // A wrongly typed value shows up at this point. `[1,"y"]` passes the array rule with two values,
  // then fails as field `a`, because the first position takes the first name in the list.
  if (!a) return "error: " + a.error().message;
  if (!b) return "error: " + b.error().message;
  return a->value_or("-") + "|" + b->value_or("-");
}

TEST(ArgRecord, ObjectAndArrayFormsByTheCommandsRule) {
  struct Case {
    const char* payload;
    ArrayForm arrays;
    bool optional;
    const char* expected;
  };
  // With the two names a and b, `allowed` takes zero to two values and leaves the tail missing, so
  // `["x"]` reads as "x|-". `exact_length` takes two and nothing else, and `refused` takes no
  // array. Objects pass under all three rules, whatever their key order.
  const Case cases[] = {
      {R"({"args":{"b":"y","a":"x"}})", ArrayForm::refused, false, "x|y"},
      {R"({"args":{"b":"y","a":"x"}})", ArrayForm::allowed, false, "x|y"},
      {R"({"args":{"b":"y","a":"x"}})", ArrayForm::exact_length, false, "x|y"},
      {R"({"args":["x","y"]})", ArrayForm::refused, false,
       "error: invalid args for command cmd: field `args`: expected an object, found an array"},
      {R"({"args":["x","y"]})", ArrayForm::allowed, false, "x|y"},
      {R"({"args":["x"]})", ArrayForm::allowed, false, "x|-"},
      {R"({"args":[]})", ArrayForm::allowed, false, "-|-"},
      {R"({"args":["x","y","z"]})", ArrayForm::allowed, false,
       "error: invalid args for command cmd: field `args`: expected at most 2 values, found 3"},
      {R"({"args":["x","y"]})", ArrayForm::exact_length, false, "x|y"},
      {R"({"args":["x"]})", ArrayForm::exact_length, false,
       "error: invalid args for command cmd: field `args`: expected 2 values, found 1"},
      {R"({"args":["x","y","z"]})", ArrayForm::exact_length, false,
       "error: invalid args for command cmd: field `args`: expected 2 values, found 3"},
      {R"({"args":[1,"y"]})", ArrayForm::allowed, false,
       "error: invalid args for command cmd: field `a`: expected a string, found an integer"},
      {R"({})", ArrayForm::allowed, true, "absent"},
      {R"({"args":null})", ArrayForm::allowed, true, "absent"},
      {R"({})", ArrayForm::allowed, false, "error: invalid args for command cmd: missing field `args`"},
      {R"({"args":"x"})", ArrayForm::allowed, false,
       "error: invalid args for command cmd: field `args`: expected an object, found a string"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read(c.payload, c.arrays, c.optional), c.expected) << c.payload;
  }
}

}  // namespace
