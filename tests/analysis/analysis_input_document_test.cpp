#include "analysis/analysis_input_document.h"

#include <gtest/gtest.h>

#include <functional>

#include "json/reader.h"
#include "json/writer.h"

namespace kelbrin::analysis {
namespace {

const std::string sha_a(64, 'a');

json::Value runtime_manifest() {
  return *json::parse_json(R"({
    "schema": "kelbrin.analysis-input.v2",
    "identity": {"product": "Game", "buildKey": "b1", "executableSha256": ")" +
                           sha_a + R"("},
    "moduleName": "Game.exe",
    "moduleSha256": ")" + sha_a +
                           R"(",
    "source": {"kind": "runtime", "captureId": "c1", "processInstance": {"pid": 1}, "atomic": false,
               "moduleBase": "0x7ff6a0000000"},
    "sections": [{"name": ".text", "rva": "0x1000", "size": 256, "executable": true,
                  "fragments": [{"rva": 4096, "size": 256, "file": "text.bin", "sha256": ")" +
                           std::string(64, 'B') + R"("}]}]
  })");
}

json::Value raw_pe_manifest() {
  return *json::parse_json(R"({
    "schema": "kelbrin.analysis-input.v2",
    "identity": {"product": "Game", "buildKey": "b1", "executableSha256": ")" +
                           sha_a + R"("},
    "moduleName": "Game.exe", "moduleSha256": ")" +
                           sha_a + R"(",
    "source": {"kind": "disk", "file": "Game.exe", "sha256": ")" +
                           sha_a + R"("}
  })");
}

json::Value& at(json::Value& v, std::initializer_list<std::string_view> path) {
  json::Value* cur = &v;
  for (std::string_view key : path) {
    if (cur->is_array())
      cur = &cur->as_array().at(std::stoul(std::string(key)));
    else
      cur = cur->find(key);
  }
  return *cur;
}

struct Case {
  const char* label;
  std::function<json::Value()> document;
  std::string_view code;  // field rules alone; empty = passes
  std::string_view message;
  std::string_view catalog_code = "";  // with the embedded catalog, when it refuses first
};

const CurrentAssetValidator fields_only = [](const json::Value&) -> Result<void> { return {}; };

TEST(AnalysisInputDocument, FieldCheck) {
  const auto edit = [](json::Value doc, std::function<void(json::Value&)> f) {
    f(doc);
    return doc;
  };
  const Case cases[] = {
      {"runtime manifest", runtime_manifest, "", ""},
      {"raw PE reference", raw_pe_manifest, "", ""},
      {"no schema",
       [&] {
         return edit(raw_pe_manifest(), [](json::Value& d) { d.as_object().erase("schema"); });
       },
       "LEGACY_SCHEMA_REQUIRES_MIGRATION",
       "expected kelbrin.analysis-input.v2; run assets migrate --kind analysis-input"},
      {"earlier version",
       [&] {
         return edit(raw_pe_manifest(),
                     [](json::Value& d) { at(d, {"schema"}) = "kelbrin.analysis-input.v1"; });
       },
       "LEGACY_SCHEMA_REQUIRES_MIGRATION",
       "expected kelbrin.analysis-input.v2; run assets migrate --kind analysis-input"},
      {"identity not an object",
       [&] { return edit(raw_pe_manifest(), [](json::Value& d) { at(d, {"identity"}) = 3; }); },
       "JSON_INVALID", "", "SCHEMA_VALIDATION_FAILED"},
      {"blank product",
       [&] {
         return edit(raw_pe_manifest(), [](json::Value& d) {
           at(d, {"identity", "product"}) = " ";
         });
       },
       "BUILD_IDENTITY_INVALID", "product, buildKey and exact EXE SHA256 are required"},
      {"upper-case exe digest",
       [&] {
         return edit(raw_pe_manifest(), [](json::Value& d) {
           at(d, {"identity", "executableSha256"}) = std::string(64, 'A');
         });
       },
       "", ""},
      {"empty module name",
       [&] { return edit(raw_pe_manifest(), [](json::Value& d) { at(d, {"moduleName"}) = ""; }); },
       "MODULE_IDENTITY_INVALID", "moduleName required", "SCHEMA_VALIDATION_FAILED"},
      {"module digest short",
       [&] {
         return edit(raw_pe_manifest(), [](json::Value& d) { at(d, {"moduleSha256"}) = "abc"; });
       },
       "ANALYSIS_INPUT_INVALID", "SHA256 required", "SCHEMA_VALIDATION_FAILED"},
      {"unknown source kind",
       [&] {
         return edit(raw_pe_manifest(), [](json::Value& d) {
           at(d, {"source", "kind"}) = "memory";
         });
       },
       "INPUT_SOURCE_INVALID", "disk/runtime required", "SCHEMA_VALIDATION_FAILED"},
      {"runtime null capture",
       [&] {
         return edit(runtime_manifest(), [](json::Value& d) {
           at(d, {"source", "captureId"}) = nullptr;
         });
       },
       "INPUT_SOURCE_INVALID", "runtime captureId/processInstance/atomic:false required",
       "SCHEMA_VALIDATION_FAILED"},
      {"runtime without process",
       [&] {
         return edit(runtime_manifest(), [](json::Value& d) {
           at(d, {"source"}).as_object().erase("processInstance");
         });
       },
       "INPUT_SOURCE_INVALID", "runtime captureId/processInstance/atomic:false required",
       "SCHEMA_VALIDATION_FAILED"},
      {"runtime without atomic",
       [&] {
         return edit(runtime_manifest(),
                     [](json::Value& d) { at(d, {"source"}).as_object().erase("atomic"); });
       },
       "INPUT_SOURCE_INVALID", "runtime captureId/processInstance/atomic:false required",
       "SCHEMA_VALIDATION_FAILED"},
      {"disk sections need no file",
       [&] {
         return edit(runtime_manifest(), [](json::Value& d) {
           json::Value& s = at(d, {"source"});
           s.as_object().erase("captureId");
           at(s, {"kind"}) = "disk";
         });
       },
       "", ""},
      {"disk reference without file",
       [&] {
         return edit(raw_pe_manifest(),
                     [](json::Value& d) { at(d, {"source"}).as_object().erase("file"); });
       },
       "ANALYSIS_INPUT_INVALID", "missing file", "SCHEMA_VALIDATION_FAILED"},
      {"sections not an array",
       [&] { return edit(runtime_manifest(), [](json::Value& d) { at(d, {"sections"}) = 1; }); },
       "ANALYSIS_INPUT_INVALID", "sections array required", "SCHEMA_VALIDATION_FAILED"},
      {"rva 2^32",
       [&] {
         return edit(runtime_manifest(), [](json::Value& d) {
           at(d, {"sections", "0", "rva"}) = 4294967296ull;
         });
       },
       "RVA_INVALID", "integer exceeds PE RVA range"},
      {"rva 2^32-1 passes the check",
       [&] {
         return edit(runtime_manifest(), [](json::Value& d) {
           at(d, {"sections", "0", "rva"}) = 4294967295ull;
         });
       },
       "", ""},
      {"rva negative",
       [&] {
         return edit(runtime_manifest(), [](json::Value& d) {
           at(d, {"sections", "0", "rva"}) = -1;
         });
       },
       "INTEGER_INVALID", "expected unsigned integer or exact string", "SCHEMA_VALIDATION_FAILED"},
      {"size 0",
       [&] {
         return edit(runtime_manifest(), [](json::Value& d) {
           at(d, {"sections", "0", "size"}) = 0;
         });
       },
       "ANALYSIS_INPUT_INVALID", "section size/executable/fragments required",
       "SCHEMA_VALIDATION_FAILED"},
      {"executable text",
       [&] {
         return edit(runtime_manifest(), [](json::Value& d) {
           at(d, {"sections", "0", "executable"}) = "yes";
         });
       },
       "ANALYSIS_INPUT_INVALID", "section size/executable/fragments required",
       "SCHEMA_VALIDATION_FAILED"},
      {"fragment without file",
       [&] {
         return edit(runtime_manifest(), [](json::Value& d) {
           at(d, {"sections", "0", "fragments", "0"}).as_object().erase("file");
         });
       },
       "ANALYSIS_INPUT_INVALID", "missing file", "SCHEMA_VALIDATION_FAILED"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto result = check_analysis_input_document(c.document(), fields_only);
    if (c.code.empty()) {
      EXPECT_TRUE(result) << display_error(result.error());
    } else {
      ASSERT_FALSE(result);
      EXPECT_EQ(result.error().code, c.code);
      if (!c.message.empty()) {
        EXPECT_EQ(result.error().message, c.message);
      }
    }
    const auto with_catalog = check_analysis_input_document(c.document());
    const std::string_view expected = c.catalog_code.empty() ? c.code : c.catalog_code;
    if (expected.empty()) {
      EXPECT_TRUE(with_catalog) << display_error(with_catalog.error()) << " "
                                << json::to_compact_string(with_catalog.error().details);
    } else {
      ASSERT_FALSE(with_catalog);
      EXPECT_EQ(with_catalog.error().code, expected);
    }
  }
}

TEST(AnalysisInputDocument, CatalogRunsAfterTheSchemaId) {
  int calls = 0;
  const CurrentAssetValidator catalog = [&](const json::Value&) -> Result<void> {
    ++calls;
    return fail("SCHEMA_VALIDATION_FAILED", "analysis-input does not match its current template");
  };
  json::Value legacy = raw_pe_manifest();
  legacy.as_object().erase("schema");
  EXPECT_EQ(check_analysis_input_document(legacy, catalog).error().code,
            "LEGACY_SCHEMA_REQUIRES_MIGRATION");
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(check_analysis_input_document(raw_pe_manifest(), catalog).error().code,
            "SCHEMA_VALIDATION_FAILED");
  EXPECT_EQ(calls, 1);
}

TEST(AnalysisInputDocument, SectionFlags) {
  struct FlagCase {
    const char* section;
    std::uint32_t characteristics;
    bool readonly;
  };
  const FlagCase cases[] = {
      {R"({"executable": false})", 0, false},
      {R"({"protection": "r"})", 0, true},
      {R"({"protection": "r", "characteristics": "0x60000020"})", 0x60000020, false},
      {R"({"characteristics": 1073741888})", 0x40000040, true},
      {R"({"readonly": true, "protection": "rw"})", 0, false},
      {R"({"characteristics": "0x1FFFFFFFF"})", 0, false},
      {R"({"characteristics": "0x40000000", "protection": "rw"})", 0x40000000, false},
  };
  for (const FlagCase& c : cases) {
    SCOPED_TRACE(c.section);
    const SectionFlags flags = manifest_section_flags(*json::parse_json(c.section));
    EXPECT_EQ(flags.characteristics, c.characteristics);
    EXPECT_EQ(flags.readonly, c.readonly);
  }
}

TEST(AnalysisInputDocument, RequiredMembers) {
  const json::Value doc =
      *json::parse_json(R"({"s": "", "n": 1, "h": ")" + std::string(64, 'F') + R"("})");
  EXPECT_EQ(*required_input_string(doc, "s"), "");
  EXPECT_EQ(required_input_string(doc, "n").error().message, "missing n");
  EXPECT_EQ(required_input_string(json::Value(3), "s").error().message, "missing s");
  EXPECT_EQ(*required_input_sha256(doc, "h"), std::string(64, 'F'));
  EXPECT_EQ(required_input_sha256(doc, "s").error().message, "SHA256 required");
  EXPECT_EQ(*rva_from_value(json::Value("0x1000")), 4096u);
  EXPECT_EQ(rva_from_value(json::Value()).error().code, "INTEGER_INVALID");
}

}  // namespace
}  // namespace kelbrin::analysis
