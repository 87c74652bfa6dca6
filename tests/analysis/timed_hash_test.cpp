#include "analysis/timed_hash.h"

#include <gtest/gtest.h>

#include <thread>

#include "analysis/bounded_file_read.h"
#include "pe_test_support.h"

namespace kelbrin::analysis {
namespace {

TEST(TimedHash, DigestAndCounters) {
  const HashCounters before = hash_counters_snapshot();
  EXPECT_EQ(sha256_hex_timed({}),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const Bytes abc{'a', 'b', 'c'};
  EXPECT_EQ(sha256_hex_timed(abc),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  const HashCounters after = hash_counters_snapshot();
  EXPECT_EQ(after.hash_calls - before.hash_calls, 2u);
  EXPECT_EQ(after.hashed_bytes - before.hashed_bytes, 3u);
  EXPECT_GE(after.hash_nanos, before.hash_nanos);
}

TEST(TimedHash, CountersSaturate) {
  const HashCounters saved = hash_counters_snapshot();
  set_hash_counters_for_testing({UINT64_MAX - 1, UINT64_MAX, UINT64_MAX - 1});
  record_timed_digest(5, 5);
  EXPECT_EQ(hash_counters_snapshot(), (HashCounters{UINT64_MAX, UINT64_MAX, UINT64_MAX}));
  set_hash_counters_for_testing(saved);
}

TEST(TimedHash, CountersArePerThread) {
  const HashCounters before = hash_counters_snapshot();
  std::thread([] { sha256_hex_timed(Bytes(10, 1)); }).join();
  EXPECT_EQ(hash_counters_snapshot(), before);
}

TEST(BoundedFileRead, LimitIsCheckedBeforeAndDuringTheRead) {
  testing::MemoryFiles files;
  files.put("/f/small", Bytes(100, 7));
  EXPECT_EQ(read_file_limited(files, "/f/small")->size(), 100u);

  // Metadata says exactly the limit: read; one byte more: refused before any read.
  files.fake_length("/f/small", max_input_file_bytes);
  EXPECT_TRUE(read_file_limited(files, "/f/small"));
  files.fake_length("/f/small", max_input_file_bytes + 1);
  const int reads = files.reads;
  const auto over = read_file_limited(files, "/f/small");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().code, "INPUT_LIMIT");
  EXPECT_EQ(over.error().message, "input exceeds 512 MiB");
  EXPECT_EQ(files.reads, reads);

  const auto missing = read_file_limited(files, "/f/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "IO_ERROR");
}

// A file that grows after its size was taken is refused, never read past the limit.
class GrowingFile : public testing::MemoryFiles {
 public:
  Result<FileStamp> stamp(const std::filesystem::path&) override { return FileStamp{16, 1, 0, 0}; }
  Result<Bytes> read_prefix(const std::filesystem::path&, std::uint64_t max_bytes) override {
    asked = max_bytes;
    return Bytes(max_bytes, 0);  // the file now holds at least this many
  }
  std::uint64_t asked = 0;
};

TEST(BoundedFileRead, FileGrowingAfterTheSizeCheckIsRefused) {
  GrowingFile files;
  const auto result = read_file_limited(files, "/grows");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, "INPUT_LIMIT");
  EXPECT_EQ(files.asked, max_input_file_bytes + 1);
}

TEST(BoundedFileRead, RealFilesThroughThePlatformLayer) {
  PlatformInputFiles files;
  const auto bytes = read_file_limited(files, testing::pe_fixture_path("fixture_library.dll"));
  ASSERT_TRUE(bytes);
  EXPECT_EQ(*bytes, testing::read_whole_file(testing::pe_fixture_path("fixture_library.dll")));
}

TEST(BoundedFileRead, PlatformErrorsAreIoErrors) {
  PlatformInputFiles files;
  const auto missing = read_file_limited(files, "/nonexistent-kelbrin-folder/file.bin");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, "IO_ERROR");
  EXPECT_FALSE(files.is_regular_file("/nonexistent-kelbrin-folder/file.bin"));
  EXPECT_FALSE(files.is_regular_file(testing::pe_fixture_path("")));
  EXPECT_TRUE(files.is_regular_file(testing::pe_fixture_path("fixture_library.dll")));
}

}  // namespace
}  // namespace kelbrin::analysis
