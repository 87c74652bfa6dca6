// Writing a Value as JSON text.
//
// Compact form: no white space; members in key order. This is also the
// canonical form that documents are digested in. Pretty form: two blanks of
// indentation per level, one element or member per line, ": " after keys,
// "[]" and "{}" for empty containers, no trailing line feed.
// Strings: `"` and `\` escaped, 0x08/09/0A/0C/0D as \b \t \n \f \r, other
// bytes below 0x20 as \u00xx (lower-case hex), everything else copied.
// Doubles: the one double form (`format_double`); non-finite ones as null.
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace kelbrin::json {

std::string to_compact_string(const Value& value);
std::string to_pretty_string(const Value& value);
void write_compact(std::string& out, const Value& value);
void write_pretty(std::string& out, const Value& value, int indent_level = 0);

/// Appends the quoted, escaped string.
void write_json_string(std::string& out, std::string_view text);

/// The one double form of the program: shortest round-trip digits; plain
/// decimal with a point when the decimal exponent is in [-5, 15] (0.0, -0.0,
/// 1000000000000000.0, 0.00001), otherwise d[.ddd]e±X (1e+16, 1.5e-7).
/// Non-finite values give "null".
std::string format_double(double value);
void append_double(std::string& out, double value);

/// "0x" + lower-case hex without leading zeros ("0x0" for zero).
std::string hex_address(std::uint64_t value);
Value hex_address_to_json(std::uint64_t value);

}  // namespace kelbrin::json

namespace kelbrin::json {
/// The bytes a document is digested and compared in (the compact form).
inline std::string canonical_json(const Value& value) { return to_compact_string(value); }
}  // namespace kelbrin::json
