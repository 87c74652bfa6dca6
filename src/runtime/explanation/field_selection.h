// Finding the explained field's value in a recorded query output: the rule
// the build uses for the observed value and the validation for the value
// retained in the "recorded-result" evidence.
#pragma once

#include <string_view>

#include "json/value.h"

namespace kelbrin::runtime::explanation {

/// The query result inside an output: `result` when that is an object with
/// a `fields` member (a recipe run's envelope), else the output itself.
const json::Value& unwrap_query_result(const json::Value& output);

/// An RFC 6901 pointer resolved in `value`; null when it leads nowhere.
json::Value resolve_json_pointer(const json::Value& value, std::string_view pointer);

/// The field's value: a text that begins with "/" is a JSON Pointer into the
/// unwrapped output; any other text names a member of its `fields`, else a
/// top-level member. Nothing found gives null.
json::Value select_field_value(const json::Value& unwrapped, std::string_view field);

/// M of X: the member, or null when absent or X is not an object.
const json::Value& member_or_null(const json::Value& value, std::string_view key);

}  // namespace kelbrin::runtime::explanation
