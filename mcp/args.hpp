#pragma once
// Strict decoding of argument records: an object (keys matched exactly, unknown keys
// ignored, members examined in ascending key order) or a positional array holding one
// element per field. Error texts name what was found and what was expected, e.g.
// "invalid type: string \"5\", expected i64" or "missing field `query`".
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mcp/json_out.hpp"
#include "platform/error/error.hpp"

namespace mcp {

enum class FieldKind {
  Text,     // a JSON string
  Integer,  // a JSON integer within the signed 64-bit range
  TextMap,  // an object whose values are strings
  Any,      // any JSON value
};

struct FieldSpec {
  std::string_view name;
  FieldKind kind;
  bool required;
  // What the tool catalogue says of the field; the decoder never reads these.
  std::string_view description = {};
  bool schema_allows_null = false;  // published as ["string", "null"]
};

struct RecordSpec {
  std::string_view name;  // e.g. "ListTicketsArgs"
  std::vector<FieldSpec> fields;
};

// Field values by declaration index; absent (or null for an optional field) is none.
// The values stay inside the decoded arguments, which must outlive this: an argument
// may be megabytes long and is never copied here.
class DecodedArgs {
 public:
  explicit DecodedArgs(size_t n) : values_(n, nullptr) {}
  bool has(size_t i) const { return values_[i] != nullptr; }
  const Json* raw(size_t i) const { return values_[i]; }
  std::optional<std::string> text(size_t i) const;
  // The text without a copy; empty when absent.
  std::string_view text_view(size_t i) const;
  std::optional<int64_t> integer(size_t i) const;
  std::optional<std::map<std::string, std::string>> text_map(size_t i) const;

  void set(size_t i, const Json& v) { values_[i] = &v; }

 private:
  std::vector<const Json*> values_;
};

vs::Result<DecodedArgs> decode_args(const Json& args, const RecordSpec& spec);
// Refused: a temporary would be gone before the values are read.
vs::Result<DecodedArgs> decode_args(Json&& args, const RecordSpec& spec) = delete;

// Characters (code points) of UTF-8 text, counted up to `cap + 1` at most.
size_t utf8_chars_up_to(std::string_view text, size_t cap);

// "null", "boolean `true`", "integer `5`", "floating point `2.5`", "string \"x\"",
// "sequence", "map".
std::string describe_unexpected(const Json& value);

}  // namespace mcp
