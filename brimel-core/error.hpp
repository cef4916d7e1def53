#pragma once
// The one error type of the notes library. Its display text is what callers show;
// the kind lets them tell "note not found" apart from a file that exists but cannot
// be read or parsed (upserts create a new note only in the first case).
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/error/error.hpp"

namespace brimel {

class BrimelError {
 public:
  enum class Kind { Io, Database, Yaml, Json, Message, NotFound, Notify };

  static BrimelError io(std::string cause, int sys_errno = 0) {
    return BrimelError(Kind::Io, std::move(cause), 0, sys_errno);
  }
  static BrimelError database(std::string cause, int sqlite_code = 0) {
    return BrimelError(Kind::Database, std::move(cause), sqlite_code, 0);
  }
  static BrimelError database(const vs::Error& e) { return database(e.message, e.sqlite_code); }
  static BrimelError yaml(std::string cause) { return BrimelError(Kind::Yaml, std::move(cause), 0, 0); }
  static BrimelError json(std::string cause) { return BrimelError(Kind::Json, std::move(cause), 0, 0); }
  static BrimelError message(std::string text) { return BrimelError(Kind::Message, std::move(text), 0, 0); }
  static BrimelError notify(std::string cause) { return BrimelError(Kind::Notify, std::move(cause), 0, 0); }
  // "note not found: {id}"; shown like a message of the library's own.
  static BrimelError not_found(std::string_view id);

  Kind kind() const { return kind_; }
  bool is_not_found() const { return kind_ == Kind::NotFound; }
  // The cause without the kind's prefix.
  const std::string& cause() const { return cause_; }
  int sqlite_code() const { return sqlite_code_; }
  int sys_errno() const { return sys_errno_; }

  // "IO error: …", "database error: …", "YAML error: …", "JSON error: …",
  // "notify error: …", or the bare message.
  std::string display() const;
  vs::Error to_error() const { return vs::Error{display(), sqlite_code_}; }

 private:
  BrimelError(Kind kind, std::string cause, int sqlite_code, int sys_errno)
      : kind_(kind), cause_(std::move(cause)), sqlite_code_(sqlite_code), sys_errno_(sys_errno) {}

  Kind kind_;
  std::string cause_;
  int sqlite_code_ = 0;
  int sys_errno_ = 0;
};

template <class T>
using Result = vs::Result<T, BrimelError>;
using Status = Result<void>;

inline std::unexpected<BrimelError> fail(BrimelError e) { return std::unexpected(std::move(e)); }

// Database results of the platform layer as library errors.
template <class T>
Result<T> db(vs::Result<T> r) {
  if (!r) return std::unexpected(BrimelError::database(r.error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace brimel

// Propagates the error of a brimel::Result-returning expression; the declaring form as
// VS_TRY_DECL.
#define BRIMEL_TRY(expr) VS_TRY(expr)
#define BRIMEL_TRY_DECL(lhs, expr) VS_TRY_DECL(lhs, expr)

// Propagates a database error of a vs::Result-returning expression as BrimelError.
#define BRIMEL_TRY_DB(expr)                                                         \
  do {                                                                              \
    auto brimel_try_result_ = (expr);                                               \
    if (!brimel_try_result_) return std::unexpected(::brimel::BrimelError::database(brimel_try_result_.error())); \
  } while (0)
