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

}  // namespace
}  // namespace kelbrin::analysis
