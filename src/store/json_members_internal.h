// String members of JSON documents, read before or beside their records.
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace kelbrin::store {

/// The member `key` when it is a string; nullptr when absent, of another
/// type, or when `value` is no object.
inline const json::Value* string_member(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  return member != nullptr && member->is_string() ? member : nullptr;
}

/// The text of the string member `key`; nullptr as for `string_member`.
inline const std::string* string_member_text(const json::Value& value, std::string_view key) {
  const json::Value* member = string_member(value, key);
  return member != nullptr ? &member->as_string() : nullptr;
}

}  // namespace kelbrin::store
