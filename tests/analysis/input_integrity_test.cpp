#include "analysis/input_integrity.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

#include "analysis/pe_image.h"
#include "analysis/timed_hash.h"
#include "pe_test_support.h"

namespace kelbrin::analysis {
namespace {

using testing::MemoryFiles;

class IdentifiedModule : public ::testing::Test {
 protected:
  void SetUp() override {
    pe = testing::build_pe(testing::sample_pe_layout());
    files.put("/game/Sample.dll", pe);
    sha = sha256_hex_timed(pe);
  }
  Bytes pe;
  MemoryFiles files;
  std::string sha;
};

TEST_F(IdentifiedModule, OpensWithUpperCaseDigest) {
  std::string upper = sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(c));
  const auto image = open_identified_module_image(files, "/game/./Sample.dll",
                                                  testing::sample_identity(), " sample ", upper);
  ASSERT_TRUE(image) << display_error(image.error());
  EXPECT_EQ(image->module_identity.name, " sample ");
  EXPECT_EQ(image->module_identity.sha256, sha);
  EXPECT_EQ(image->input_closure.at(0).file, "/game/Sample.dll");
  EXPECT_EQ(image->sections.at(0).file, "/game/Sample.dll");
}

TEST_F(IdentifiedModule, RefusesIncompleteIdentitiesAndOtherBytes) {
  struct Case {
    BuildIdentity identity;
    std::string name;
    std::string expected;
    std::string_view code;
  };
  const BuildIdentity good = testing::sample_identity();
  const Case cases[] = {
      {{good.product, good.buildKey, std::string(63, 'a')}, "m", sha, "BUILD_IDENTITY_INVALID"},
      {{good.product, good.buildKey, std::string(63, 'a') + "g"},
       "m",
       sha,
       "BUILD_IDENTITY_INVALID"},
      {{"   ", good.buildKey, good.executableSha256}, "m", sha, "BUILD_IDENTITY_INVALID"},
      {good, "  \t", sha, "MODULE_IDENTITY_INVALID"},
      {good, "m", std::string(64, '0'), "INPUT_IDENTITY_MISMATCH"},
      {good, "m", "not a digest", "INPUT_IDENTITY_MISMATCH"},
  };
  for (const Case& c : cases) {
    const auto image =
        open_identified_module_image(files, "/game/Sample.dll", c.identity, c.name, c.expected);
    ASSERT_FALSE(image);
    EXPECT_EQ(image.error().code, c.code);
  }
  EXPECT_EQ(open_identified_module_image(files, "/game/none.dll", good, "m", sha).error().code,
            "IO_ERROR");
}

TEST_F(IdentifiedModule, RecheckFindsChangedFilesAndBytes) {
  auto image =
      open_identified_module_image(files, "/game/Sample.dll", testing::sample_identity(), "m", sha);
  ASSERT_TRUE(image);
  EXPECT_TRUE(recheck_input_hashes(files, *image));

  AnalysisImage changed_bytes = *image;
  changed_bytes.sections[1].mutable_bytes()[3] ^= 1;
  const auto in_memory = recheck_input_hashes(files, changed_bytes);
  ASSERT_FALSE(in_memory);
  EXPECT_EQ(in_memory.error().message, "in-memory bytes changed");

  Bytes other = pe;
  other.back() ^= 0xFF;
  files.put("/game/Sample.dll", other);
  const auto rewritten = recheck_input_hashes(files, *image);
  ASSERT_FALSE(rewritten);
  EXPECT_EQ(rewritten.error().code, "INPUT_HASH_MISMATCH");
  EXPECT_EQ(rewritten.error().message, "/game/Sample.dll");

  files.fake_length("/game/Sample.dll", (512ull << 20) + 1);
  EXPECT_EQ(recheck_input_hashes(files, *image).error().code, "INPUT_LIMIT");
  files.remove("/game/Sample.dll");
  EXPECT_EQ(recheck_input_hashes(files, *image).error().code, "IO_ERROR");
}

TEST_F(IdentifiedModule, RecheckReadsEachUnchangedFileOncePerOperation) {
  auto image =
      open_identified_module_image(files, "/game/Sample.dll", testing::sample_identity(), "m", sha);
  ASSERT_TRUE(image);
  VerifiedDigests verified;
  const int before = files.reads;
  ASSERT_TRUE(recheck_input_hashes(files, *image, &verified));
  ASSERT_TRUE(recheck_input_hashes(files, *image, &verified));
  EXPECT_EQ(files.reads - before, 1);
  files.put("/game/Sample.dll", pe);  // same bytes, new version: read again
  ASSERT_TRUE(recheck_input_hashes(files, *image, &verified));
  EXPECT_EQ(files.reads - before, 2);
}

class DomainAuthentication : public ::testing::Test {
 protected:
  void SetUp() override {
    auto parsed = parse_pe64(testing::build_pe(testing::sample_pe_layout()), "/game/Sample.dll",
                             testing::sample_identity());
    ASSERT_TRUE(parsed);
    disk = std::move(*parsed);
  }
  AnalysisImage disk;
};

TEST_F(DomainAuthentication, PlaceholdersCompleteTheSectionTable) {
  AnalysisImage runtime = testing::runtime_capture_of(disk, 0x7FF600000000, {".text"});
  runtime.unavailable_sections = {".data"};
  runtime.input_closure = {{"/cap/text.bin", std::string(64, 'c')}};
  ASSERT_TRUE(verify_runtime_domain_against_pe(runtime, disk));
  ASSERT_EQ(runtime.sections.size(), disk.sections.size());
  for (std::size_t i = 0; i < disk.sections.size(); ++i) {
    const AnalysisSection& s = runtime.sections[i];
    EXPECT_EQ(s.name, disk.sections[i].name);
    if (s.name == ".text") continue;
    EXPECT_TRUE(s.known_ranges.empty());
    EXPECT_EQ(testing::held_bytes(s), Bytes(s.size, 0));
    EXPECT_FALSE(s.raw_offset.has_value());
    EXPECT_EQ(s.sha256(), sha256_hex_timed(s.bytes()));
  }
  EXPECT_TRUE(runtime.pdata_functions.empty());  // .pdata is only a placeholder
  EXPECT_TRUE(runtime.section_table_complete);
  EXPECT_TRUE(runtime.unavailable_sections.empty());
  ASSERT_EQ(runtime.input_closure.size(), 2u);
  EXPECT_EQ(runtime.input_closure[1], disk.input_closure[0]);

  AnalysisImage with_pdata = testing::runtime_capture_of(disk, std::nullopt, {".pdata", ".text"});
  ASSERT_TRUE(verify_runtime_domain_against_pe(with_pdata, disk));
  EXPECT_EQ(with_pdata.pdata_functions, disk.pdata_functions);
}

TEST_F(DomainAuthentication, Refusals) {
  struct Case {
    const char* label;
    std::function<void(AnalysisImage& runtime, AnalysisImage& disk)> edit;
    std::string_view message;
  };
  const Case cases[] = {
      {"other module digest",
       [](AnalysisImage& r, AnalysisImage&) { r.module_identity.sha256[0] = 'f'; },
       "domain authentication requires exact retained module PE"},
      {"other build key", [](AnalysisImage& r, AnalysisImage&) { r.identity.buildKey = "b2"; },
       "domain authentication requires exact retained module PE"},
      {"disk has a runtime source",
       [](AnalysisImage& r, AnalysisImage& d) { d.sources.push_back(r.sources[0]); },
       "domain authentication requires exact retained module PE"},
      {"size differs",
       [](AnalysisImage& r, AnalysisImage&) {
         r.sections[0].size += 1;
         testing::rewrite_bytes(r.sections[0], [](Bytes& bytes) { bytes.push_back(0); });
       },
       "runtime section flags/extent differ from retained PE"},
      {"flags differ", [](AnalysisImage& r, AnalysisImage&) { r.sections[0].executable = false; },
       "runtime section flags/extent differ from retained PE"},
      {"unknown name", [](AnalysisImage& r, AnalysisImage&) { r.sections[0].name = ".text2"; },
       "runtime section absent in retained PE"},
      {"disk without sections", [](AnalysisImage&, AnalysisImage& d) { d.sections.clear(); },
       "runtime section absent in retained PE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    AnalysisImage d = disk;
    AnalysisImage r = testing::runtime_capture_of(disk, std::nullopt, {".text"});
    c.edit(r, d);
    const auto result = verify_runtime_domain_against_pe(r, d);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, c.message);
  }
}

}  // namespace
}  // namespace kelbrin::analysis
