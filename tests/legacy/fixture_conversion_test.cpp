#include <gtest/gtest.h>

#include <string>

#include "core/sha256.h"
#include "json/writer.h"
#include "legacy/fixture_conversion.h"
#include "legacy_test_support.h"
#include "runtime/memory/memory_fixture.h"

namespace kelbrin::legacy {
namespace {

using testing::parse;

const std::string digest(64, 'e');
const std::string identity = R"({"pid":7,"instance":"7:1","alive":true,"executablePath":"C:\\Wow.exe","executableSha256":")" +
                             digest + R"("})";
const std::string module = R"({"name":"Wow.exe","base":"0x400000","size":4096})";
const std::string module_filled =
    R"({"name":"Wow.exe","base":"0x400000","size":4096,"path":"","executableSha256":")" + digest + R"("})";

std::string current(std::string rest) {
  return R"({"schema":"kelbrin.memory-fixture.v2","identity":)" + identity + "," + rest + "}";
}

TEST(FixtureConversion, HistoricalForms) {
  const struct {
    const char* name;
    std::string input;
    std::string expected;
  } cases[] = {
      {"wrapper keys beside the fixture are dropped",
       R"({"fixture":{"identity":)" + identity + R"(,"modules":[],"segments":[]},"note":"x","schema":"old"})",
       current(R"("modules":[],"segments":[])")},
      {"a single module becomes the list, filled from the identity",
       R"({"identity":)" + identity + R"(,"module":)" + module + R"(,"segments":[]})",
       current(R"("modules":[)" + module_filled + R"(],"segments":[])")},
      {"memory keys become segments in key-text order",
       R"({"identity":)" + identity + R"(,"modules":[],"memory":{"0x2000":"aabb","4096":"cc","+16":"01","0X1F":"dd","00":"ee"}})",
       current(R"("modules":[],"segments":[{"address":"0x10","dataHex":"01"},{"address":"0x0","dataHex":"ee"},)"
               R"({"address":"0x1f","dataHex":"dd"},{"address":"0x2000","dataHex":"aabb"},{"address":"0x1000","dataHex":"cc"}])")},
      {"segments win over memory",
       R"({"identity":)" + identity + R"(,"modules":[],"segments":[{"address":"0x10","dataHex":"01"}],"memory":{"0x20":"02"}})",
       current(R"("modules":[],"segments":[{"address":"0x10","dataHex":"01"}])")},
      {"expected wins over expectation; regions and mutations are kept",
       R"({"identity":)" + identity +
           R"(,"modules":[],"segments":[{"address":"0x10","dataHex":"01"}],"expected":{"fields":{"a":1}},)"
           R"("expectation":{"fields":{"b":2}},"mutations":[{"read":1,"address":"0x10","dataHex":"02"}],"other":1})",
       current(R"("modules":[],"segments":[{"address":"0x10","dataHex":"01"}],"expectation":{"fields":{"a":1}},)"
               R"("mutations":[{"read":1,"address":"0x10","dataHex":"02"}])")},
      {"a current fixture keeps its provenance",
       current(R"("modules":[],"segments":[],"provenance":{"sourceSchema":"kelbrin.memory-fixture.v1"})"),
       current(R"("modules":[],"segments":[],"provenance":{"sourceSchema":"kelbrin.memory-fixture.v1"})")},
      {"a historical fixture's provenance is not carried",
       R"({"identity":)" + identity + R"(,"modules":[],"segments":[],"provenance":{"sourceSchema":"x"}})",
       current(R"("modules":[],"segments":[])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto converted = convert_historical_fixture(parse(c.input));
    EXPECT_CURRENT(converted);
    EXPECT_EQ(*converted, parse(c.expected));
  }
}

TEST(FixtureConversion, DefaultIdentityNamesTheFixtureContent) {
  // An identity without "instance" is replaced whatever else it held; the
  // executable digest then comes from the first module.
  const json::Value source = parse(R"({"identity":{"pid":9,"alive":false},"modules":[{"name":"Wow.exe","base":"0x400000",)"
                                   R"("size":4096,"executableSha256":")" + digest + R"("}],"memory":{"0x400000":"4d5a"}})");
  auto converted = convert_historical_fixture(parse(R"({"fixture":)" + json::canonical_json(source) + "}"));
  EXPECT_CURRENT(converted);
  json::Value expected_identity = parse(R"({"pid":0,"alive":true,"executablePath":"","executableSha256":")" + digest + R"("})");
  expected_identity.as_object().set("instance", json::Value("fixture:" + sha256_hex(json::canonical_json(source))));
  EXPECT_EQ(*converted->find("identity"), expected_identity);
  EXPECT_EQ(*converted->find("modules"), parse(R"([{"name":"Wow.exe","base":"0x400000","size":4096,"path":"","executableSha256":")" +
                                               digest + R"("}])"));

  // The converted fixture answers reads from the historical memory map.
  auto fixture = runtime::load_memory_fixture(*converted);
  ASSERT_TRUE(fixture) << fixture.error().message;
  auto read = (*fixture)->read(0x400000, 2);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_TRUE(read->complete);
  EXPECT_EQ(read->dataHex, "4d5a");
}

TEST(FixtureConversion, Refusals) {
  const struct {
    const char* name;
    std::string input;
    std::string code;
    std::string message = {};
  } cases[] = {
      {"modules not an array", R"({"identity":)" + identity + R"(,"modules":{},"segments":[]})", "LEGACY_RECORDING_INVALID",
       "fixture modules must be array"},
      {"memory key not an integer", R"({"identity":)" + identity + R"(,"modules":[],"memory":{"0x10":"aa","abc":"bb"}})",
       "LEGACY_RECORDING_INVALID", "fixture memory keys must be unsigned integer addresses"},
      {"negative memory key", R"({"modules":[],"memory":{"-1":"aa"}})", "LEGACY_RECORDING_INVALID",
       "fixture memory keys must be unsigned integer addresses"},
      {"memory key beyond 64 bits", R"({"modules":[],"memory":{"0x10000000000000000":"aa"}})", "LEGACY_RECORDING_INVALID",
       "fixture memory keys must be unsigned integer addresses"},
      {"empty memory key", R"({"modules":[],"memory":{"":"aa"}})", "LEGACY_RECORDING_INVALID",
       "fixture memory keys must be unsigned integer addresses"},
      {"module that is a number is left to the loader", R"({"modules":[3],"segments":[]})", "SCHEMA_VALIDATION_FAILED"},
      {"null module lacks a name", R"({"modules":[null],"segments":[]})", "SCHEMA_VALIDATION_FAILED"},
      {"no segments or memory", R"({"modules":[]})", "SCHEMA_VALIDATION_FAILED"},
      {"payload the current format refuses", R"({"modules":[],"memory":{"16":"xyz"}})", "SCHEMA_VALIDATION_FAILED"},
      {"not an object", "[1]", "SCHEMA_VALIDATION_FAILED"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto converted = convert_historical_fixture(parse(c.input));
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().code, c.code) << converted.error().message;
    if (!c.message.empty()) {
      EXPECT_EQ(converted.error().message, c.message);
      EXPECT_TRUE(converted.error().details.is_null());
    }
  }
}

}  // namespace
}  // namespace kelbrin::legacy
