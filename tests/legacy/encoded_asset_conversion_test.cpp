#include <gtest/gtest.h>

#include <string>

#include "legacy/encoded_asset_conversion.h"
#include "legacy_test_support.h"

namespace kelbrin::legacy {
namespace {

using testing::parse;

std::string descriptor(std::string_view schema, std::string_view extra = "") {
  return R"({"schema":")" + std::string(schema) + R"(","encoding":"gzip","decodedSha256":")" + std::string(64, 'a') +
         R"(","decodedBytes":100,"storedSha256":")" + std::string(64, 'b') + R"(","storedBytes":40)" +
         std::string(extra) + "}";
}

TEST(EncodedAssetConversion, FirstVersionAndCurrent) {
  const std::string current = descriptor("kelbrin.encoded-asset.v2");
  for (std::string_view extra : {R"(,"owner":"recipe:x","role":"payload")", R"(,"owner":null)", ""}) {
    SCOPED_TRACE(std::string(extra));
    auto converted = convert_encoded_asset_descriptor(parse(descriptor("kelbrin.encoded-asset.v1", extra)));
    EXPECT_CURRENT(converted);
    EXPECT_EQ(*converted, parse(current));
  }
  auto same = convert_encoded_asset_descriptor(parse(current));
  EXPECT_CURRENT(same);
  EXPECT_EQ(*same, parse(current));
}

TEST(EncodedAssetConversion, Refusals) {
  const struct {
    const char* name;
    std::string input;
    std::string code;
  } cases[] = {
      {"a member the current version lacks", descriptor("kelbrin.encoded-asset.v1", R"(,"note":"x")"),
       "SCHEMA_VALIDATION_FAILED"},
      {"an invalid current descriptor", descriptor("kelbrin.encoded-asset.v2", R"(,"role":"payload")"),
       "SCHEMA_VALIDATION_FAILED"},
      {"another encoding", R"({"schema":"kelbrin.encoded-asset.v1","encoding":"zstd","decodedSha256":")" +
                               std::string(64, 'a') + R"(","decodedBytes":1,"storedSha256":")" + std::string(64, 'b') +
                               R"(","storedBytes":1})",
       "SCHEMA_VALIDATION_FAILED"},
      {"a recipe", R"({"schema":"kelbrin.recipe.v2","id":"r"})", "ASSET_MIGRATION_UNSUPPORTED"},
      {"no schema", R"({"encoding":"gzip"})", "ASSET_MIGRATION_UNSUPPORTED"},
      {"a schema that is not text", R"({"schema":1})", "ASSET_MIGRATION_UNSUPPORTED"},
      {"an array", R"([{"schema":"kelbrin.encoded-asset.v1"}])", "ASSET_MIGRATION_UNSUPPORTED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto converted = convert_encoded_asset_descriptor(parse(c.input));
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().code, c.code);
    if (c.code == "ASSET_MIGRATION_UNSUPPORTED") {
      EXPECT_EQ(converted.error().message, "only encoded-asset.v1 is registered for descriptor conversion");
      EXPECT_TRUE(converted.error().details.is_null());
    }
  }
}

}  // namespace
}  // namespace kelbrin::legacy
