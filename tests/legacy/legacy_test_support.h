// Helpers of the historical conversion tests: historical documents written
// inline, parsing, and the document check that `validate` applies to the
// kinds the converters produce.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "runtime/memory/memory_document_checks.h"
#include "runtime/profile/profile_loader.h"
#include "schema/document_validation.h"
#include "store/asset_documents.h"
#include "store/recipe_document.h"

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

inline std::string compact(const json::Value& value) { return json::to_compact_string(value); }

}  // namespace kelbrin::legacy::test

namespace kelbrin::legacy::testing {

inline json::Value parse(std::string_view text) {
  auto value = json::parse_json(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

/// A folder of its own per test, removed afterwards.
class TempFolder {
 public:
  TempFolder() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    path_ = std::filesystem::path(KELBRIN_BINARY_DIR) / "tests" / "legacy-tmp" /
            (std::string(info->test_suite_name()) + "." + info->name());
    std::filesystem::remove_all(path_);
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view leaf) const { return path_ / leaf; }

 private:
  std::filesystem::path path_;
};

inline void put_file(const std::filesystem::path& path, std::string_view bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

/// The catalog check by the document's own schema, then its kind's own rules.
inline Result<void> check_current(const json::Value& document) {
  KELBRIN_CHECK(schema::validate_current_asset(document));
  const json::Value* schema = document.find("schema");
  const std::string id = schema != nullptr && schema->is_string() ? schema->as_string() : "";
  if (id == "kelbrin.profile.v2") {
    KELBRIN_CHECK(runtime::profile::load_profile(document));
  } else if (id == "kelbrin.memory-fixture.v2") {
    KELBRIN_CHECK(runtime::check_memory_fixture_document(document));
  } else if (id == "kelbrin.recipe.v2") {
    KELBRIN_CHECK(store::check_recipe_document(document));
  } else if (id == "kelbrin.encoded-asset.v2") {
    KELBRIN_CHECK(store::check_encoded_asset_document(document));
  }
  return {};
}

/// Expects a current document that passes `check_current`.
#define EXPECT_CURRENT(result)                                                        \
  do {                                                                                \
    ASSERT_TRUE(result) << (result).error().code << ": " << (result).error().message; \
    auto checked = ::kelbrin::legacy::testing::check_current(*(result));              \
    EXPECT_TRUE(checked) << checked.error().code << ": " << checked.error().message;  \
  } while (false)

}  // namespace kelbrin::legacy::testing
