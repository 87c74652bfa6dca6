#include "store/checked_digests.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "analysis/verified_digests.h"
#include "core/sha256.h"
#include "core/utf8_path.h"
#include "platform/files.h"
#include "store/asset_store.h"
#include "store_test_support.h"
#include "support/check_time_wait.h"

namespace kelbrin::store {
namespace {

namespace fs = std::filesystem;
using testing::TempHome;

const std::string sha_a(64, 'a');

// An absolute path's start on this system: Windows wants a drive.
const std::string root = fs::path("/x").is_absolute() ? "/" : "C:/";

CheckedDigest entry(std::string path, std::uint64_t version, std::uint64_t checked_at) {
  return CheckedDigest{utf8_path(path), analysis::FileStamp{12, version, 3, 4}, 99, sha_a, checked_at};
}

TEST(CheckedDigests, TextReadsBackAndAnythingMalformedCountsAsEmpty) {
  const std::vector<CheckedDigest> entries = {entry(root + "a b/game.exe", 5, 40'000'000),
                                              entry(root + "c/d.dll", 6, 60'000'000)};
  const std::string text = checked_digests_text(entries);
  EXPECT_EQ(parse_checked_digests(text), entries);

  const std::string header = std::string(checked_digests_header) + "\n";
  const std::string line = sha_a + " 12 5 3 4 99 40000000 " + root + "x\n";
  ASSERT_EQ(parse_checked_digests(header + line).size(), 1u);
  const struct {
    const char* name;
    std::string text;
  } malformed[] = {
      {"no header", line},
      {"another version", "kelbrin checked digests 2\n" + line},
      {"last line unfinished", header + line.substr(0, line.size() - 1)},
      {"digest not hexadecimal", header + std::string(64, 'g') + line.substr(64)},
      {"a number missing", header + sha_a + " 12 5 3 4 99 " + root + "x\n"},
      {"a number negative", header + sha_a + " 12 -5 3 4 99 40000000 " + root + "x\n"},
      {"a number too large", header + sha_a + " 12 18446744073709551616 3 4 99 40000000 " + root + "x\n"},
      {"relative path", header + sha_a + " 12 5 3 4 99 40000000 x\n"},
      {"no path", header + sha_a + " 12 5 3 4 99 40000000 \n"},
  };
  for (const auto& c : malformed) EXPECT_TRUE(parse_checked_digests(c.text).empty()) << c.name;

  std::string over = header;
  for (std::size_t i = 0; i <= max_checked_digests; ++i) over += sha_a + " 1 1 1 1 1 9 " + root + "f" + std::to_string(i) + "\n";
  EXPECT_TRUE(parse_checked_digests(over).empty());
}

TEST(CheckedDigests, ALastWriteNotOlderThanTheCheckIsRacilyClean) {
  EXPECT_FALSE(racily_clean(entry("/f", 39'999'999, 40'000'000)));
  EXPECT_TRUE(racily_clean(entry("/f", 40'000'000, 40'000'000)));
  EXPECT_TRUE(racily_clean(entry("/f", 40'000'001, 40'000'000)));
}

// A file's check time is the command's start less the clock lag, down to
// its volume's resolution: coarse (FAT's 2 s) where the volume is unknown,
// never later than the start, and no write stamped after the start is
// older than it.
TEST(CheckedDigests, AFilesCheckTimeAllowsForItsVolumesClock) {
  TempHome home;
  const std::string file = home / "game.exe";
  testing::write_file(file, "bytes");
  const std::uint64_t began = check_time_now();
  const std::uint64_t resolution = platform::file_time_resolution(file);
  const std::uint64_t checked = check_time_of(utf8_path(file), began);
  EXPECT_LE(checked, began - check_clock_lag_filetime);
  EXPECT_GT(checked + resolution, began - check_clock_lag_filetime);
  EXPECT_EQ(checked % resolution, 0u);
  // A write after the start: its last write time is never older.
  testing::write_file(file, "other bytes");
  auto written = platform::file_attributes(file, platform::LinkMode::follow);
  ASSERT_TRUE(written && *written);
  EXPECT_GE((*written)->last_write_time, checked);
  // No volume: the coarsest resolution.
  const fs::path nowhere = utf8_path(fs::path("/x").is_absolute() ? "/no such volume/x" : "Q:/no such volume/x");
  EXPECT_EQ(platform::file_time_resolution(path_utf8(nowhere)), platform::coarse_file_time_resolution);
  EXPECT_EQ(check_time_of(nowhere, began) % platform::coarse_file_time_resolution, 0u);
}

void wait_for_check_past(const std::string& file) { kelbrin::testing::wait_for_check_past_changes(utf8_path(file)); }

struct Recorded {
  TempHome home;
  Store store = testing::open_or_die(home.path());
  std::string file = home / "game.exe";
  std::string bytes = std::string(5000, 'g');
  fs::file_time_type past;

  // The file, last written an hour ago, hashed by one command and recorded.
  Recorded() {
    testing::write_file(file, bytes);
    past = fs::last_write_time(utf8_path(file)) - std::chrono::hours(1);
    fs::last_write_time(utf8_path(file), past);
    wait_for_check_past(file);
    const std::uint64_t began = check_time_now();
    VerifiedDigests memo;
    EXPECT_TRUE(hash_file_verified(file, &memo));
    EXPECT_TRUE(record_checked_digests(home.path(), memo, {}, began));
  }

  // What the next command knows of the file from the record.
  const std::string* known() {
    memo = VerifiedDigests();
    load_checked_digests(home.path(), {{utf8_path(file)}, {}}, memo);
    auto opened = platform::File::open_read_regular(file);
    if (!opened || !*opened) return nullptr;
    auto identity = (*opened)->identity();
    return identity ? memo.find(utf8_path(file), analysis::stamp_of(*identity)) : nullptr;
  }
  VerifiedDigests memo;
};

// The next command takes the digest while the file is untouched, and never
// once it changed in any way a stamp or change time shows.
TEST(CheckedDigests, AChangedFileIsNeverTakenFromTheRecord) {
  {
    Recorded r;
    const std::string* digest = r.known();
    ASSERT_NE(digest, nullptr);
    EXPECT_EQ(*digest, sha256_hex(r.bytes));
    // Another path of no digest the command reads is not loaded.
    VerifiedDigests other;
    EXPECT_TRUE(load_checked_digests(r.home.path(), {{utf8_path(r.home / "other.exe")}, {}}, other).empty());
  }
  const struct {
    const char* name;
    std::function<void(Recorded&)> change;
  } changes[] = {
      {"same length, last write set back",
       [](Recorded& r) {
         r.bytes[7] = 'h';
         testing::write_file(r.file, r.bytes);
         fs::last_write_time(utf8_path(r.file), r.past);
       }},
      {"appended", [](Recorded& r) { testing::write_file(r.file, r.bytes + "x"); }},
      {"replaced by a copy with the same last write",
       [](Recorded& r) {
         const std::string copy = r.home / "copy.exe";
         testing::write_file(copy, r.bytes);
         fs::last_write_time(utf8_path(copy), r.past);
         fs::rename(utf8_path(copy), utf8_path(r.file));
       }},
      {"removed", [](Recorded& r) { fs::remove(utf8_path(r.file)); }},
  };
  for (const auto& c : changes) {
    Recorded r;
    c.change(r);
    EXPECT_EQ(r.known(), nullptr) << c.name;
  }
}

// A file last written after the check began is left out of the record.
TEST(CheckedDigests, AFileWrittenAfterTheCheckBeganIsNotRecorded) {
  TempHome home;
  Store store = testing::open_or_die(home.path());
  const std::string file = home / "game.exe";
  testing::write_file(file, "bytes");
  fs::last_write_time(utf8_path(file), fs::file_time_type::clock::now() + std::chrono::hours(1));
  wait_for_check_past(file);
  VerifiedDigests memo;
  ASSERT_TRUE(hash_file_verified(file, &memo));
  ASSERT_TRUE(record_checked_digests(home.path(), memo, {}, check_time_now()));
  VerifiedDigests next;
  EXPECT_TRUE(load_checked_digests(home.path(), {{utf8_path(file)}, {}}, next).empty());
}

}  // namespace
}  // namespace kelbrin::store
