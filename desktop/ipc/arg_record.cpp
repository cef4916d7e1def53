/*
 * Turns the value under one payload key into an Args reader, whether it came as an object or as an
 * array. An array is first rebuilt as an object keyed by field name, so command code reads both
 * forms the same way.
 */
#include "desktop/ipc/arg_record.hpp"

namespace vs::ipc {

Result<std::unique_ptr<ArgRecord>> ArgRecord::read(const Call& call, std::string_view key,
                                                   std::initializer_list<std::string_view> fields, ArrayForm arrays,
                                                   bool optional) {
  auto record = std::unique_ptr<ArgRecord>(new ArgRecord());
  const Value& payload = call.args().raw();
  const Value* raw = payload.is_object() && payload.contains(std::string(key)) ? &payload[std::string(key)] : nullptr;
  // The record comes back without Args here, so callers must check present() before args().
  if ((raw == nullptr || raw->is_null()) && optional) return record;
  if (raw != nullptr && raw->is_array() && arrays != ArrayForm::refused) {
    const bool exact = arrays == ArrayForm::exact_length;
    // With three fields, "allowed" takes two values but not four, and "exact_length" takes three
    // only.
    if (raw->size() > fields.size() || (exact && raw->size() != fields.size())) {
      return fail("invalid args for command " + call.command() + ": field `" + std::string(key) + "`: expected " +
                  (exact ? "" : "at most ") + std::to_string(fields.size()) + " values, found " +
                  std::to_string(raw->size()));
    }
    record->converted_ = Value::object();
    size_t i = 0;
    for (std::string_view field : fields) {
      // Fields past the end of a short array stay absent instead of becoming null.
      if (i < raw->size()) record->converted_[std::string(field)] = (*raw)[i];
      ++i;
    }
    // Must follow the loop, since the reader works on the finished converted_ object.
    record->args_.emplace(call.command(), record->converted_);
    return record;
  }
  VS_TRY_DECL(auto nested, call.args().record(key));  // an object, or the framework's kind error
  record->args_.emplace(std::move(nested));
  return record;
}

Status require_record(const Value& v, std::string_view record) {
  if (v.is_object()) return {};
  return fail("invalid type: expected struct " + std::string(record) + ", found " + std::string(json::kind_name(v)));
}

}  // namespace vs::ipc
