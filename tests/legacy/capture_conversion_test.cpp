#include "legacy/capture_conversion.h"

#include <gtest/gtest.h>

#include "json/writer.h"
#include "legacy/legacy_provenance.h"
#include "legacy/legacy_test_support.h"

namespace kelbrin::legacy {
namespace {

using test::at;
using test::doc;

constexpr std::string_view input_path = "/caps/run1/capture.json";
const std::string file_sha(64, 'b');

// A runtime dump of one section at 0x1000; `complete` and the section's
// extra members vary per case.
std::string dump(const std::string& complete, const std::string& section, const std::string& extra = "") {
  return R"({"schema":"kelbrin.runtime-dump.v4","product":"demo","buildKey":"demo@1","executableSha256":"$A",)"
         R"("complete":)" + complete + extra +
         R"(,"sections":[{"name":".text","rva":"0x1000","bytes":"0x1000","file":"text.bin","sha256":"$A")" +
         section + "}]}";
}

Result<json::Value> convert(const std::string& text) {
  return convert_legacy_capture(doc(text), input_path, file_sha);
}

TEST(LegacyCapture, CompleteSectionIsOneFragment) {
  Result<json::Value> converted = convert(dump("true", R"(,"protection":"rx")"));
  ASSERT_TRUE(converted) << display_error(converted.error());
  EXPECT_EQ(json::to_compact_string(at(*converted, "/sections/0")),
            json::to_compact_string(doc(R"({"characteristics":0,"executable":true,"fragments":[{"file":"/caps/run1/text.bin",
                "offset":0,"rva":4096,"sha256":"$A","size":4096}],"gapMetadata":[],"name":".text","protection":"rx",
                "rva":4096,"size":4096})")));
  EXPECT_EQ(at(*converted, "/source/captureId"), json::Value("legacy-" + file_sha));
  EXPECT_EQ(at(*converted, "/source/processInstance"),
            json::make_object({{"legacyManifest", std::string(input_path)}}));
  EXPECT_EQ(at(*converted, "/source/atomic"), json::Value(false));
  EXPECT_EQ(at(*converted, "/moduleName"), json::Value("Wow.exe"));
  EXPECT_EQ(at(*converted, "/moduleSha256"), json::Value(test::a64));
  json::Value record = conversion_record("kelbrin.runtime-dump.v4", doc(dump("true", R"(,"protection":"rx")")));
  record.as_object().set("originalSha256", file_sha);
  record.as_object().set("originalPath", std::string(input_path));
  record.as_object().set("coverage", "original-known-ranges-only");
  record.as_object().set("pathTransformation", "relative-file-paths-to-owner-absolute");
  EXPECT_EQ(at(*converted, "/metadata"), json::make_object({{"conversion", record}}));
}

TEST(LegacyCapture, GapsSplitTheSection) {
  const std::string gap = R"(,"readSize":3584,"shortRead":true,"gaps":[{"offset":"0x800","size":"0x200"}])";
  Result<json::Value> converted = convert(dump("false", gap, R"(,"captureId":"c7","processInstance":{"pid":1})"));
  ASSERT_TRUE(converted) << display_error(converted.error());
  const json::Value& fragments = at(*converted, "/sections/0/fragments");
  ASSERT_EQ(fragments.as_array().size(), 2u);
  EXPECT_EQ(at(fragments, "/0/rva"), json::Value(0x1000));
  EXPECT_EQ(at(fragments, "/0/size"), json::Value(0x800));
  EXPECT_EQ(at(fragments, "/1/rva"), json::Value(0x1A00));
  EXPECT_EQ(at(fragments, "/1/offset"), json::Value(0xA00));
  EXPECT_EQ(at(fragments, "/1/size"), json::Value(0x600));
  EXPECT_EQ(at(*converted, "/sections/0/gapMetadata"), doc(R"([{"offset":"0x800","size":"0x200"}])"));
  EXPECT_EQ(at(*converted, "/source/captureId"), json::Value("c7"));
  EXPECT_EQ(at(*converted, "/source/processInstance"), doc(R"({"pid":1})"));
}

TEST(LegacyCapture, SectionFlagsIdentityAndRequestedSections) {
  struct Case {
    const char* name;
    std::string document;
    const char* pointer;
    const char* expected;
  };
  const Case cases[] = {
      {"execute bit", dump("true", R"(,"characteristics":"0x20000000","protection":"r")"), "/sections/0/executable",
       "true"},
      {"no flags", dump("true", R"(,"characteristics":4294967296,"protection":5)"), "/sections/0",
       nullptr},
      {"requested but missing",
       dump("true", "", R"(,"requestedSections":[".text",".data",".TEXT"])"), "/unavailableSections",
       R"([".data",".TEXT"])"},
      {"product from the build key",
       R"({"schema":"kelbrin.runtime-dump.v4","buildKey":"classic@1","executableSha256":"$A","complete":true,"sections":[]})",
       "/identity/product", R"("classic")"},
      {"version 1 input keeps its members",
       R"({"schema":"kelbrin.analysis-input.v1","identity":{"buildKey":"wow@1","executableSha256":"$A"},
          "moduleName":"WowT.exe","moduleSha256":"$A","source":{"kind":"disk","file":"Wow.exe","sha256":"$A"}})",
       "", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<json::Value> converted = convert(c.document);
    ASSERT_TRUE(converted) << display_error(converted.error());
    if (c.expected != nullptr) {
      EXPECT_EQ(at(*converted, c.pointer), doc(c.expected));
    }
  }
  Result<json::Value> flags = convert(cases[1].document);
  EXPECT_EQ(at(*flags, "/sections/0/characteristics"), json::Value(0));
  EXPECT_EQ(at(*flags, "/sections/0/protection"), json::Value(""));
  EXPECT_EQ(at(*flags, "/sections/0/executable"), json::Value(false));

  Result<json::Value> v1 = convert(cases[4].document);
  EXPECT_EQ(at(*v1, "/identity/product"), json::Value("wow"));
  EXPECT_EQ(at(*v1, "/moduleName"), json::Value("WowT.exe"));
  EXPECT_EQ(at(*v1, "/source/file"), json::Value("/caps/run1/Wow.exe"));
}

TEST(LegacyCapture, CurrentInputPassesThrough) {
  const json::Value current = doc(R"({"schema":"kelbrin.analysis-input.v2","identity":{"product":"wow","buildKey":"w@1",
      "executableSha256":"$A"},"moduleName":"Wow.exe","moduleSha256":"$A","source":{"kind":"disk","file":"Wow.exe","sha256":"$A"}})");
  Result<json::Value> passed = convert_legacy_capture(current, input_path, file_sha);
  ASSERT_TRUE(passed) << display_error(passed.error());
  EXPECT_EQ(*passed, current);
}

TEST(LegacyCapture, RefusesInconsistentCaptures) {
  struct Refusal {
    const char* name;
    std::string document;
    const char* code;
    const char* message;
  };
  const std::string gap = R"(,"gaps":[{"offset":"0x800","size":"0x200"}])";
  const Refusal refusals[] = {
      {"no schema", "{}", "LEGACY_ANALYSIS_SCHEMA_UNSUPPORTED", ""},
      {"other schema", R"({"schema":"kelbrin.runtime-dump.v3"})", "LEGACY_ANALYSIS_SCHEMA_UNSUPPORTED",
       "kelbrin.runtime-dump.v3"},
      {"identity invalid", dump("true", "", R"(,"status":"identity_invalid")"), "INPUT_IDENTITY_INVALID",
       "legacy runtime capture has invalid identity"},
      {"atomic", dump("true", "", R"(,"atomic":true)"), "INPUT_IDENTITY_INVALID",
       "legacy runtime capture has invalid identity"},
      {"no sections", R"({"schema":"kelbrin.runtime-dump.v4","complete":true})", "ANALYSIS_INPUT_INVALID",
       "legacy sections required"},
      {"unsealed", dump("true", R"(,"sealed":false)"), "INPUT_UNSEALED", "legacy capture is unsealed"},
      {"untrusted", dump("true", R"(,"trusted":false)"), "INPUT_UNSEALED", "legacy capture is unsealed"},
      {"rva past 32 bits",
       R"({"schema":"kelbrin.runtime-dump.v4","complete":true,"sections":[{"rva":4294967296,"bytes":1}]})",
       "RVA_INVALID", "integer exceeds PE RVA range"},
      {"rva not an integer", R"({"schema":"kelbrin.runtime-dump.v4","complete":true,"sections":[{"rva":"x","bytes":1}]})",
       "INTEGER_INVALID", "invalid unsigned integer: x"},
      {"section overflow",
       R"({"schema":"kelbrin.runtime-dump.v4","complete":true,"sections":[{"rva":"0xFFFFF000","bytes":"0x1000"}]})",
       "INPUT_RANGE_INVALID", "section overflow"},
      {"partial without gaps", dump("false", ""), "ANALYSIS_INPUT_INVALID",
       "partial legacy section requires explicit gaps"},
      {"gap past the section", dump("false", R"(,"gaps":[{"offset":"0xF00","size":"0x101"}])"),
       "INPUT_RANGE_INVALID", "legacy gap exceeds section"},
      {"empty gap", dump("false", R"(,"gaps":[{"offset":"0x10","size":0}])"), "INPUT_RANGE_INVALID",
       "empty legacy gap"},
      {"gap not an object", dump("false", R"(,"gaps":[3])"), "INTEGER_INVALID",
       "expected unsigned integer or exact string"},
      {"overlapping gaps",
       dump("false", R"(,"readSize":3584,"shortRead":true,"gaps":[{"offset":0,"size":"0x100"},{"offset":"0xFF","size":"0x100"}])"),
       "INPUT_RANGE_INVALID", "overlapping legacy gaps"},
      {"complete with a gap", dump("true", R"(,"readSize":3584,"shortRead":true)" + gap), "ANALYSIS_INPUT_INVALID",
       "legacy readSize/complete/gaps inconsistent"},
      {"gap without readSize", dump("false", R"(,"shortRead":true)" + gap), "ANALYSIS_INPUT_INVALID",
       "legacy readSize/complete/gaps inconsistent"},
      {"wrong readSize", dump("false", R"(,"readSize":3000,"shortRead":true)" + gap), "ANALYSIS_INPUT_INVALID",
       "legacy readSize/complete/gaps inconsistent"},
      {"shortRead false with a gap", dump("false", R"(,"readSize":3584,"shortRead":false)" + gap),
       "ANALYSIS_INPUT_INVALID", "legacy readSize/complete/gaps inconsistent"},
      {"identity not an object",
       R"({"schema":"kelbrin.analysis-input.v1","identity":"x","source":{"kind":"disk","file":"a","sha256":"$A"}})",
       "ANALYSIS_INPUT_INVALID", "legacy identity must be an object"},
      {"no build identity",
       R"({"schema":"kelbrin.runtime-dump.v4","complete":true,"sections":[]})", "", ""},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.name);
    Result<json::Value> converted = convert(r.document);
    ASSERT_FALSE(converted);
    if (*r.code != '\0') {
      EXPECT_EQ(converted.error().code, r.code) << converted.error().message;
      EXPECT_EQ(converted.error().message, r.message);
    }
  }
  // Touching gaps are accepted.
  Result<json::Value> touching = convert(dump(
      "false", R"(,"readSize":3584,"shortRead":true,"gaps":[{"offset":0,"size":"0x100"},{"offset":"0x100","size":"0x100"}])"));
  ASSERT_TRUE(touching) << display_error(touching.error());
  EXPECT_EQ(at(*touching, "/sections/0/fragments").as_array().size(), 1u);
}

}  // namespace
}  // namespace kelbrin::legacy
