// Members of JSON documents read before or beside their records: an absent
// member, or any member of a non-object, reads as null.
#pragma once

#include <string_view>

#include "json/value.h"

namespace kelbrin::recipes {

/// The null an absent member reads as.
inline const json::Value& null_value = json::Value::null_value();

/// The member `key` of `value`; null when `value` is no object or has no such member.
inline const json::Value& member(const json::Value& value, std::string_view key) {
  return value.member_or_null(key);
}

}  // namespace kelbrin::recipes
