#pragma once
// Strict JSON on top of nlohmann::json: duplicate keys, invalid UTF-8 and deep
// nesting are refused; fields are read by key with their kind checked; objects
// keep their key order when written.
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/error/error.hpp"

namespace vs::json {

using Value = nlohmann::ordered_json;

inline constexpr int kDefaultMaxDepth = 128;

// Linear in the size of the text. A NUL byte anywhere, a duplicate key in one object,
// or more than max_depth open arrays and objects refuse the text.
Result<Value> parse(std::string_view text, int max_depth = kDefaultMaxDepth);

// Text from a peer that must not cost more than a small request: at most max_values
// members and items in all (counted as they are read, so a huge object fails early), and
// with first_value_only whatever follows the first complete value is not read. A
// duplicate key fails the text and, given duplicate_key, is named there.
struct Bounds {
  int max_depth = kDefaultMaxDepth;
  size_t max_values = std::numeric_limits<size_t>::max();
  bool first_value_only = false;
};
Result<Value> parse_bounded(std::string_view text, const Bounds& bounds, std::string* duplicate_key = nullptr);

// An integer literal too large for 64 bits, which the value holds as a float.
struct WideInteger {
  std::string pointer;  // JSON pointer of the value, e.g. "/id"
  std::string text;     // the literal as written
};
// The same rules into nlohmann::json, whose objects keep their keys sorted; integer
// literals beyond 64 bits are also listed in `wide` when given, so a caller that must
// echo them can write them as they came.
Result<nlohmann::json> parse_sorted(std::string_view text, int max_depth = kDefaultMaxDepth,
                                    std::vector<WideInteger>* wide = nullptr);

// Compact text; invalid UTF-8 in strings is replaced rather than failing.
std::string dump(const Value& value);
std::string dump_pretty(const Value& value, int indent = 2);

// A string literal written straight into a buffer, the same text dump() writes for the
// string: quotes, backslashes and control characters escaped, other text (non-ASCII too)
// as it stands, invalid UTF-8 replaced by U+FFFD. It needs at most
// max_string_literal(s.size()) bytes at `out`; returns the end of what it wrote.
constexpr std::size_t max_string_literal(std::size_t bytes) { return 6 * bytes + 2; }
char* write_string_literal(char* out, std::string_view s);
// The same appended to `text`.
void append_string_literal(std::string& text, std::string_view s);

// Name of a value's JSON kind as it appears in error texts.
std::string_view kind_name(const Value& value);

// ---- typed field readers ----
// Required readers fail when the key is absent, null or of another kind; optional
// readers give none for absent or null and fail only on another kind. A non-object
// `obj` counts as having no keys.

const Value* find(const Value& obj, std::string_view key);  // nullptr when absent

Result<std::string> text(const Value& obj, std::string_view key);
Result<std::optional<std::string>> opt_text(const Value& obj, std::string_view key);
Result<bool> boolean(const Value& obj, std::string_view key);
Result<std::optional<bool>> opt_boolean(const Value& obj, std::string_view key);
Result<double> number(const Value& obj, std::string_view key);
Result<std::optional<double>> opt_number(const Value& obj, std::string_view key);
Result<const Value*> object(const Value& obj, std::string_view key);
Result<const Value*> opt_object(const Value& obj, std::string_view key);  // nullptr for none
Result<const Value*> array(const Value& obj, std::string_view key);
Result<const Value*> opt_array(const Value& obj, std::string_view key);    // nullptr for none
Result<std::optional<std::vector<std::string>>> opt_text_list(const Value& obj, std::string_view key);

namespace detail {
Error missing(std::string_view key);
Error wrong_kind(std::string_view key, std::string_view expected, const Value& found);
Error out_of_range(std::string_view key, std::string_view type);
}  // namespace detail

// An integral JSON number (not 1.5, not 1.0, not "1") that fits T.
template <std::integral T>
Result<std::optional<T>> opt_integer(const Value& obj, std::string_view key) {
  const Value* v = find(obj, key);
  if (v == nullptr || v->is_null()) return std::optional<T>{};
  if (v->is_number_unsigned()) {
    auto u = v->get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
      return std::unexpected(detail::out_of_range(key, std::numeric_limits<T>::is_signed ? "a signed integer" : "an unsigned integer"));
    }
    return std::optional<T>(static_cast<T>(u));
  }
  if (v->is_number_integer()) {
    auto i = v->get<int64_t>();
    if constexpr (std::numeric_limits<T>::is_signed) {
      if (i < static_cast<int64_t>(std::numeric_limits<T>::min()) || i > static_cast<int64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(detail::out_of_range(key, "a signed integer"));
      }
    } else {
      if (i < 0 || static_cast<uint64_t>(i) > static_cast<uint64_t>(std::numeric_limits<T>::max())) {
        return std::unexpected(detail::out_of_range(key, "an unsigned integer"));
      }
    }
    return std::optional<T>(static_cast<T>(i));
  }
  return std::unexpected(detail::wrong_kind(key, "an integer", *v));
}

template <std::integral T>
Result<T> integer(const Value& obj, std::string_view key) {
  VS_TRY_DECL(auto v, opt_integer<T>(obj, key));
  if (!v) {
    const Value* raw = find(obj, key);
    if (raw == nullptr) return std::unexpected(detail::missing(key));
    return std::unexpected(detail::wrong_kind(key, "an integer", *raw));
  }
  return *v;
}

}  // namespace vs::json
