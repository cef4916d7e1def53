/*
 * Checks JSON arguments against a RecordSpec and hands them back as pointers into the caller's
 * JSON. decode_args matches members by name or elements by position and passes each to accept,
 * which settles null, has check_value test the type and then stores the address. The first fault
 * ends the decoding with an error. Callers read the result through the DecodedArgs getters, using
 * the field's index in the spec; the index is not range-checked. The getters rely on the checks
 * made during decoding.
 */
#include "mcp/args.hpp"

#include <fmt/format.h>

#include <limits>

#include "platform/text/text.hpp"

namespace mcp {

namespace {

// Keeps a whole float distinct from an integer in error texts: a value formatted as "5" becomes
// "5.0", while "2.5" and "1e+20" stay as they are.
std::string format_float(double d) {
  std::string s = fmt::format("{}", d);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";  // "nan"/"inf" keep their form
  return s;
}

vs::Error invalid_type(const Json& found, std::string_view expected) {
  return vs::Error{fmt::format("invalid type: {}, expected {}", describe_unexpected(found), expected)};
}

// Uses the same words as check_value, so a null and a wrongly typed value are reported alike.
std::string_view expected_name(FieldKind kind) {
  switch (kind) {
    case FieldKind::Text: return "a string";
    case FieldKind::Integer: return "i64";
    case FieldKind::TextMap: return "a map";
    case FieldKind::Any: return "any value";
  }
  return "a value";
}

// Checks one present value against its field; null is handled by the caller.
vs::Status check_value(const Json& v, const FieldSpec& field) {
  switch (field.kind) {
    case FieldKind::Any:
      return {};
    case FieldKind::Text:
      if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
      return {};
    case FieldKind::Integer:
      // Must come before the is_number_integer test, which is also true for unsigned values.
      // 9223372036854775808 is one above the int64 maximum and is refused here; integer() would
      // otherwise convert it to a negative number.
      if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
          return std::unexpected(vs::Error{fmt::format("invalid value: integer `{}`, expected i64", v.get<uint64_t>())});
        }
        return {};
      }
      // Only integers pass: a float such as 5.0 is refused even though its value is whole.
      if (v.is_number_integer()) return {};
      return std::unexpected(invalid_type(v, "i64"));
    case FieldKind::TextMap:
      if (!v.is_object()) return std::unexpected(invalid_type(v, "a map"));
      // The error describes the offending value but not its key. text_map() depends on this check.
      for (const auto& [key, value] : v.items()) {
        if (!value.is_string()) return std::unexpected(invalid_type(value, "a string"));
      }
      return {};
  }
  return {};
}

// One field value (object member or array element): null is absent for optional and
// Any fields, a type error for a required typed field.
vs::Status accept(DecodedArgs& out, size_t index, const Json& v, const FieldSpec& field) {
  if (v.is_null()) {
    // Nothing is stored, so has() stays false; decode_args looks at the arguments again to tell
    // this null from an absent member.
    if (field.kind == FieldKind::Any) return {};
    if (field.required) return std::unexpected(invalid_type(v, expected_name(field.kind)));
    return {};
  }
  VS_TRY(check_value(v, field));
  // Stores the address of v, which must therefore refer into the caller's arguments and not to a
  // local copy.
  out.set(index, v);
  return {};
}

}  // namespace

std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", format_float(v.get<double>()));
    case Json::value_t::string: return "string " + vs::text::quote_debug(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Reached for the library's binary and discarded kinds, which have no JSON notation.
    default: return "value";
  }
}

std::optional<std::string> DecodedArgs::text(size_t i) const {
  if (!values_[i] || !values_[i]->is_string()) return std::nullopt;
  return values_[i]->get<std::string>();
}

// The view points into the decoded arguments and lives no longer than they do. An absent field and
// an empty string look the same here; has() tells them apart.
std::string_view DecodedArgs::text_view(size_t i) const {
  if (!values_[i] || !values_[i]->is_string()) return {};
  return values_[i]->get_ref<const std::string&>();
}

size_t utf8_chars_up_to(std::string_view text, size_t cap) {
  // Fewer bytes than the cap are fewer characters too.
  if (text.size() <= cap) {
    size_t n = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx, so counting the other bytes counts
    // characters: "é" is C3 A9 and counts once.
    for (unsigned char c : text) n += (c & 0xC0) != 0x80;
    return n;
  }
  size_t n = 0;
  for (unsigned char c : text) {
    // Stops at the first character over the cap: "abcde" with cap 3 returns 4, so a result above
    // the cap means too long, not the real length.
    if ((c & 0xC0) != 0x80 && ++n > cap) return n;
  }
  return n;
}

std::optional<int64_t> DecodedArgs::integer(size_t i) const {
  if (!values_[i] || !values_[i]->is_number_integer()) return std::nullopt;
  return values_[i]->get<int64_t>();
}

std::optional<std::map<std::string, std::string>> DecodedArgs::text_map(size_t i) const {
  if (!values_[i] || !values_[i]->is_object()) return std::nullopt;
  std::map<std::string, std::string> out;
  // get throws on a value that is not a string; for a TextMap field check_value has already ruled
  // that out.
  for (const auto& [key, value] : values_[i]->items()) out[key] = value.get<std::string>();
  return out;
}

vs::Result<DecodedArgs> decode_args(const Json& args, const RecordSpec& spec) {
  const size_t n = spec.fields.size();
  DecodedArgs out(n);
  if (args.is_object()) {
    // nlohmann::json keeps members in ascending key order, the order they are examined in.
    for (auto it = args.begin(); it != args.end(); ++it) {
      const std::string& key = it.key();
      for (size_t i = 0; i < n; ++i) {
        if (spec.fields[i].name == key) {
          // A wrong type returns at once, so it is reported ahead of any missing field.
          VS_TRY(accept(out, i, *it, spec.fields[i]));
          break;
        }
      }
    }
    // Missing fields are reported in declaration order: for kRequestRecord, an empty object gives
    // "missing field `jsonrpc`".
    for (size_t i = 0; i < n; ++i) {
      if (!spec.fields[i].required || out.has(i)) continue;
      // A required Any field may legitimately hold null; only absence is missing.
      if (spec.fields[i].kind == FieldKind::Any && args.contains(std::string(spec.fields[i].name))) continue;
      return std::unexpected(vs::Error{fmt::format("missing field `{}`", spec.fields[i].name)});
    }
    return out;
  }
  if (args.is_array()) {
    const size_t len = args.size();
    // Elements are checked before the length: for kRequestRecord, [5] reports the wrong type,
    // while ["2.0"] reports invalid length 1. An optional field cannot be left out of an array,
    // but null can hold its place.
    for (size_t i = 0; i < n && i < len; ++i) VS_TRY(accept(out, i, args[i], spec.fields[i]));
    if (len < n) {
      return std::unexpected(vs::Error{fmt::format("invalid length {}, expected struct {} with {} element{}", len,
                                                   spec.name, n, n == 1 ? "" : "s")});
    }
    if (len > n) {
      return std::unexpected(vs::Error{fmt::format("invalid length {}, expected fewer elements in array", len)});
    }
    return out;
  }
  return std::unexpected(invalid_type(args, fmt::format("struct {}", spec.name)));
}

}  // namespace mcp
