// Shared pieces of the JSON tests.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "json/reader.h"
#include "json/value.h"

namespace kelbrin::json::testing {

/// The value of test text; a failed parse fails the test and reads as null.
inline Value parse(std::string_view text) {
  auto v = parse_json_text(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : Value();
}

}  // namespace kelbrin::json::testing
