// Shared pieces of the JSON tests.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/record_text_writer.h"
#include "json/value.h"

namespace kelbrin::json::testing {

/// The value of test text; a failed parse fails the test and reads as null.
inline Value parse(std::string_view text) {
  auto v = parse_json_text(text);
  EXPECT_TRUE(v) << text;
  return v ? std::move(*v) : Value();
}

/// A sink that keeps all it is handed and counts the pieces.
struct CollectingSink final : TextSink {
  std::string text;
  std::size_t pieces = 0;
  void put(std::string_view piece) override {
    text += piece;
    ++pieces;
  }
};

}  // namespace kelbrin::json::testing
