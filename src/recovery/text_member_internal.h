// Text members of JSON documents read before or beside their records.
#pragma once

#include <string>
#include <string_view>

#include "json/value.h"

namespace kelbrin::recovery {

/// The text of the string member `name`; nullptr when `value` is null, no
/// object, or its member is absent or no string.
inline const std::string* text_member(const json::Value* value, std::string_view name) {
  const json::Value* found = value != nullptr ? value->find(name) : nullptr;
  return found != nullptr && found->is_string() ? &found->as_string() : nullptr;
}

}  // namespace kelbrin::recovery
