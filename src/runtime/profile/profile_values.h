// Small checks and readers applied to the JSON values of profile documents,
// layouts and bounded programs.
//
// Objects keep their keys in ascending byte order, so "the first offending
// key" is the smallest one. An absent member is read as JSON null
// (`member_or_null`), which every reader here refuses with its own message.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::runtime::profile {

/// The member `key` of an object, or a shared JSON null when the value is
/// no object or has no such member.
const json::Value& member_or_null(const json::Value& object, std::string_view key);

/// PROFILE_INVALID "expected object" for a non-object, "unknown property
/// <key>" for the first key (ascending) outside `allowed`.
Result<void> reject_unknown_profile_keys(const json::Value& value,
                                         std::initializer_list<std::string_view> allowed);

/// The text of a JSON string; PROFILE_INVALID "expected string" otherwise.
Result<std::string_view> require_json_string(const json::Value& value);

/// One JSON Pointer segment: "~" as "~0", then "/" as "~1".
std::string escape_pointer_segment(std::string_view key);

}  // namespace kelbrin::runtime::profile
