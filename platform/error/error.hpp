#pragma once
// Errors are values. An Error carries the text shown to the user and, when it came
// from SQLite, the extended result code.
#include <expected>
#include <string>
#include <utility>

namespace vs {

struct Error {
  std::string message;
  int sqlite_code = 0;  // 0 when the error did not come from SQLite
};

template <class T>
using Result = std::expected<T, Error>;
using Status = Result<void>;

inline std::unexpected<Error> fail(std::string message) {
  return std::unexpected(Error{std::move(message), 0});
}
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace vs

// Propagates the error of a Result-returning expression; yields nothing.
#define VS_TRY(expr)                                         \
  do {                                                       \
    auto vs_try_result_ = (expr);                            \
    if (!vs_try_result_) return std::unexpected(std::move(vs_try_result_).error()); \
  } while (0)
