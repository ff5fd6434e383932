// Error plumbing shared by every area: the propagation macros and a small I/O error value.
//
// Fallible functions return std::expected<T, AreaError>. Mark each such function
// [[nodiscard]]; the build turns a dropped result into an error.
#pragma once

#include <cerrno>
#include <expected>
#include <string>
#include <system_error>
#include <utility>

// Evaluates an expected-returning expression; on failure returns its error from the
// enclosing function, otherwise yields the value. Works for void and move-only values.
#define KORVEL_TRY(expr)                                                                  \
  ({                                                                                      \
    auto korvel_try_ = (expr);                                                            \
    if (!korvel_try_.has_value()) return std::unexpected(std::move(korvel_try_).error()); \
    *std::move(korvel_try_);                                                              \
  })

// The same for coroutines. Await first, then unwrap: g++ 12 fails on a co_await inside the
// statement expression.
#define KORVEL_CO_TRY(expr)                                                                  \
  ({                                                                                         \
    auto korvel_try_ = (expr);                                                               \
    if (!korvel_try_.has_value()) co_return std::unexpected(std::move(korvel_try_).error()); \
    *std::move(korvel_try_);                                                                 \
  })

namespace korvel::base {

// An operating-system failure: the error code and, where it helps, the path or step.
struct IoError {
  std::error_code code;
  std::string context;  // the path or operation, may be empty

  // "context: text of the error", or the error's text alone without a context.
  std::string message() const;

  static IoError from_errno(std::string context, int err = errno) {
    return IoError{std::error_code(err, std::generic_category()), std::move(context)};
  }
  // A failure that is no operating-system error; its text is `text` alone. `kind` lets
  // the code that made it tell its own failures apart (see other_kind()).
  static IoError other(std::string text, int kind = 1);
  bool is_other() const;
  // The kind given to other(), or 0 for an operating-system error.
  int other_kind() const { return is_other() ? code.value() : 0; }
};

}  // namespace korvel::base
