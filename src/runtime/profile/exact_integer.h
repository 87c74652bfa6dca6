// Exact integers of profiles and bounded programs.
//
// A value lies in [-2^63, 2^64 - 1], the union of the signed and unsigned
// 64-bit ranges, and is held in a signed 128-bit integer; callers narrow it
// as their context requires. Accepted are a JSON integer, and a text of an
// optional "-" followed by decimal digits or by "0x" (lower-case x) and
// hexadecimal digits of either case.
#pragma once

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::runtime::profile {

using ExactInteger = __int128;

inline constexpr ExactInteger exact_integer_min = -(static_cast<ExactInteger>(1) << 63);
inline constexpr ExactInteger exact_integer_max = (static_cast<ExactInteger>(1) << 64) - 1;

/// PROFILE_INVALID "expected string" for a fraction or any other kind of
/// value, "invalid exact integer" for malformed text; SELECTOR_OVERFLOW
/// "integer arithmetic exceeds signed-i64/unsigned-u64 domain" outside the
/// domain.
Result<ExactInteger> parse_exact_integer(const json::Value& value);

}  // namespace kelbrin::runtime::profile
