// Historical documents written inline in the converter tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "json/reader.h"
#include "json/value.h"

namespace kelbrin::legacy::test {

/// 64 hexadecimal digits: stands for any SHA-256 text.
inline const std::string a64(64, 'a');

/// Parses `text` after replacing each "$A" with `a64`.
inline json::Value doc(std::string text) {
  for (std::size_t at; (at = text.find("$A")) != std::string::npos;) text.replace(at, 2, a64);
  auto parsed = json::parse_json(text);
  EXPECT_TRUE(parsed) << text;
  return parsed ? std::move(*parsed) : json::Value();
}

/// The member at a "/"-separated path of object keys and array indexes.
inline const json::Value& at(const json::Value& value, const std::string& path) {
  static const json::Value missing;
  const json::Value* current = &value;
  std::size_t start = 1;
  while (start <= path.size() && current != nullptr) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string key = path.substr(start, end - start);
    if (current->is_array()) {
      std::size_t index = std::stoul(key);
      current = index < current->as_array().size() ? &current->as_array()[index] : nullptr;
    } else {
      current = current->find(key);
    }
    start = end + 1;
  }
  return current != nullptr ? *current : missing;
}

}  // namespace kelbrin::legacy::test
