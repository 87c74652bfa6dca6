// The one error record of the program and `Result<T>`.
//
// Every fallible function returns `Result<T>`: its value or exactly one
// `Error`. Errors travel upward unchanged; only the command line renders
// them. Details equal to null mean "no details".
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "json/value.h"

namespace kelbrin {

struct Error {
  std::string code;     // UPPER_SNAKE identifier, compared as a whole
  std::string message;  // fixed sentence for the code, or a short text
  json::Value details;  // null = no details

  friend bool operator==(const Error&, const Error&) = default;
};

template <class T>
using Result = std::expected<T, Error>;

/// Error with null details.
Error new_error(std::string_view code, std::string message);
/// The same error with its details replaced.
Error error_with_details(Error error, json::Value details);

/// "<code>: <message>"; details are not part of the text form.
std::string display_error(const Error& error);
/// {"code", "message"} plus "details" only when not null.
json::Value error_to_json(const Error& error);

namespace error_code {
inline constexpr std::string_view io_error = "IO_ERROR";
inline constexpr std::string_view json_invalid = "JSON_INVALID";
}  // namespace error_code

/// IO_ERROR from an operating-system error number:
/// "<description> (os error <number>)".
Error error_from_os(int os_error_number, std::string_view description);
/// The operating-system error number of an IO_ERROR made by error_from_os,
/// none for any other error.
std::optional<int> os_error_number_of(const Error& error);
/// IO_ERROR that carries its own message.
Error error_from_io_message(std::string message);

/// Shorthand for returning a failure from a function returning Result<T>.
inline std::unexpected<Error> fail(Error e) { return std::unexpected<Error>(std::move(e)); }
inline std::unexpected<Error> fail(std::string_view code, std::string message) {
  return std::unexpected<Error>(new_error(code, std::move(message)));
}

}  // namespace kelbrin

/// Propagates a failed Result: `KELBRIN_TRY(auto v, parse(x));`
#define KELBRIN_CONCAT_INNER(a, b) a##b
#define KELBRIN_CONCAT(a, b) KELBRIN_CONCAT_INNER(a, b)
#define KELBRIN_TRY(decl, expr) KELBRIN_TRY_IMPL(decl, expr, KELBRIN_CONCAT(kelbrin_try_, __LINE__))
#define KELBRIN_TRY_IMPL(decl, expr, tmp)                              \
  auto tmp = (expr);                                                   \
  if (!tmp) return ::std::unexpected<::kelbrin::Error>(std::move(tmp).error()); \
  decl = std::move(*tmp)
/// Propagates a failed Result<void> (or ignores the value of another Result).
#define KELBRIN_CHECK(expr)                                                  \
  do {                                                                       \
    auto kelbrin_check_result = (expr);                                      \
    if (!kelbrin_check_result)                                               \
      return ::std::unexpected<::kelbrin::Error>(std::move(kelbrin_check_result).error()); \
  } while (0)
