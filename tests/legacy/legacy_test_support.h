// Helpers of the historical conversion tests: parsing, and the document
// check that `validate` applies to the kinds the converters produce.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "json/reader.h"
#include "runtime/memory/memory_document_checks.h"
#include "runtime/profile/profile_loader.h"
#include "schema/document_validation.h"
#include "store/asset_documents.h"
#include "store/recipe_document.h"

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
