// Helpers shared by the profile, layout, type bundle and bounded program
// tests: JSON from text and checks of an expected outcome.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "core/error.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"

namespace kelbrin::runtime::profile_test {

inline json::Value J(std::string_view text) {
  Result<json::Value> parsed = json::parse_json(text);
  if (!parsed) {
    ADD_FAILURE() << "bad fixture JSON: " << parsed.error().message << "\n" << text;
    return {};
  }
  return *std::move(parsed);
}

inline std::string compact(const json::Value& value) { return json::to_compact_string(value); }

/// An expected outcome: success when `code` is empty, else that error.
struct Expected {
  std::string code;
  std::string message;
};

template <class T>
::testing::AssertionResult has_outcome(const Result<T>& result, const Expected& expected) {
  if (expected.code.empty()) {
    if (result) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "expected success, got " << display_error(result.error());
  }
  if (result) return ::testing::AssertionFailure() << "expected " << expected.code << ", got success";
  if (result.error().code == expected.code && result.error().message == expected.message) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "expected " << expected.code << ": " << expected.message
                                       << ", got " << display_error(result.error());
}

/// A version-2 profile document holding the given members.
inline std::string v2(const std::string& members) {
  return R"({"schema": "kelbrin.profile.v2", )" + members + "}";
}

}  // namespace kelbrin::runtime::profile_test
