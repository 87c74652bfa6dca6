// Small readers shared by the step and expression checks of bounded
// programs. All failures are PROFILE_INVALID with null details unless the
// reader they come from says otherwise.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::runtime::bounded {

/// PROFILE_INVALID "expected object" unless an object; "bounded program has
/// unknown key" when any key is outside `allowed`.
Result<void> reject_unknown_program_keys(const json::Value& value,
                                         std::initializer_list<std::string_view> allowed);

/// The name text: 1..64 ASCII characters, a letter first, then letters,
/// digits or "_". "expected string" / "invalid bounded variable name".
Result<std::string> check_bounded_variable_name(const json::Value& value);

/// `parse_unsigned` (INTEGER_INVALID passes through, also for null);
/// INVALID_SIZE "size exceeds limit" above `maximum`; "bounded limit must be
/// positive" for 0.
Result<std::uint64_t> parse_positive_limit(const json::Value& value, std::uint64_t maximum);

/// PROFILE_INVALID with the given message.
Error bounded_invalid(std::string_view message);

/// `error` placed under the member `token` (a JSON Pointer piece, or
/// several joined by "/"): its details' `path` gains "/" + token in front,
/// and null details become {path}. Other details are left as they are. So
/// a refusal names the member of the program it is about.
Error under_member(Error error, std::string_view token);

template <class T>
Result<T> under_member(Result<T> result, std::string_view token) {
  if (!result) return std::unexpected(under_member(std::move(result).error(), token));
  return result;
}

}  // namespace kelbrin::runtime::bounded
