// Members of JSON documents read before or beside their records: an absent
// member, or any member of a non-object, reads as null.
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace kelbrin::recovery {

/// The null an absent member reads as.
inline const json::Value& null_value = json::Value::null_value();

/// The member `key` of `value`; null when `value` is no object or has no such member.
inline const json::Value& member(const json::Value& value, std::string_view key) {
  return value.member_or_null(key);
}

/// The text of the string member `name`; nullptr when `value` is null, no
/// object, or its member is absent or no string.
inline const std::string* text_member(const json::Value* value, std::string_view name) {
  const json::Value* found = value != nullptr ? value->find(name) : nullptr;
  return found != nullptr && found->is_string() ? &found->as_string() : nullptr;
}

}  // namespace kelbrin::recovery
