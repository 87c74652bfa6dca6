// Small collections over JSON values and texts shared by command handlers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kelbrin::cli {

/// The string elements of `values`, in order; other kinds are skipped.
std::vector<std::string> collect_json_strings(const json::Array& values);
/// "name=value" per member, in key order: a string value as its text, any
/// other value in its compact JSON form.
std::vector<std::string> collect_name_value_strings(const json::Object& object);
/// Position-wise byte equality; the caller has compared the lengths.
bool string_lists_equal(const std::vector<std::string>& a, const std::vector<std::string>& b);
/// Removes one final line feed and a carriage return right before it.
std::string_view trim_trailing_newline(std::string_view text);

}  // namespace kelbrin::cli
