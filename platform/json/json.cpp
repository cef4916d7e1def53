#include "platform/json/json.hpp"

#include <fmt/format.h>

#include <set>
#include <vector>

namespace vs::json {

namespace {

struct DuplicateKey {
  std::string key;
};
struct TooDeep {};

}  // namespace

Result<Value> parse(std::string_view text, int max_depth) {
  // One set of seen keys per open object; arrays push an empty marker so depths line up.
  std::vector<std::set<std::string>> seen;
  auto callback = [&](int depth, Value::parse_event_t event, Value& parsed) -> bool {
    switch (event) {
      case Value::parse_event_t::object_start:
      case Value::parse_event_t::array_start:
        if (depth >= max_depth) throw TooDeep{};
        seen.emplace_back();
        break;
      case Value::parse_event_t::object_end:
      case Value::parse_event_t::array_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Value::parse_event_t::key: {
        auto key = parsed.get<std::string>();
        if (!seen.empty() && !seen.back().insert(key).second) throw DuplicateKey{key};
        break;
      }
      case Value::parse_event_t::value:
        break;
    }
    return true;
  };
  try {
    return Value::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/true,
                        /*ignore_comments=*/false);
  } catch (const DuplicateKey& d) {
    return fail(fmt::format("duplicate key `{}`", d.key));
  } catch (const TooDeep&) {
    return fail(fmt::format("JSON nested deeper than {} levels", max_depth));
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

std::string dump(const Value& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string dump_pretty(const Value& value, int indent) {
  return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string_view kind_name(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "a boolean";
    case Value::value_t::string: return "a string";
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return "an integer";
    case Value::value_t::number_float: return "a floating-point number";
    case Value::value_t::object: return "an object";
    case Value::value_t::array: return "an array";
    default: return "a value";
  }
}

namespace detail {
Error missing(std::string_view key) { return Error{fmt::format("missing field `{}`", key)}; }
Error wrong_kind(std::string_view key, std::string_view expected, const Value& found) {
  return Error{fmt::format("field `{}`: expected {}, found {}", key, expected, kind_name(found))};
}
Error out_of_range(std::string_view key, std::string_view type) {
  return Error{fmt::format("field `{}`: number out of range for {}", key, type)};
}
}  // namespace detail

const Value* find(const Value& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

namespace {

// Shared shape of the readers: absent/null handling, then a kind test.
template <class T, class Test, class Get>
Result<std::optional<T>> read_opt(const Value& obj, std::string_view key, std::string_view expected, Test test, Get get) {
  const Value* v = find(obj, key);
  if (v == nullptr || v->is_null()) return std::optional<T>{};
  if (!test(*v)) return std::unexpected(detail::wrong_kind(key, expected, *v));
  return std::optional<T>(get(*v));
}

template <class T>
Result<T> require(Result<std::optional<T>> r, const Value& obj, std::string_view key, std::string_view expected) {
  if (!r) return std::unexpected(r.error());
  if (!*r) {
    const Value* raw = find(obj, key);
    if (raw == nullptr) return std::unexpected(detail::missing(key));
    return std::unexpected(detail::wrong_kind(key, expected, *raw));
  }
  return std::move(**r);
}

}  // namespace

Result<std::optional<std::string>> opt_text(const Value& obj, std::string_view key) {
  return read_opt<std::string>(obj, key, "a string", [](const Value& v) { return v.is_string(); },
                               [](const Value& v) { return v.get<std::string>(); });
}
Result<std::string> text(const Value& obj, std::string_view key) {
  return require(opt_text(obj, key), obj, key, "a string");
}

Result<std::optional<bool>> opt_boolean(const Value& obj, std::string_view key) {
  return read_opt<bool>(obj, key, "a boolean", [](const Value& v) { return v.is_boolean(); },
                        [](const Value& v) { return v.get<bool>(); });
}
Result<bool> boolean(const Value& obj, std::string_view key) {
  return require(opt_boolean(obj, key), obj, key, "a boolean");
}

Result<std::optional<double>> opt_number(const Value& obj, std::string_view key) {
  return read_opt<double>(obj, key, "a number", [](const Value& v) { return v.is_number(); },
                          [](const Value& v) { return v.get<double>(); });
}
Result<double> number(const Value& obj, std::string_view key) {
  return require(opt_number(obj, key), obj, key, "a number");
}

Result<const Value*> opt_object(const Value& obj, std::string_view key) {
  auto r = read_opt<const Value*>(obj, key, "an object", [](const Value& v) { return v.is_object(); },
                                  [](const Value& v) { return &v; });
  if (!r) return std::unexpected(r.error());
  return r->value_or(nullptr);
}
Result<const Value*> object(const Value& obj, std::string_view key) {
  auto r = read_opt<const Value*>(obj, key, "an object", [](const Value& v) { return v.is_object(); },
                                  [](const Value& v) { return &v; });
  return require(std::move(r), obj, key, "an object");
}

Result<const Value*> opt_array(const Value& obj, std::string_view key) {
  auto r = read_opt<const Value*>(obj, key, "an array", [](const Value& v) { return v.is_array(); },
                                  [](const Value& v) { return &v; });
  if (!r) return std::unexpected(r.error());
  return r->value_or(nullptr);
}
Result<const Value*> array(const Value& obj, std::string_view key) {
  auto r = read_opt<const Value*>(obj, key, "an array", [](const Value& v) { return v.is_array(); },
                                  [](const Value& v) { return &v; });
  return require(std::move(r), obj, key, "an array");
}

Result<std::optional<std::vector<std::string>>> opt_text_list(const Value& obj, std::string_view key) {
  auto arr = opt_array(obj, key);
  if (!arr) return std::unexpected(arr.error());
  if (*arr == nullptr) return std::optional<std::vector<std::string>>{};
  std::vector<std::string> out;
  for (const auto& item : **arr) {
    if (!item.is_string()) {
      return fail(fmt::format("field `{}`: expected a list of strings, found {} in it", key, kind_name(item)));
    }
    out.push_back(item.get<std::string>());
  }
  return std::optional<std::vector<std::string>>(std::move(out));
}

}  // namespace vs::json
