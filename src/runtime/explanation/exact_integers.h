// The exact-integer form of explanation facts: every JSON integer written as
// its decimal text, so a 64-bit value survives readers that hold numbers as
// doubles. Floating-point numbers, texts, booleans, null and keys are left
// as they are; nothing is ever rounded.
#pragma once

#include <cstdint>

#include "json/value.h"

namespace kelbrin::runtime::explanation {

/// Largest integer magnitude a document may carry as a JSON number (2^53 - 1).
inline constexpr std::uint64_t max_safe_integer = 9007199254740991ull;

/// A copy with every integer, at any depth, replaced by its decimal text.
json::Value encode_exact_integers(const json::Value& value);

/// A copy with every text that is exactly an integer in decimal ("-" and
/// digits, no leading zeros, within 64 bits) turned back into a number: the
/// layout of a recorded decode step, as the profile declared it.
json::Value decode_exact_integer_texts(const json::Value& value);

/// Whether some integer at any depth has a magnitude above 2^53 - 1.
bool has_unsafe_integer(const json::Value& value);

}  // namespace kelbrin::runtime::explanation
