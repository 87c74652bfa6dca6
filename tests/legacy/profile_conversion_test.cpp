#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/sha256.h"
#include "json/writer.h"
#include "legacy/profile_conversion.h"
#include "legacy_test_support.h"

namespace kelbrin::legacy {
namespace {

using testing::parse;

const std::string hp = R"({"root":{"rva":"0x10"},"type":"u32"})";
const std::string mana_chain = R"({"root":{"rva":"0x20","dereference":true},"chain":[{"offset":"0x8"}],"type":"u32"})";
const std::string mana_pointer = R"({"root":{"rva":"0x20","dereference":true},"pointerChain":[{"offset":"0x8"}],"type":"u32"})";

struct Expected {
  std::string document;  // the converted document; the input's SHA-256 replaces "@input"
  std::string code = {};
  std::string message = {};
};

std::string with_input_hash(std::string text, const json::Value& input) {
  const std::string hash = sha256_hex(json::canonical_json(input));
  for (std::size_t at; (at = text.find("@input")) != std::string::npos;) text.replace(at, 6, hash);
  return text;
}

TEST(ProfileConversion, HistoricalForms) {
  const struct {
    const char* name;
    std::string input;
    Expected expected;
  } cases[] = {
      {"readers become fields", R"({"readers":{"hp":)" + hp + "}}",
       {R"({"fields":{"hp":)" + hp + R"(},"schema":"kelbrin.profile.v2"})"}},
      {"fields win over readers, readers leave no trace",
       R"({"schema":"kelbrin.profile.v1","fields":{"hp":)" + hp + R"(},"readers":{"old":1}})",
       {R"({"fields":{"hp":)" + hp + R"(},"schema":"kelbrin.profile.v2"})"}},
      {"foreign keys move into a new provenance",
       R"({"schema":"kelbrin.profile.v1","fields":{"hp":)" + hp +
           R"(},"name":"old","offsets":[1,2],"provenance":{"sourceSchema":"x"}})",
       {R"({"fields":{"hp":)" + hp +
        R"(},"provenance":{"inputSha256":"@input","properties":{"name":"old","offsets":[1,2]}},"schema":"kelbrin.profile.v2"})"}},
      {"without foreign keys the provenance stays",
       R"({"schema":"kelbrin.profile.v1","buildKey":"b","fields":{"hp":)" + hp + R"(},"provenance":{"sourceSchema":"x"}})",
       {R"({"buildKey":"b","fields":{"hp":)" + hp + R"(},"provenance":{"sourceSchema":"x"},"schema":"kelbrin.profile.v2"})"}},
      {"chain becomes pointerChain", R"({"fields":{"mana":)" + mana_chain + "}}",
       {R"({"fields":{"mana":)" + mana_pointer + R"(},"schema":"kelbrin.profile.v2"})"}},
      {"pointerChain wins over chain",
       R"({"fields":{"mana":{"root":{"rva":"0x20","dereference":true},"chain":[{"offset":"0x99"}],"pointerChain":[{"offset":"0x8"}],"type":"u32"}}})",
       {R"({"fields":{"mana":)" + mana_pointer + R"(},"schema":"kelbrin.profile.v2"})"}},
      {"a current profile converts to itself",
       R"({"schema":"kelbrin.profile.v2","id":"p","fields":{"hp":)" + hp + "}}",
       {R"({"schema":"kelbrin.profile.v2","id":"p","fields":{"hp":)" + hp + "}}"}},
      {"fields array fails at loading", R"({"fields":[1]})", {"", "SCHEMA_VALIDATION_FAILED"}},
      {"readers only, fields empty after conversion fail at loading", R"({"readers":{}})",
       {"", "SCHEMA_VALIDATION_FAILED"}},
      {"no fields or readers", R"({"schema":"kelbrin.profile.v1","types":{}})",
       {"", "LEGACY_RECORDING_INVALID", "legacy profile has no fields/readers"}},
      {"empty object", "{}", {"", "LEGACY_RECORDING_INVALID", "legacy profile has no fields/readers"}},
      {"not an object", R"([{"fields":{}}])", {"", "LEGACY_RECORDING_INVALID", "legacy profile has no fields/readers"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    json::Value input = parse(c.input);
    auto converted = convert_historical_profile(input);
    if (!c.expected.code.empty()) {
      ASSERT_FALSE(converted);
      EXPECT_EQ(converted.error().code, c.expected.code);
      if (!c.expected.message.empty()) {
        EXPECT_EQ(converted.error().message, c.expected.message);
        EXPECT_TRUE(converted.error().details.is_null());
      }
      continue;
    }
    EXPECT_CURRENT(converted);
    EXPECT_EQ(*converted, parse(with_input_hash(c.expected.document, input)));
  }
}

TEST(TypeBundleConversion, NamedTypesOnly) {
  const std::string digest(64, 'a');
  const std::string types = R"({"Entry":{"kind":"struct","size":20,"fields":{"v":{"offset":0,"type":"u32"}}}})";
  auto converted = convert_historical_types(
      parse(R"({"schema":"kelbrin.types.v1","buildKey":"b@1","executableSha256":")" + digest + R"(","types":)" + types + "}"));
  EXPECT_CURRENT(converted);
  EXPECT_EQ(*converted, parse(R"({"schema":"kelbrin.types.v2","buildKey":"b@1","executableSha256":")" + digest +
                              R"(","types":)" + types + "}"));

  // Accepted here, refused by the catalog check of the result.
  auto empty = convert_historical_types(parse(R"({"types":{}})"));
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, parse(R"({"schema":"kelbrin.types.v2","types":{}})"));
  EXPECT_FALSE(testing::check_current(*empty));

  for (std::string_view refused : {R"({"types":[]})", R"({"buildKey":"b"})", "[]", "null"}) {
    SCOPED_TRACE(std::string(refused));
    auto failed = convert_historical_types(parse(refused));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, "LEGACY_RECORDING_INVALID");
    EXPECT_EQ(failed.error().message, "type bundle needs named types");
    EXPECT_TRUE(failed.error().details.is_null());
  }
}

}  // namespace
}  // namespace kelbrin::legacy
