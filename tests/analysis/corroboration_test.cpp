#include "analysis/corroboration.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "analysis/pe_image.h"
#include "analysis/timed_hash.h"
#include "json/writer.h"
#include "pe_test_support.h"
#include "schema/document_validation.h"

namespace kelbrin::analysis {
namespace {

constexpr std::uint64_t image_base = 0x140000000;

class CorroborationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto parsed = parse_pe64(testing::build_pe(testing::sample_pe_layout()), "/game/Sample.dll",
                             testing::sample_identity());
    ASSERT_TRUE(parsed);
    disk = std::move(*parsed);
  }
  Result<Corroboration> corroborate(const AnalysisImage& runtime, std::vector<RvaRange> windows,
                                    LoadRule rule = {}) {
    // The disk file is held in memory so the recheck finds it unchanged.
    files.put("/game/Sample.dll", testing::build_pe(testing::sample_pe_layout()));
    return corroborate_windows(files, disk, runtime, windows, rule);
  }
  static LoadRule dir64(std::uint64_t base) { return Dir64Rule{base}; }

  AnalysisImage disk;
  testing::MemoryFiles files;
};

TEST_F(CorroborationTest, ExactCaptureAtTheImageBaseIsEqual) {
  const AnalysisImage runtime = testing::runtime_capture_of(disk, image_base);
  const auto record = corroborate(runtime, {{0x2000, 0x2040}});
  ASSERT_TRUE(record) << display_error(record.error());
  const ComparisonWindow& w = record->windows.at(0);
  EXPECT_EQ(w.compared, (std::vector<RvaRange>{{0x2000, 0x2040}}));
  EXPECT_TRUE(w.gaps.empty());
  EXPECT_TRUE(w.differences.empty());
  EXPECT_TRUE(w.equal);
  EXPECT_EQ(w.disk_bytes, w.runtime_bytes);
  EXPECT_EQ(w.disk_bytes.size(), 0x80u);
  EXPECT_EQ(record->independent_sources, 1u);
}

TEST_F(CorroborationTest, RebasedCaptureDiffersExactlyAndAgreesUnderDir64) {
  const AnalysisImage runtime = testing::runtime_capture_of(disk, image_base + 0x10000);
  const auto exact = corroborate(runtime, {{0x2000, 0x2040}});
  ASSERT_TRUE(exact);
  // Only the low-order changed bytes of the two rebased pointers differ.
  EXPECT_EQ(exact->windows[0].differences,
            (std::vector<RvaRange>{{0x2012, 0x2013}, {0x2022, 0x2023}}));
  EXPECT_FALSE(exact->windows[0].equal);

  const auto rebased = corroborate(runtime, {{0x2000, 0x2040}}, dir64(image_base + 0x10000));
  ASSERT_TRUE(rebased) << display_error(rebased.error());
  const ComparisonWindow& w = rebased->windows[0];
  EXPECT_TRUE(w.equal);
  EXPECT_EQ(w.transformations,
            (std::vector<std::string>{"DIR64:0x2010 delta=65536", "DIR64:0x2020 delta=65536"}));
  EXPECT_EQ(w.disk_bytes, exact->windows[0].disk_bytes);  // disk bytes stay as stored
  EXPECT_NE(w.disk_bytes, w.runtime_bytes);

  const AnalysisImage lower = testing::runtime_capture_of(disk, image_base - 0x1000);
  const auto down = corroborate(lower, {{0x2010, 0x2018}}, dir64(image_base - 0x1000));
  ASSERT_TRUE(down);
  EXPECT_TRUE(down->windows[0].equal);
  EXPECT_EQ(down->windows[0].transformations,
            (std::vector<std::string>{"DIR64:0x2010 delta=-4096"}));
}

TEST_F(CorroborationTest, RepeatedSlotIsRebasedTwice) {
  disk.relocation_slots = {0x2010, 0x2010};
  AnalysisImage runtime =
      testing::runtime_capture_of(disk, image_base + 0x1000);  // applies both too
  const auto record = corroborate(runtime, {{0x2010, 0x2018}}, dir64(image_base + 0x1000));
  ASSERT_TRUE(record);
  EXPECT_EQ(record->windows[0].transformations.size(), 2u);
  EXPECT_TRUE(record->windows[0].equal);
}

TEST_F(CorroborationTest, SlotCutByTheWindowIsReportedWithTheWindowToAskFor) {
  const AnalysisImage runtime = testing::runtime_capture_of(disk, image_base + 0x1000);
  const auto record = corroborate(runtime, {{0x2014, 0x2030}}, dir64(image_base + 0x1000));
  ASSERT_FALSE(record);
  EXPECT_EQ(record.error().code, "RELOCATION_WINDOW_PARTIAL");
  EXPECT_EQ(record.error().message, "DIR64 relocation straddles exact window or coverage gap");
  EXPECT_EQ(
      json::to_compact_string(record.error().details),
      R"({"comparisonSpan":{"end":8240,"start":8212},"nextAction":"expand the comparison window to include )"
      R"(the full DIR64 slot and supply all of its runtime bytes","relocationRva":8208,)"
      R"("requiredWindow":{"end":8216,"start":8208}})");
}

TEST_F(CorroborationTest, SlotNearTheTopOfTheRvaSpace) {
  AnalysisSection top;
  top.name = ".top";
  top.rva = 0xFFFFF000;
  top.size = 0xFFF;
  top.set_bytes(Bytes(top.size, 0));
  top.known_ranges = {{0xFFFFF000, 0xFFFFFFFF}};
  disk.sections.push_back(top);
  disk.relocation_slots = {0xFFFFFFFA};
  AnalysisImage runtime = testing::runtime_capture_of(disk, image_base, {".top"});
  runtime.image_base = image_base;
  const auto record = corroborate(runtime, {{0xFFFFFF00, 0xFFFFFFFF}}, dir64(image_base));
  ASSERT_FALSE(record);
  EXPECT_EQ(json::to_compact_string(*record.error().details.find("requiredWindow")),
            R"({"end":4294967295,"start":4294967290})");
}

TEST_F(CorroborationTest, UnknownBytesAreGapsNotFailures) {
  AnalysisImage no_base = disk;
  no_base.image_base.reset();
  const AnalysisImage runtime = testing::runtime_capture_of(disk, image_base);
  for (const LoadRule& rule : {LoadRule{}, dir64(image_base)}) {
    files.put("/game/Sample.dll", testing::build_pe(testing::sample_pe_layout()));
    const auto record = corroborate_windows(files, no_base, runtime, {{0x6000, 0x6010}}, rule);
    ASSERT_TRUE(record) << display_error(record.error());
    const ComparisonWindow& w = record->windows[0];
    EXPECT_TRUE(w.compared.empty());
    EXPECT_EQ(w.gaps, (std::vector<RvaRange>{{0x6000, 0x6010}}));
    EXPECT_EQ(w.disk_bytes, "");
    EXPECT_TRUE(w.differences.empty());
    EXPECT_TRUE(w.transformations.empty());
    EXPECT_FALSE(w.equal);
  }
  // With a compared span, dir64 needs the disk image base.
  files.put("/game/Sample.dll", testing::build_pe(testing::sample_pe_layout()));
  const auto needs_base =
      corroborate_windows(files, no_base, runtime, {{0x2000, 0x2008}}, dir64(image_base));
  EXPECT_EQ(needs_base.error().message, "DIR64 requires disk PE image base");
}

TEST_F(CorroborationTest, DifferencesAreMergedRuns) {
  AnalysisImage runtime = testing::runtime_capture_of(disk, image_base);
  testing::rewrite_bytes(runtime.sections[0], [](Bytes& bytes) {
    for (const std::uint32_t rva : {4096u, 4097u, 4099u}) bytes[rva - 4096] ^= 0xFF;
  });
  const auto record = corroborate(runtime, {{4096, 4112}});
  ASSERT_TRUE(record);
  EXPECT_EQ(record->windows[0].differences, (std::vector<RvaRange>{{4096, 4098}, {4099, 4100}}));
}

TEST_F(CorroborationTest, WindowLimits) {
  const AnalysisImage runtime = testing::runtime_capture_of(disk, image_base);
  struct Case {
    std::vector<RvaRange> windows;
    std::string_view code;  // empty = accepted
    std::string_view message;
  };
  const Case cases[] = {
      {{}, "CORROBORATION_LIMIT", "1..100000 exact windows required"},
      {std::vector<RvaRange>(100001, {0x1000, 0x1001}), "CORROBORATION_LIMIT",
       "1..100000 exact windows required"},
      {std::vector<RvaRange>(100000, {0x1000, 0x1001}), "", ""},
      {{{4096, 4096}}, "RANGE_INVALID", "empty or reversed range"},
      {{{0x1000, 0x1010}, {4097, 4096}}, "RANGE_INVALID", "empty or reversed range"},
      {{{0x10000, 0x110000}}, "", ""},
      {{{0x10000, 0x110001}}, "CORROBORATION_LIMIT", "window exceeds 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.windows.size());
    const auto record = corroborate(runtime, c.windows);
    if (c.code.empty()) {
      ASSERT_TRUE(record) << display_error(record.error());
      EXPECT_EQ(record->windows.size(), c.windows.size());
    } else {
      ASSERT_FALSE(record);
      EXPECT_EQ(record.error().code, c.code);
      EXPECT_EQ(record.error().message, c.message);
    }
  }
}

TEST_F(CorroborationTest, TotalBudgets) {
  // Two inputs that know the same 1 MiB section, one byte in two differing.
  AnalysisSection big;
  big.name = ".big";
  big.rva = 0x100000;
  big.size = max_corroboration_window_bytes;
  big.set_bytes(Bytes(big.size, 0));
  big.known_ranges = {{big.rva, big.rva + big.size}};
  AnalysisImage d = disk;
  d.sections = {big};
  d.relocation_slots.clear();
  AnalysisImage r = testing::runtime_capture_of(d, image_base);
  const RvaRange whole{big.rva, big.rva + big.size};

  const std::vector<RvaRange> too_many(max_corroboration_compared_bytes / big.size + 1, whole);
  files.put("/game/Sample.dll", testing::build_pe(testing::sample_pe_layout()));
  const auto bytes_budget = corroborate_windows(files, d, r, too_many, {});
  ASSERT_FALSE(bytes_budget);
  EXPECT_EQ(bytes_budget.error().code, "CORROBORATION_BUDGET");
  EXPECT_EQ(bytes_budget.error().message, "compared bytes exceed 64 MiB");

  testing::rewrite_bytes(r.sections[0], [](Bytes& bytes) {
    for (std::size_t i = 0; i < bytes.size(); i += 2) bytes[i] = 1;
  });
  const auto runs_budget = corroborate_windows(files, d, r, {whole}, {});
  ASSERT_FALSE(runs_budget);
  EXPECT_EQ(runs_budget.error().message, "difference runs exceed 100000");
}

TEST_F(CorroborationTest, IdentityAndAddressSpaces) {
  AnalysisImage runtime = testing::runtime_capture_of(disk, image_base);
  runtime.identity.product = "Other";
  EXPECT_EQ(corroborate(runtime, {{0x1000, 0x1010}}).error().code, "INPUT_IDENTITY_MISMATCH");

  AnalysisImage mixed = testing::runtime_capture_of(disk, image_base);
  mixed.sources.push_back(disk.sources[0]);
  const auto record = corroborate(mixed, {{0x1000, 0x1010}});
  EXPECT_EQ(record.error().code, "INPUT_ADDRESS_SPACE");
  EXPECT_EQ(record.error().message, "explicit separate disk and runtime views required");
}

TEST_F(CorroborationTest, GapMetadataSelection) {
  AnalysisSection s;
  s.name = ".data";
  s.rva = 8192;
  s.size = 4096;
  const json::Value entry = json::make_object({{"offset", 16}, {"size", 32}});
  EXPECT_TRUE(gap_details_in_window(s, {8200, 8210}, entry).has_value());
  EXPECT_FALSE(gap_details_in_window(s, {8240, 8300}, entry).has_value());
  const auto chosen = gap_details_in_window(s, {8200, 8210}, entry);
  EXPECT_EQ(json::to_compact_string(*chosen),
            R"({"gap":{"offset":16,"size":32},"section":".data","sectionRva":8192})");
  // Without usable offset and size an entry is an empty gap at the section start.
  EXPECT_TRUE(gap_details_in_window(s, {8000, 8300}, json::Value("x")).has_value());
  EXPECT_FALSE(
      gap_details_in_window(s, {8192, 8300}, json::make_object({{"offset", -1}})).has_value());
}

TEST_F(CorroborationTest, DocumentForm) {
  const AnalysisImage runtime = testing::runtime_capture_of(disk, image_base);
  const auto record = corroborate(runtime, {{0x1000, 0x1004}});
  ASSERT_TRUE(record);
  const json::Value doc = corroboration_to_value(*record);
  EXPECT_EQ(
      json::to_compact_string(*doc.find("windows")),
      R"([{"compared":[{"end":4100,"start":4096}],"differences":[],"diskBytes":"90919293","equal":true,)"
      R"("gapDetails":[],"gaps":[],"range":{"end":4100,"start":4096},"runtimeBytes":"90919293",)"
      R"("transformations":[]}])");
  EXPECT_EQ(json::to_compact_string(*doc.find("runtimeSources")),
            R"([{"atomic":false,"captureId":"cap-1","kind":"runtime","moduleBase":"0x140000000",)"
            R"("processInstance":{"pid":4242}}])");
  EXPECT_EQ(*doc.find("schema"), json::Value("kelbrin.corroboration.v2"));
  const auto valid = schema::validate_document(doc, "corroboration");
  EXPECT_TRUE(valid) << display_error(valid.error())
                     << json::to_compact_string(valid.error().details);
  EXPECT_EQ(doc.as_object().size(), 8u);
  EXPECT_EQ(json::to_compact_string(load_rule_to_value(dir64(UINT64_MAX))),
            R"({"kind":"dir64","runtimeBase":18446744073709551615})");
}

TEST(CorroborationFixture, MingwDllRebasedAsTheLoaderWould) {
  const Bytes bytes = testing::read_whole_file(testing::pe_fixture_path("fixture_library.dll"));
  testing::MemoryFiles files;
  files.put("/f/fixture_library.dll", bytes);
  auto disk = parse_pe64(bytes, "/f/fixture_library.dll", testing::sample_identity());
  ASSERT_TRUE(disk) << display_error(disk.error());
  ASSERT_FALSE(disk->relocation_slots.empty());
  const std::uint64_t base = 0x7FFA00000000;
  const AnalysisImage runtime = testing::runtime_capture_of(*disk, base);
  std::vector<RvaRange> windows;
  for (const AnalysisSection& s : disk->sections)
    windows.push_back({s.rva, static_cast<std::uint32_t>(s.end())});
  const auto exact = corroborate_windows(files, *disk, runtime, windows, {});
  ASSERT_TRUE(exact);
  const auto rebased = corroborate_windows(files, *disk, runtime, windows, Dir64Rule{base});
  ASSERT_TRUE(rebased) << display_error(rebased.error());
  std::size_t transformed = 0;
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const bool known = !disk->sections[i].known_ranges.empty();
    EXPECT_EQ(rebased->windows[i].equal, known) << disk->sections[i].name;
    transformed += rebased->windows[i].transformations.size();
  }
  EXPECT_EQ(transformed, disk->relocation_slots.size());
  EXPECT_TRUE(std::ranges::any_of(
      exact->windows, [](const ComparisonWindow& w) { return !w.differences.empty(); }));
}

}  // namespace
}  // namespace kelbrin::analysis
