#include "analysis/address_map.h"

#include <gtest/gtest.h>

#include "analysis/pe_image.h"
#include "analysis/timed_hash.h"
#include "json/writer.h"
#include "pe_test_support.h"
#include "schema/document_validation.h"

namespace kelbrin::analysis {
namespace {

constexpr std::uint64_t image_base = 0x140000000;

class AddressMapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const Bytes pe = testing::build_pe(testing::sample_pe_layout());
    files.put("/game/Sample.dll", pe);
    auto parsed = parse_pe64(pe, "/game/Sample.dll", testing::sample_identity());
    ASSERT_TRUE(parsed);
    disk = std::move(*parsed);
  }
  Result<AddressMap> map(const AnalysisImage* runtime, std::string_view from, std::uint64_t value,
                         std::uint32_t size = 16, LoadRule rule = {}) {
    return build_address_map(files, disk, runtime, from, value, size, rule);
  }
  static LoadRule dir64(std::uint64_t base) { return Dir64Rule{base}; }

  testing::MemoryFiles files;
  AnalysisImage disk;
};

TEST_F(AddressMapTest, DiskOnlyDocument) {
  const auto result = map(nullptr, "rva", 4096);
  ASSERT_TRUE(result) << display_error(result.error());
  const json::Value doc = *address_map_to_value(*result);
  EXPECT_EQ(
      json::to_compact_string(*doc.find("point")),
      R"({"diskVa":"0x140001000","fileOffset":"0x400","fileOffsetReason":null,"runtimeVa":null,"rva":4096})");
  EXPECT_EQ(json::to_compact_string(*doc.find("range")), R"({"end":4112,"start":4096})");
  EXPECT_EQ(
      json::to_compact_string(*doc.find("runtimeBaseSource")),
      R"({"captures":[],"field":"analysis-input.v2.source.moduleBase","moduleBase":null,)"
      R"("reason":{"code":"RUNTIME_INPUT_MISSING","message":"no runtime manifest supplied"}})");
  for (const char* key : {"runtimeCoverage", "corroboration", "comparisonIssue"})
    EXPECT_TRUE(doc.find(key)->is_null());
  EXPECT_EQ(json::to_compact_string(*doc.find("runtimeSources")), "[]");
  EXPECT_EQ(json::to_compact_string(*doc.find("inputClosure")),
            R"([{"file":"/game/Sample.dll","sha256":")" + disk.module_identity.sha256 + R"("}])");
  EXPECT_EQ(*doc.find("semanticProof"), json::Value(false));
  EXPECT_EQ(*doc.find("inputValue"), json::Value("0x1000"));
  EXPECT_EQ(doc.as_object().size(), 16u);
}

TEST_F(AddressMapTest, FromEachSpace) {
  struct Case {
    std::string_view from;
    std::uint64_t value;
    std::uint32_t rva;
    std::string_view input_value;
  };
  const AnalysisImage runtime = testing::runtime_capture_of(disk, 0x7FF600000000);
  const Case cases[] = {
      {"rva", 0x2010, 0x2010, "0x2010"},
      {"disk-va", image_base + 0x2010, 0x2010, "0x140002010"},
      {"runtime-va", 0x7FF600002010, 0x2010, "0x7ff600002010"},
      {"file-offset", 1024, 0x1000, "0x400"},
  };
  for (const Case& c : cases) {
    const auto result = map(&runtime, c.from, c.value, 8);
    ASSERT_TRUE(result) << display_error(result.error());
    EXPECT_EQ(result->point.rva, c.rva);
    EXPECT_EQ(result->input_value, c.input_value);
  }
}

TEST_F(AddressMapTest, Refusals) {
  struct Case {
    const char* label;
    std::string_view from;
    std::uint64_t value;
    std::uint32_t size;
    LoadRule rule;
    std::string_view code;
  };
  const Case cases[] = {
      {"size 0", "rva", 0, 0, {}, "ADDRESS_MAP_LIMIT"},
      {"size above 1 MiB", "rva", 0, 1048577, {}, "ADDRESS_MAP_LIMIT"},
      {"dir64 without runtime", "RVA", 0, 16, dir64(image_base), "RUNTIME_BASE_REQUIRED"},
      {"rva too large", "rva", 0x100000000, 16, {}, "RVA_INVALID"},
      {"unknown space", "RVA", 0, 16, {}, "ADDRESS_SPACE_INVALID"},
      {"runtime-va without runtime", "runtime-va", 0, 16, {}, "RUNTIME_INPUT_REQUIRED"},
      {"disk va before base", "disk-va", 0x1000, 16, {}, "ADDRESS_INVALID"},
      {"window overflows", "rva", 0xFFFFFFF8, 16, {}, "ADDRESS_OVERFLOW"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const auto result = map(nullptr, c.from, c.value, c.size, c.rule);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, c.code);
  }
  AnalysisImage not_pe;
  EXPECT_EQ(build_address_map(files, not_pe, nullptr, "rva", 0, 0, {}).error().code,
            "ADDRESS_MAP_LIMIT");
  EXPECT_EQ(build_address_map(files, not_pe, nullptr, "rva", 0, 16, {}).error().code,
            "ADDRESS_MAP_DISK_PE_REQUIRED");
  const AnalysisImage runtime = testing::runtime_capture_of(disk, image_base);
  EXPECT_EQ(build_address_map(files, runtime, nullptr, "rva", 0, 16, {}).error().code,
            "ADDRESS_MAP_DISK_PE_REQUIRED");
}

TEST_F(AddressMapTest, WindowAgainstSizeOfImage) {
  EXPECT_TRUE(map(nullptr, "rva", 0x8000 - 16));
  const auto over = map(nullptr, "rva", 0x8000 - 15);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "ADDRESS_MAP_OUTSIDE_MODULE");
  EXPECT_EQ(over.error().message, "the requested window exceeds PE SizeOfImage");
  EXPECT_EQ(json::to_compact_string(over.error().details),
            R"({"imageSize":32768,"rva":"0x7ff1","size":16})");
  EXPECT_TRUE(map(nullptr, "rva", 0, 1048576).error().code == "ADDRESS_MAP_OUTSIDE_MODULE");
}

TEST_F(AddressMapTest, MissingFileOffsetIsAReasonNotAFailure) {
  const auto result = map(nullptr, "rva", 0x3300);  // .data beyond its raw bytes
  ASSERT_TRUE(result);
  EXPECT_FALSE(result->point.file_offset.has_value());
  EXPECT_EQ(result->point.file_offset_reason->code, "PE_VIRTUAL_PADDING");
}

TEST_F(AddressMapTest, RuntimeWithoutModuleBaseStillCompares) {
  const AnalysisImage runtime =
      testing::runtime_capture_of(disk, std::nullopt, {".text", ".rdata"});
  const auto result = map(&runtime, "rva", 0x1000);
  ASSERT_TRUE(result) << display_error(result.error());
  EXPECT_FALSE(result->point.runtime_va.has_value());
  EXPECT_EQ(result->runtime_base_source.reason->code, "IMAGE_BASE_MISSING");
  EXPECT_EQ(result->runtime_base_source.reason->message,
            "runtime manifest has no captured moduleBase; RVA byte comparison remains available");
  ASSERT_TRUE(result->corroboration.has_value());
  EXPECT_TRUE(result->corroboration->windows[0].equal);
  ASSERT_EQ(result->runtime_base_source.captures.size(), 1u);
  EXPECT_FALSE(result->runtime_base_source.captures[0].module_base.has_value());
  // The runtime view, not the input, is what the coverage describes: placeholders know nothing.
  EXPECT_TRUE(map(&runtime, "rva", 0x3000)->runtime_coverage->examined.empty());
}

TEST_F(AddressMapTest, DecimalModuleBaseText) {
  AnalysisImage runtime = testing::runtime_capture_of(disk, 5368709120);
  runtime.sources[0].module_base = "5368709120";
  const auto result = map(&runtime, "rva", 4096);
  ASSERT_TRUE(result) << display_error(result.error());
  EXPECT_EQ(result->point.runtime_va, "0x140001000");
  EXPECT_EQ(result->runtime_base_source.module_base, "0x140000000");
  EXPECT_EQ(result->runtime_base_source.captures.at(0).module_base, "0x140000000");
}

TEST_F(AddressMapTest, InconsistentModuleBases) {
  AnalysisImage runtime = testing::runtime_capture_of(disk, image_base);
  AnalysisSource second = runtime.sources[0];
  second.module_base.reset();
  runtime.sources.push_back(second);
  EXPECT_EQ(map(&runtime, "rva", 4096).error().code, "RUNTIME_BASE_INCONSISTENT");
  runtime.sources[1].module_base = "0x140001000";
  EXPECT_EQ(map(&runtime, "rva", 4096).error().code, "RUNTIME_BASE_INCONSISTENT");
  runtime.sources[1].module_base = "zz";
  EXPECT_EQ(map(&runtime, "rva", 4096).error().code, "INTEGER_INVALID");
}

TEST_F(AddressMapTest, Dir64RulesAndTheExactRetry) {
  const std::uint64_t base = image_base + 0x10000;
  const AnalysisImage runtime = testing::runtime_capture_of(disk, base);
  EXPECT_EQ(map(&runtime, "rva", 0x2000, 16, dir64(base + 1)).error().code,
            "LOAD_RULE_BASE_MISMATCH");
  const AnalysisImage no_base = testing::runtime_capture_of(disk, std::nullopt);
  EXPECT_EQ(map(&no_base, "rva", 0x2000, 16, dir64(base)).error().code, "RUNTIME_BASE_REQUIRED");

  const auto whole = map(&runtime, "rva", 0x2000, 0x40, dir64(base));
  ASSERT_TRUE(whole) << display_error(whole.error());
  EXPECT_FALSE(whole->comparison_issue.has_value());
  EXPECT_TRUE(whole->corroboration->windows[0].equal);

  const auto cut =
      map(&runtime, "rva", 0x2014, 16, dir64(base));  // slot at 0x2010 starts 4 bytes before
  ASSERT_TRUE(cut) << display_error(cut.error());
  ASSERT_TRUE(cut->comparison_issue.has_value());
  EXPECT_EQ(cut->comparison_issue->code, "RELOCATION_WINDOW_PARTIAL");
  EXPECT_FALSE(cut->comparison_issue->details.is_null());
  EXPECT_EQ(cut->corroboration->rule, LoadRule{});
  EXPECT_EQ(cut->requested_rule, dir64(base));
  const json::Value doc = *address_map_to_value(*cut);
  EXPECT_EQ(json::to_compact_string(*doc.find("requestedRule")),
            R"({"kind":"dir64","runtimeBase":5368774656})");
}

TEST_F(AddressMapTest, IdentityMustMatch) {
  AnalysisImage runtime = testing::runtime_capture_of(disk, image_base);
  runtime.module_identity.name = "Other.dll";
  EXPECT_EQ(map(&runtime, "rva", 4096).error().message,
            "disk/runtime must have identical build and exact module identity");
  AnalysisImage disk_kind = testing::runtime_capture_of(disk, image_base);
  disk_kind.sources[0].kind = "disk";
  EXPECT_EQ(map(&disk_kind, "rva", 4096).error().code, "INPUT_ADDRESS_SPACE");
}

TEST_F(AddressMapTest, InputClosureIsTheSortedUnionOfBothInputs) {
  AnalysisImage runtime = testing::runtime_capture_of(disk, image_base);
  files.put("/cap/a.bin", Bytes{1});
  runtime.input_closure = {{"/cap/a.bin", sha256_hex_timed(Bytes{1})}};
  const auto result = map(&runtime, "rva", 4096);
  ASSERT_TRUE(result) << display_error(result.error());
  ASSERT_EQ(result->input_closure.size(), 2u);
  EXPECT_EQ(result->input_closure[0].file, "/cap/a.bin");
  EXPECT_EQ(result->input_closure[1].file, "/game/Sample.dll");
}

TEST_F(AddressMapTest, ChangedDiskFileIsRefused) {
  files.put("/game/Sample.dll", Bytes{1, 2, 3});
  EXPECT_EQ(map(nullptr, "rva", 4096).error().code, "INPUT_HASH_MISMATCH");
}

TEST_F(AddressMapTest, DocumentsMatchTheCatalog) {
  const AnalysisImage runtime = testing::runtime_capture_of(disk, image_base + 0x10000);
  const AnalysisImage no_base = testing::runtime_capture_of(disk, std::nullopt, {".text"});
  const Result<AddressMap> maps[] = {
      map(nullptr, "rva", 4096),
      map(nullptr, "rva", 0x3300),
      map(&runtime, "rva", 0x2014, 16, dir64(image_base + 0x10000)),
      map(&runtime, "runtime-va", image_base + 0x10000 + 0x2000, 0x40, dir64(image_base + 0x10000)),
      map(&no_base, "file-offset", 0x400),
  };
  for (const auto& m : maps) {
    ASSERT_TRUE(m) << display_error(m.error());
    const json::Value doc = *address_map_to_value(*m);
    const auto valid = schema::validate_document(doc, "address-map");
    EXPECT_TRUE(valid) << display_error(valid.error())
                       << json::to_compact_string(valid.error().details);
  }
}

}  // namespace
}  // namespace kelbrin::analysis
