// Analysis inputs made from real files: a capture folder written to disk,
// the committed mingw fixtures, and files that change under the input.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "analysis/address_map.h"
#include "analysis/analysis_input_loader.h"
#include "analysis/input_integrity.h"
#include "analysis/pe_image.h"
#include "analysis/timed_hash.h"
#include "json/writer.h"
#include "pe_test_support.h"

namespace kelbrin::analysis {
namespace {

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  write_file(path, Bytes(text.begin(), text.end()));
}

class OnDisk : public ::testing::Test {
 protected:
  void SetUp() override { folder = testing::make_temp_folder("analysis-input"); }
  void TearDown() override { std::filesystem::remove_all(folder); }
  std::filesystem::path folder;
  PlatformInputFiles files;
};

struct FixtureCase {
  const char* file;
  std::size_t sections;
  bool has_bss;
  bool has_long_name;
};

TEST_F(OnDisk, MingwFixtures) {
  const FixtureCase cases[] = {
      {"fixture_program.exe", 9, true, true},
      {"fixture_library.dll", 8, true, false},
  };
  for (const FixtureCase& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = testing::pe_fixture_path(c.file);
    const std::string sha = sha256_hex_timed(testing::read_whole_file(path));
    const auto image =
        open_identified_module_image(files, path, testing::sample_identity(), c.file, sha);
    ASSERT_TRUE(image) << display_error(image.error());
    EXPECT_EQ(image->sections.size(), c.sections);
    EXPECT_FALSE(image->pdata_functions.empty());
    EXPECT_FALSE(image->relocation_slots.empty());
    const auto bss = std::ranges::find(image->sections, ".bss", &AnalysisSection::name);
    ASSERT_EQ(bss != image->sections.end(), c.has_bss);
    EXPECT_TRUE(bss->known_ranges.empty());
    EXPECT_EQ(std::ranges::any_of(image->sections,
                                  [](const AnalysisSection& s) { return s.name.starts_with("/"); }),
              c.has_long_name);
    // Every pdata function lies in .text.
    const AnalysisSection& text = image->sections.front();
    for (const PdataFunction& f : image->pdata_functions) {
      EXPECT_GE(f.begin, text.rva);
      EXPECT_LE(f.end, text.end());
    }
    EXPECT_TRUE(recheck_input_hashes(files, *image));
  }
}

TEST_F(OnDisk, CaptureFolderMovedAsAWholeAndCorroborated) {
  const Bytes pe = testing::read_whole_file(testing::pe_fixture_path("fixture_program.exe"));
  write_file(folder / "Game.exe", pe);
  const std::string pe_sha = sha256_hex_timed(pe);
  auto disk = open_identified_module_image(files, folder / "Game.exe", testing::sample_identity(),
                                           "Game.exe", pe_sha);
  ASSERT_TRUE(disk) << display_error(disk.error());

  // A runtime capture of .text and .rdata at another base, one file per section.
  const std::uint64_t base = 0x7FF612340000;
  const AnalysisImage mapped = testing::runtime_capture_of(*disk, base, {".text", ".rdata"});
  json::Array sections;
  for (const AnalysisSection& s : mapped.sections) {
    const std::string name = s.name.substr(1) + ".bin";
    std::filesystem::create_directories(folder / "sections");
    write_file(folder / "sections" / name, testing::held_bytes(s));
    sections.push_back(json::make_object({
        {"name", s.name},
        {"rva", s.rva},
        {"size", s.size},
        {"executable", s.executable},
        {"characteristics", s.characteristics},
        {"fragments", json::Array{json::make_object({{"rva", s.rva},
                                                     {"size", s.size},
                                                     {"file", "sections/" + name},
                                                     {"sha256", sha256_hex_timed(s.bytes())}})}},
    }));
  }
  const BuildIdentity id = testing::sample_identity();
  const json::Value manifest = json::make_object({
      {"schema", "kelbrin.analysis-input.v2"},
      {"identity", json::make_object({{"product", id.product},
                                      {"buildKey", id.buildKey},
                                      {"executableSha256", id.executableSha256}})},
      {"moduleName", "Game.exe"},
      {"moduleSha256", pe_sha},
      {"source", json::make_object({{"kind", "runtime"},
                                    {"captureId", "cap-1"},
                                    {"processInstance", json::make_object({{"pid", 1}})},
                                    {"atomic", false},
                                    {"moduleBase", json::hex_address(base)}})},
      {"sections", json::Value(std::move(sections))},
  });
  write_text(folder / "manifest.json", json::to_pretty_string(manifest));
  auto runtime = load_analysis_input(files, {folder / "manifest.json"});
  ASSERT_TRUE(runtime) << display_error(runtime.error());
  EXPECT_EQ(runtime->image_base, base);

  const std::uint32_t rdata = mapped.sections[1].rva;
  const auto map =
      build_address_map(files, *disk, &*runtime, "runtime-va", base + rdata, 0x20, Dir64Rule{base});
  ASSERT_TRUE(map) << display_error(map.error());
  EXPECT_EQ(map->point.rva, rdata);
  EXPECT_TRUE(map->corroboration->windows[0].equal);
  EXPECT_FALSE(map->corroboration->windows[0].transformations.empty());
  EXPECT_EQ(map->input_closure.size(), 4u);  // exe, manifest, two section files

  // A section file rewritten after loading fails the recheck with its path.
  Bytes changed = testing::held_bytes(mapped.sections[0]);
  changed[0] ^= 1;
  write_file(folder / "sections" / "text.bin", changed);
  const auto after = build_address_map(files, *disk, &*runtime, "rva", rdata, 0x20, {});
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().code, "INPUT_HASH_MISMATCH");
  EXPECT_EQ(after.error().message, path_display_text(folder / "sections" / "text.bin"));
}

}  // namespace
}  // namespace kelbrin::analysis
