// Exact unsigned 64-bit integers that arrive as a JSON number or as text.
//
// A JSON unsigned integer gives its value. A string is read exactly:
// "0x"/"0X", an optional "+", then hexadecimal digits of either case; or an
// optional "+" then decimal digits. Leading zeros are allowed; nothing is
// trimmed; the value must fit in 64 bits.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin {

namespace error_code {
inline constexpr std::string_view integer_invalid = "INTEGER_INVALID";
}  // namespace error_code

namespace unsigned_integer_message {
/// For a value that is neither an unsigned integer nor a string.
inline constexpr std::string_view expected = "expected unsigned integer or exact string";
/// Followed by the whole string as given.
inline constexpr std::string_view invalid_prefix = "invalid unsigned integer: ";
}  // namespace unsigned_integer_message

/// The value of an unsigned JSON integer or exact string; INTEGER_INVALID
/// for anything else.
Result<std::uint64_t> parse_unsigned(const json::Value& value);
/// The string rules of parse_unsigned alone.
Result<std::uint64_t> parse_unsigned_text(std::string_view text);

}  // namespace kelbrin
