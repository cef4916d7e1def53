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

// A class rather than an alias: [[nodiscard]] on an alias template is ignored, and the
// library's std::expected is not marked, so a dropped error would pass without a word.
template <class T, class E = Error>
class [[nodiscard]] Result : public std::expected<T, E> {
  using Base = std::expected<T, E>;

 public:
  using Base::Base;
  Result() = default;
  Result(const Base& other) : Base(other) {}
  Result(Base&& other) : Base(std::move(other)) {}
};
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

// VS_TRY_DECL(auto conn, db::open(path));  declares `conn` from the value of a Result, or
// returns its error from the enclosing function.
#define VS_TRY_CAT2_(a, b) a##b
#define VS_TRY_CAT_(a, b) VS_TRY_CAT2_(a, b)
#define VS_TRY_DECL(lhs, expr)                                                   \
  auto VS_TRY_CAT_(vs_try_decl_, __LINE__) = (expr);                             \
  if (!VS_TRY_CAT_(vs_try_decl_, __LINE__))                                      \
    return std::unexpected(std::move(VS_TRY_CAT_(vs_try_decl_, __LINE__)).error()); \
  lhs = std::move(*VS_TRY_CAT_(vs_try_decl_, __LINE__))
