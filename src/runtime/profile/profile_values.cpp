#include "runtime/profile/profile_values.h"

#include <algorithm>

#include "runtime/profile/profile_errors.h"

namespace kelbrin::runtime::profile {

const json::Value& member_or_null(const json::Value& object, std::string_view key) {
  return object.member_or_null(key);
}

Result<void> reject_unknown_profile_keys(const json::Value& value,
                                         std::initializer_list<std::string_view> allowed) {
  if (!value.is_object()) {
    return fail(error_code::profile_invalid, std::string(profile_message::expected_object));
  }
  for (const json::Member& member : value.as_object()) {
    if (std::find(allowed.begin(), allowed.end(), member.key) == allowed.end()) {
      return fail(error_code::profile_invalid,
                  std::string(profile_message::unknown_property) + member.key);
    }
  }
  return {};
}

Result<std::string_view> require_json_string(const json::Value& value) {
  if (!value.is_string()) {
    return fail(error_code::profile_invalid, std::string(profile_message::expected_string));
  }
  return std::string_view(value.as_string());
}

std::string escape_pointer_segment(std::string_view key) {
  std::string out;
  out.reserve(key.size());
  for (const char c : key) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

}  // namespace kelbrin::runtime::profile
