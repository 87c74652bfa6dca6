// JSON helpers of the migration tests: documents written inline, and
// member lookups that read as null where a member or object is missing.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "json/reader.h"
#include "json/value.h"

namespace kelbrin::migration::testing {

inline json::Value parse(std::string_view text) {
  auto v = json::parse_json_text(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

inline const json::Value& member(const json::Value& v, std::string_view key) {
  static const json::Value none;
  const json::Value* found = v.is_object() ? v.as_object().find(key) : nullptr;
  return found ? *found : none;
}

}  // namespace kelbrin::migration::testing
