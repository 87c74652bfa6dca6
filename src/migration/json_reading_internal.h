// JSON reading shared by the migration steps: member lookups on values that
// may not be objects, and record reads turned into this area's Result.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "json/reader.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::migration {

/// A copy of the member's value; null when absent or `value` is not an object.
inline json::Value member_or_null(const json::Value& value, std::string_view key) {
  const json::Value* found = value.find(key);
  return found != nullptr ? *found : json::Value();
}

/// The member's text; nullptr when absent, not a string, or `value` is not an object.
inline const std::string* string_member(const json::Value& value, std::string_view key) {
  const json::Value* found = value.find(key);
  return found != nullptr && found->is_string() ? &found->as_string() : nullptr;
}

/// A record read as a Result: a failure becomes JSON_INVALID with its text.
template <class T>
Result<T> read_json(json::ReadResult<T> read) {
  if (!read) return fail(json::error_from_json(read.error()));
  return std::move(*read);
}

}  // namespace kelbrin::migration
