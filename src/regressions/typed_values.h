// Typing of the expected and actual values of a regression expectation.
//
// Every comparison goes through `canonical_typed_value`: it checks that a
// JSON value is a value of the declared type and gives a canonical JSON form;
// two values of a type are equal exactly when their canonical forms are
// equal JSON values. Canonical forms exist only for comparison.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::regressions {

/// Largest integer magnitude a JSON number may carry exactly (2^53 - 1).
inline constexpr std::uint64_t max_exact_json_integer = 9007199254740991;

/// Where a value comes from: a case document (64-bit integers must be
/// strings) or a re-executed output (they may also be exact numbers).
enum class TypingMode : std::uint8_t { expected, actual };

/// The canonical form of `value` under `type`, or REGRESSION_VALUE_TYPE with
/// the typing message and no details.
Result<json::Value> canonical_typed_value(const json::Value& value, std::string_view type, TypingMode mode);

/// REGRESSION_VALUE_TYPE "nested 64-bit JSON integers require exact strings"
/// when an integer at any depth lies outside the exact range.
Result<void> check_nested_json_integers(const json::Value& value);

/// Both values type (expected in expected mode, actual in actual mode) and
/// their canonical forms are equal.
bool typed_values_equal(const json::Value& expected, const json::Value& actual, std::string_view type);

/// Reads a signed integer string ("-0x..", "0x..", or decimal with an
/// optional sign; the number after a prefix may carry one sign of its own).
/// Nothing when it does not read as a signed 128-bit number; `out_of_range`
/// is set when it reads but does not fit in 64 bits.
std::optional<std::int64_t> parse_signed_integer_text(std::string_view text, bool& out_of_range);

}  // namespace kelbrin::regressions
