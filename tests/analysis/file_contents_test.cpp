// Whole-file reads through the platform layer, and the one digest per file
// an operation takes through the file system's memo.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "analysis/bounded_file_read.h"
#include "analysis/input_file_system.h"
#include "analysis/input_integrity.h"
#include "analysis/instruction_index.h"
#include "analysis/pe_image.h"
#include "platform/file_image.h"
#include "analysis/timed_hash.h"
#include "core/sha256.h"
#include "pe_test_support.h"

namespace kelbrin::analysis {
namespace {

void write_file(const std::filesystem::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::string digest_of(const Bytes& bytes) {
  return sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::uint64_t section_bytes(const AnalysisImage& image) {
  std::uint64_t total = 0;
  for (const AnalysisSection& s : image.sections) total += s.bytes().size();
  return total;
}

class FileContentsTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = testing::make_temp_folder("file-contents"); }
  void TearDown() override { std::filesystem::remove_all(folder_); }
  std::filesystem::path folder_;
};

TEST_F(FileContentsTest, RegularFilesAreReadWholeWithTheirHandleStamp) {
  const Bytes pe = testing::read_whole_file(testing::pe_fixture_path("fixture_library.dll"));
  struct Case {
    const char* name;
    Bytes bytes;
  };
  const std::vector<Case> cases = {{"empty", {}}, {"one", {0x4D}}, {"pe", pe}};
  PlatformInputFiles files;
  for (const Case& c : cases) {
    const auto path = folder_ / c.name;
    write_file(path, c.bytes);
    const auto contents = read_file_contents_limited(files, path);
    ASSERT_TRUE(contents) << c.name << ": " << contents.error().message;
    EXPECT_EQ(Bytes(contents->bytes().begin(), contents->bytes().end()), c.bytes) << c.name;
    EXPECT_TRUE(contents->regular());
    const auto stamp = files.stamp(path);
    ASSERT_TRUE(stamp);
    EXPECT_EQ(contents->stamp(), *stamp) << c.name;
    EXPECT_EQ(stamp->length, c.bytes.size());
    EXPECT_NE(stamp->id_low, 0u) << "a regular file's stamp names the file itself";
  }
  const auto missing = read_file_contents_limited(files, folder_ / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "IO_ERROR");
}

TEST_F(FileContentsTest, AnOperationHashesEachUnchangedFileOnce) {
  const Bytes pe = testing::read_whole_file(testing::pe_fixture_path("fixture_library.dll"));
  const auto path = folder_ / "Library.dll";
  write_file(path, pe);
  const std::string sha = digest_of(pe);
  PlatformInputFiles files;

  // Sections are not digested at parse: those the file supplies whole view
  // the very bytes whose digest was just checked, the others are copies of
  // them, and none was changed since.
  const HashCounters before = hash_counters_snapshot();
  auto first = open_identified_module_image(files, path, testing::sample_identity(), "Library.dll", sha);
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_GT(section_bytes(*first), 0u);
  EXPECT_TRUE(std::ranges::any_of(first->sections, &AnalysisSection::bytes_viewed));
  EXPECT_EQ(hash_counters_snapshot().hashed_bytes - before.hashed_bytes, pe.size());

  // Opening it again and rechecking it hash nothing: the file is unchanged
  // in this operation's memo, and no section's bytes were changed (a change
  // takes the section's digest first, and the recheck then proves it).
  const HashCounters middle = hash_counters_snapshot();
  auto second = open_identified_module_image(files, path, testing::sample_identity(), "Library.dll", sha);
  ASSERT_TRUE(second);
  ASSERT_TRUE(recheck_input_hashes(files, *second));
  EXPECT_EQ(hash_counters_snapshot().hashed_bytes - middle.hashed_bytes, 0u);

  // Another operation (another file system) hashes the file again; the
  // sections that view it show what was just hashed.
  PlatformInputFiles next;
  const HashCounters later = hash_counters_snapshot();
  ASSERT_TRUE(recheck_input_hashes(next, *first));
  EXPECT_EQ(hash_counters_snapshot().hashed_bytes - later.hashed_bytes, pe.size());

  // A section changed in memory is digested as it was, then found changed.
  AnalysisImage changed = *first;
  changed.sections[0].mutable_bytes()[0] ^= 1;
  const auto found = recheck_input_hashes(files, changed);
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().message, "in-memory bytes changed");
}

// The read that takes an input's digest keeps its bytes: the image opened
// next in the same operation views them, with no second read or digest.
TEST_F(FileContentsTest, TheImageViewsTheBytesTheDigestWasTakenOf) {
  const Bytes pe = testing::read_whole_file(testing::pe_fixture_path("fixture_library.dll"));
  const auto path = folder_ / "Library.dll";
  write_file(path, pe);
  PlatformInputFiles files;
  const auto digest = remembered_file_digest(files, path, max_input_file_bytes);
  ASSERT_TRUE(digest) << digest.error().message;
  ASSERT_TRUE(digest->contents);
  EXPECT_EQ(digest->sha256, digest_of(pe));
  const std::span<const std::uint8_t> held = digest->contents->bytes();
  EXPECT_TRUE(std::ranges::equal(held, pe));

  const HashCounters before = hash_counters_snapshot();
  auto image = open_identified_module_image(files, path, testing::sample_identity(), "Library.dll",
                                            digest->sha256);
  ASSERT_TRUE(image) << image.error().message;
  EXPECT_EQ(hash_counters_snapshot().hashed_bytes, before.hashed_bytes);
  bool viewed = false;
  for (const AnalysisSection& section : image->sections) {
    if (!section.bytes_viewed()) continue;
    viewed = true;
    EXPECT_GE(section.bytes().data(), held.data()) << section.name;
    EXPECT_LE(section.bytes().data() + section.bytes().size(), held.data() + held.size()) << section.name;
  }
  EXPECT_TRUE(viewed);
}

// A file longer than the bound gets no digest and keeps no bytes.
TEST_F(FileContentsTest, AFileOverTheBoundGetsNoDigest) {
  const Bytes pe = testing::read_whole_file(testing::pe_fixture_path("fixture_library.dll"));
  const auto path = folder_ / "Library.dll";
  write_file(path, pe);
  PlatformInputFiles bounded;
  const auto over = bounded.hash_file(path, pe.size() - 1);
  ASSERT_TRUE(over);
  EXPECT_TRUE(over->sha256.empty());
  EXPECT_FALSE(over->contents);
  EXPECT_GT(over->length, pe.size() - 1);
}

TEST_F(FileContentsTest, AFileChangedWithinTheOperationIsHashedAgain) {
  const Bytes pe = testing::read_whole_file(testing::pe_fixture_path("fixture_library.dll"));
  const auto path = folder_ / "Library.dll";
  write_file(path, pe);
  PlatformInputFiles files;
  auto image = open_identified_module_image(files, path, testing::sample_identity(), "Library.dll",
                                            digest_of(pe));
  ASSERT_TRUE(image) << image.error().message;

  // Same length, other bytes, a later write time (timestamps are coarse).
  Bytes changed = pe;
  changed.back() ^= 0xFF;
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  write_file(path, changed);
  const auto recheck = recheck_input_hashes(files, *image);
  ASSERT_FALSE(recheck);
  EXPECT_EQ(recheck.error().code, "INPUT_HASH_MISMATCH");
}

// A module PE whose code crosses read blocks and whose data fills whole
// blocks, laid out .text, .pdata, .reloc, then .rdata last, so that the
// file ends in blocks a code read does not hold.
Bytes code_and_data_pe() {
  constexpr std::size_t block = platform::file_image_block_bytes;
  // One nop, then `add rax, imm32` (6 bytes) up to a ret: an instruction
  // straddles the first block boundary (the code starts at file offset
  // 0x400), and the code ends inside the second block.
  Bytes text(block + 0x3000, 0x90);
  for (std::size_t at = 1; at + 6 < text.size() - 1; at += 6) {
    const std::uint8_t add[] = {0x48, 0x05, 0x11, 0x22, 0x33, 0x44};
    std::copy(std::begin(add), std::end(add), text.begin() + static_cast<std::ptrdiff_t>(at));
  }
  text.back() = 0xC3;
  const auto text_size = static_cast<std::uint32_t>(text.size());
  const std::uint32_t half = 0x1000 + text_size / 2;
  Bytes rdata(3 * block + 0x123, 0);
  for (std::size_t i = 0; i < rdata.size(); ++i) rdata[i] = static_cast<std::uint8_t>(i * 31 + 5);
  testing::PeLayout layout;
  const std::uint32_t after_text = 0x1000 + ((text_size + 0xFFF) & ~0xFFFu);
  Bytes reloc = testing::relocation_block(after_text + 0x2000, {0xA000, 0x0000});
  layout.relocation_directory = {after_text + 0x1000,
                                 static_cast<std::uint32_t>(after_text + 0x1000 + reloc.size())};
  layout.sections = {
      {".text", 0x1000, text_size, text, std::nullopt, std::nullopt, testing::code_characteristics},
      {".pdata", after_text, 24,
       testing::pdata_bytes({{0x1000, half, after_text + 0x3000}, {half, 0x1000 + text_size, after_text + 0x3000}}),
       std::nullopt, std::nullopt, testing::rdata_characteristics},
      {".reloc", after_text + 0x1000, static_cast<std::uint32_t>(reloc.size()), reloc, std::nullopt,
       std::nullopt, testing::rdata_characteristics},
      {".rdata", after_text + 0x2000, static_cast<std::uint32_t>(rdata.size()), rdata, std::nullopt,
       std::nullopt, testing::rdata_characteristics},
  };
  return testing::build_pe(layout);
}

TEST_F(FileContentsTest, ACodeReadHashesEveryByteAndHoldsOnlyWhatCodeAnalysisReads) {
  const Bytes pe = code_and_data_pe();
  const auto path = folder_ / "Code.exe";
  write_file(path, pe);
  const std::string sha = digest_of(pe);
  // Every attempt reads the blocks not held through the same two buffers
  // while the hash runs on its own thread; a few attempts give a slow hash
  // the chance to fall behind the read.
  for (int attempt = 0; attempt < 4; ++attempt) {
    PlatformInputFiles files;
    Result<ModuleCodeRead> read = read_module_code(files, path);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->digest.sha256, sha) << "the digest is of every byte of the file";
    const auto& held = read->digest.contents->held_ranges();
    ASSERT_TRUE(held);
    std::uint64_t held_bytes = 0;
    for (const platform::FileRange& r : *held) {
      held_bytes += r.end - r.begin;
      EXPECT_TRUE(std::equal(pe.begin() + static_cast<std::ptrdiff_t>(r.begin),
                             pe.begin() + static_cast<std::ptrdiff_t>(r.end),
                             read->digest.contents->bytes().begin() + static_cast<std::ptrdiff_t>(r.begin)));
    }
    EXPECT_LT(held_bytes, pe.size() / 2) << "the data blocks are not held";
    // The memo answers for the file: the whole read below hashes nothing again.
    ASSERT_NE(files.operation_digests()->find(read->canonical, read->digest.stamp), nullptr);

    auto code = open_identified_code_image(*read, testing::sample_identity(), "Code.exe", sha);
    ASSERT_TRUE(code) << code.error().message;
    PlatformInputFiles whole_files;
    auto whole = open_identified_module_image(whole_files, path, testing::sample_identity(),
                                              "Code.exe", sha);
    ASSERT_TRUE(whole) << whole.error().message;
    for (const AnalysisSection& s : code->sections) {
      SCOPED_TRACE(s.name);
      if (s.name == ".rdata") {
        EXPECT_TRUE(s.known_ranges.empty()) << "a section not held has no known bytes";
        continue;
      }
      const auto w = std::ranges::find(whole->sections, s.name, &AnalysisSection::name);
      ASSERT_NE(w, whole->sections.end());
      EXPECT_TRUE(std::ranges::equal(s.bytes(), w->bytes()));
      EXPECT_EQ(s.known_ranges, w->known_ranges);
    }
    EXPECT_EQ(code->pdata_functions, whole->pdata_functions);
    EXPECT_EQ(code->relocation_slots, whole->relocation_slots);
    // The index of the code read is that of the whole read, the instruction
    // across the block boundary included.
    auto from_code = index_instructions(*code, max_index_instructions, 3);
    auto from_whole = index_instructions(*whole, max_index_instructions, 3);
    ASSERT_TRUE(from_code && from_whole);
    EXPECT_EQ(from_code->instructions, from_whole->instructions);
    EXPECT_EQ(from_code->gaps, from_whole->gaps);
    EXPECT_EQ(from_code->issues, from_whole->issues);
    EXPECT_EQ(from_code->complete, from_whole->complete);
    const std::uint64_t boundary = platform::file_image_block_bytes - 0x400 + 0x1000;  // its RVA
    EXPECT_TRUE(std::ranges::any_of(from_code->instructions, [&](const IndexInstruction& i) {
      return i.rva < boundary && boundary < i.rva + 6u;
    })) << "an instruction crosses the block boundary";
  }
}

TEST(CodeAnalysisFileRanges, NamesTheHeadersCodeAndTablesOrNothing) {
  const Bytes pe = code_and_data_pe();
  const auto ranges = code_analysis_file_ranges(pe);
  ASSERT_TRUE(ranges);
  Result<AnalysisImage> image = parse_pe64(pe, "Code.exe", testing::sample_identity());
  ASSERT_TRUE(image);
  std::vector<std::string> named;
  for (const AnalysisSection& s : image->sections) {
    const std::uint64_t at = s.raw_offset.value_or(0);
    if (std::ranges::find(*ranges, platform::FileRange{at, at + s.raw_size.value_or(0)}) !=
        ranges->end()) {
      named.push_back(s.name);
    }
  }
  EXPECT_EQ(named, (std::vector<std::string>{".text", ".pdata", ".reloc"}));
  EXPECT_EQ(ranges->front().begin, 0u) << "the headers";
  // Headers that do not lie in the bytes given, or are no PE: the whole file.
  EXPECT_FALSE(code_analysis_file_ranges(std::span(pe).first(0x100)));
  EXPECT_FALSE(code_analysis_file_ranges(Bytes{'M', 'Z'}));
  EXPECT_FALSE(code_analysis_file_ranges(Bytes(0x400, 0)));
}

}  // namespace
}  // namespace kelbrin::analysis
