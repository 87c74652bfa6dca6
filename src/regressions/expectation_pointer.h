// JSON pointers of regression expectations (RFC 6901 tokens): splitting,
// lookup in a re-executed result, and the reader's indeterminate marks.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::regressions {

/// Error {code, message, details {instancePointer}}: how every regression
/// document rule points into the checked document.
Error error_with_instance_pointer(std::string_view code, std::string_view pointer, std::string_view message);

/// The unescaped tokens of a pointer that begins with "/":
/// REGRESSION_POINTER_INVALID "JSON pointer contains an invalid ~ escape".
Result<std::vector<std::string>> split_json_pointer(std::string_view pointer);

/// The empty pointer has no tokens; any other must begin with "/"
/// (REGRESSION_POINTER_INVALID "JSON pointer must be empty or start with /").
Result<std::vector<std::string>> parse_expectation_pointer(std::string_view pointer);

/// The value the tokens name in `root` (RFC 6901: array elements only by a
/// decimal index without sign or leading zero), or nullptr.
const json::Value* lookup_json_pointer(const json::Value& root, const std::vector<std::string>& tokens);

/// Whether the reader marked the field the tokens name as indeterminate in
/// the result envelope: a member of `result.indeterminate` named after a
/// `/result/fields/<name>` pointer, or an `indeterminate` member that is
/// neither null, false nor an object on the way to the addressed value.
bool field_marked_indeterminate(const json::Value& envelope, const std::vector<std::string>& tokens);

}  // namespace kelbrin::regressions
