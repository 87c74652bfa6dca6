// Reading JSON text into a Value.
//
// The whole input is one value, optionally surrounded by blanks, tabs, line
// feeds and carriage returns; nothing else is skipped (no byte-order mark, no
// comments). Arrays and objects nest at most `max_nesting_depth` deep. A
// repeated object key keeps its last value. Integers without fraction or
// exponent that fit become u64 (>= 0) or i64 (< 0); every other number is a
// double (including -0). Failures carry one of the fixed reason texts and a
// position: line = 1 + line feeds before the point of failure, column =
// bytes from the start of that line up to and including the failing byte.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::json {

/// Deepest nesting of arrays and objects that reads; the next level fails
/// with "recursion limit exceeded".
inline constexpr int max_nesting_depth = 127;

/// A failure of the reader, or of turning a value into a record (line 0).
struct JsonError {
  std::string reason;
  std::uint64_t line = 0;    // 0 = no position
  std::uint64_t column = 0;
};

/// Reason texts of the reader.
namespace reason {
inline constexpr std::string_view eof_list = "EOF while parsing a list";
inline constexpr std::string_view eof_object = "EOF while parsing an object";
inline constexpr std::string_view eof_string = "EOF while parsing a string";
inline constexpr std::string_view eof_value = "EOF while parsing a value";
inline constexpr std::string_view expected_colon = "expected `:`";
inline constexpr std::string_view expected_list_comma_or_end = "expected `,` or `]`";
inline constexpr std::string_view expected_object_comma_or_end = "expected `,` or `}`";
inline constexpr std::string_view expected_ident = "expected ident";
inline constexpr std::string_view expected_value = "expected value";
inline constexpr std::string_view expected_double_quote = "expected `\"`";
inline constexpr std::string_view invalid_escape = "invalid escape";
inline constexpr std::string_view invalid_number = "invalid number";
inline constexpr std::string_view number_out_of_range = "number out of range";
inline constexpr std::string_view invalid_unicode = "invalid unicode code point";
inline constexpr std::string_view control_character =
    "control character (\\u0000-\\u001F) found while parsing a string";
inline constexpr std::string_view key_must_be_string = "key must be a string";
inline constexpr std::string_view expected_numeric_key =
    "invalid value: expected key to be a number in quotes";
inline constexpr std::string_view float_key_not_finite =
    "float key must be finite (got NaN or +/-inf)";
inline constexpr std::string_view lone_leading_surrogate = "lone leading surrogate in hex escape";
inline constexpr std::string_view trailing_comma = "trailing comma";
inline constexpr std::string_view trailing_characters = "trailing characters";
inline constexpr std::string_view unexpected_end_of_hex_escape = "unexpected end of hex escape";
inline constexpr std::string_view recursion_limit = "recursion limit exceeded";
}  // namespace reason

/// Told, as a parse moves on, that the input before an offset will not be
/// read again (but for a failure's position, counted from the start), so
/// that a mapped input can let those pages go: a long document then never
/// holds its whole text and its whole value at once.
struct ConsumedInput {
  void (*release)(void* context, std::size_t offset) = nullptr;
  void* context = nullptr;
};
/// Bytes of input read between two calls of ConsumedInput::release: large
/// enough that the calls cost nothing next to the parse, small next to the
/// documents worth it.
inline constexpr std::size_t consumed_input_step = std::size_t{4} << 20;

/// Parses raw bytes; strings must be valid UTF-8.
std::expected<Value, JsonError> parse_json_bytes(std::string_view bytes);
/// The same, telling `consumed` how far the input was read.
std::expected<Value, JsonError> parse_json_bytes(std::string_view bytes, ConsumedInput consumed);
/// The same for bytes that stand inside `enclosing_depth` open arrays and
/// objects of a larger document: the nesting limit counts those too.
std::expected<Value, JsonError> parse_json_bytes_nested(std::string_view bytes,
                                                        int enclosing_depth);
/// The value at the start of `bytes` (no blanks before it) and how many
/// bytes it takes; what follows it is not read. Nothing when it does not
/// parse: the caller reads it again whole for the fault.
std::optional<std::pair<Value, std::size_t>> parse_json_prefix_nested(std::string_view bytes,
                                                                      int enclosing_depth);
/// Parses text already known to be UTF-8 (same rules).
std::expected<Value, JsonError> parse_json_text(std::string_view text);
/// Parses bytes; a failure becomes JSON_INVALID.
Result<Value> parse_json(std::string_view bytes);
Result<Value> parse_json(std::string_view bytes, ConsumedInput consumed);

/// "<reason>" or "<reason> at line L column C".
std::string json_error_to_string(const JsonError& error);
/// JSON_INVALID with the error text as message and no details.
Error error_from_json(const JsonError& error);

}  // namespace kelbrin::json
