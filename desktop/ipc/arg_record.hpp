#pragma once
// The one reader of a command's argument record (the value under a key of the payload,
// usually "args"). Commands differ only in whether the record may also come as an array
// holding the values in the record's field order, so that is the parameter.
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "desktop/ipc/command_table.hpp"

namespace vs::ipc {

enum class ArrayForm {
  refused,      // an object only
  allowed,      // an object, or an array of at most as many values as there are fields
  exact_length  // an object, or an array of exactly as many values as there are fields
};

// Owns the object an array was turned into, so the Args reading it stay valid.
class ArgRecord {
 public:
  // `optional`: an absent or null record is no error; present() then says false.
  static Result<std::unique_ptr<ArgRecord>> read(const Call& call, std::string_view key,
                                                 std::initializer_list<std::string_view> fields, ArrayForm arrays,
                                                 bool optional = false);

  bool present() const { return args_.has_value(); }
  const Args& args() const { return *args_; }

 private:
  ArgRecord() = default;
  Value converted_;
  std::optional<Args> args_;
};

// Refuses a record that is not an object, naming it ("invalid type: expected struct X, found
// a string").
Status require_record(const Value& v, std::string_view record);

// An object record read by its own typed reader, which names the record when the value is
// not an object; its errors take the framework's "invalid args for command <name>: " prefix.
template <class Read>
auto read_record_as(const Call& call, std::string_view key, Read read) -> decltype(read(std::declval<const Value&>())) {
  VS_TRY_DECL(auto raw, call.args().value(key));
  auto record = read(raw);
  if (!record) return fail("invalid args for command " + call.command() + ": " + record.error().message);
  return record;
}

}  // namespace vs::ipc
