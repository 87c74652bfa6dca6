// The reader messages of typed records, built in one place.
//
// Every refusal of a typed reader is one line of text in one of these forms:
//   missing field `<key>`
//   duplicate field `<key>`                (readers of JSON text only)
//   unknown field `<key>`, expected <names>
//   invalid type: <found>, expected <expected>
//   invalid value: <found>, expected <expected>
//   invalid length <n>, expected <expected>
//   unknown variant `<name>`, expected <names>
// <found> describes the offending value (`describe_value`), <names> lists
// declared names in declaration order (`render_names`). A refusal is a
// `JsonError` without position; callers turn it into JSON_INVALID with
// `error_from_json`.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/value.h"

namespace kelbrin::json {

/// Expected-type texts of the value readers.
namespace expected_text {
inline constexpr std::string_view map = "a map";
inline constexpr std::string_view sequence = "a sequence";
inline constexpr std::string_view boolean = "a boolean";
inline constexpr std::string_view string = "a string";
inline constexpr std::string_view path = "path string";
inline constexpr std::string_view string_key = "a string key";
inline constexpr std::string_view any_value = "any valid JSON value";
inline constexpr std::string_view u16 = "u16";
inline constexpr std::string_view u32 = "u32";
inline constexpr std::string_view u64 = "u64";
inline constexpr std::string_view usize = "usize";
inline constexpr std::string_view i64 = "i64";
inline constexpr std::string_view f64 = "f64";
inline constexpr std::string_view variant_identifier = "variant identifier";
inline constexpr std::string_view field_identifier = "field identifier";
inline constexpr std::string_view fewer_in_array = "fewer elements in array";
inline constexpr std::string_view fewer_in_map = "fewer elements in map";
inline constexpr std::string_view string_or_map = "string or map";
inline constexpr std::string_view single_key_map = "map with a single key";
inline constexpr std::string_view newtype_variant = "newtype variant";
inline constexpr std::string_view unit = "unit";
}  // namespace expected_text

/// "null", "boolean `true`", "integer `-3`", "floating point `5.0`",
/// "string \"a\\\"b\"", "sequence", "map". Doubles use the one double form
/// of the writer; strings are quoted with ", \, \n, \r, \t and \0 escaped
/// and other control characters as \u{1b}.
std::string describe_value(const Value& value);
/// Appends the quoted, escaped text as in a string's description.
void append_quoted_text(std::string& out, std::string_view text);

/// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string render_names(std::span<const std::string_view> names);

/// "struct <name>" and "struct <name> with <n> elements" ("element" for 1).
std::string struct_text(std::string_view name);
std::string struct_with_elements_text(std::string_view name, std::size_t count);
/// "<k> elements in sequence" ("1 element in sequence").
std::string elements_in_sequence_text(std::size_t count);

JsonError missing_field(std::string_view key);
/// A field given twice in JSON text (readers of text only).
JsonError duplicate_field(std::string_view key);
/// `rendered_names` is `render_names` of the declared keys; an empty text
/// means the record declares none.
JsonError unknown_field(std::string_view key, std::string_view rendered_names);
JsonError unknown_variant(std::string_view name, std::string_view rendered_names);
JsonError invalid_type(const Value& found, std::string_view expected);
/// For a found thing that is not a value ("unit variant").
JsonError invalid_type_text(std::string_view found, std::string_view expected);
JsonError invalid_value(const Value& found, std::string_view expected);
JsonError invalid_length(std::size_t length, std::string_view expected);

}  // namespace kelbrin::json
