// Each command reads and hashes every byte of its input once, however many
// checks it runs: the process's count of hashed bytes around commands run
// in process, on an input large enough to dwarf every other digest.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>

#include "cli/cli_test_files.h"
#include "cli/commands/analyze.h"
#include "cli/commands/store_commands.h"
#include "cli/read_inputs.h"
#include "cli/runtime/live_retention.h"
#include "core/sha256.h"
#include "core/sha256_counter.h"
#include "json/writer.h"
#include "runtime/memory/module_file_hashes.h"
#include "store/checked_digests.h"
#include "support/check_time_wait.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

/// What a command hashes besides its input (ids, small documents), at most.
constexpr std::uint64_t other_hashing_bytes = 64 * 1024;
/// Overlay appended to the fixture PE so that its bytes dominate every count.
constexpr std::size_t overlay_bytes = std::size_t{4} << 20;

using test_files::slurp;

class HashedBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(KELBRIN_BINARY_DIR) / "tests/hashed-bytes-tmp" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // The fixture program with an overlay: still the same PE to the parser.
    std::string bytes = slurp(fs::path(KELBRIN_SOURCE_DIR) / "tests/fixtures/pe/fixture_program.exe");
    for (std::size_t i = 0; i < overlay_bytes; ++i) bytes.push_back(static_cast<char>((i * 131) >> 7));
    input_ = (dir_ / "program.exe").string();
    std::ofstream(input_, std::ios::binary) << bytes;
    size_ = bytes.size();
    sha_ = sha256_hex(bytes);
  }
  void TearDown() override {
    forget_read_inputs();
    fs::remove_all(dir_);
  }

  OptionMap home() const { return {{"home", {(dir_ / "home").string()}}}; }

  /// Bytes hashed while `command` runs; it must succeed.
  static std::uint64_t hashed_by(const std::function<Result<json::Value>()>& command) {
    const std::uint64_t before = sha256_bytes_hashed();
    Result<json::Value> answer = command();
    const std::uint64_t after = sha256_bytes_hashed();
    EXPECT_TRUE(answer) << answer.error().code << " " << answer.error().message;
    return after - before;
  }

  /// `passes` reads of the input and nothing more than small digests.
  void expect_passes(std::uint64_t hashed, std::uint64_t passes) const {
    EXPECT_GE(hashed, passes * size_);
    EXPECT_LT(hashed, passes * size_ + other_hashing_bytes) << "about " << hashed / size_ << " passes";
  }

  fs::path dir_;
  std::string input_;
  std::uint64_t size_ = 0;
  std::string sha_;
};

// A fresh import reads and hashes the file once, staging its copy in the
// same read; importing it again hashes the file and proves the stored copy
// equal to it by comparison, not by a second digest.
TEST_F(HashedBytes, AssetImport) {
  auto import = [&] {
    OptionMap options = home();
    return dispatch_store_command(CommandInvocation{"assets import", {input_}, options, {}});
  };
  expect_passes(hashed_by(import), 1);
  EXPECT_TRUE(fs::exists(dir_ / "home/assets/sha256" / sha_));
  expect_passes(hashed_by(import), 1);
}

// Importing a build hashes its executable and each module file once: the
// identity's digest stages the copy the import publishes, and a second
// import into a home that keeps both proves the stored copies against the
// files just hashed. "builds ensure" of the record it finds does the same.
TEST_F(HashedBytes, BuildImport) {
  const std::string module = (dir_ / "engine.dll").string();
  fs::copy_file(input_, module);
  std::ofstream(module, std::ios::binary | std::ios::app) << "another module";
  auto import = [&](const char* path) {
    return [&, path] {
      OptionMap options = home();
      options["exe"] = {input_};
      options["build"] = {"demo@1"};
      options["module-file"] = {module};
      return dispatch_store_command(CommandInvocation{path, {}, options, {}});
    };
  };
  expect_passes(hashed_by(import("builds import")), 2);
  EXPECT_TRUE(fs::exists(dir_ / "home/assets/sha256" / sha_));
  expect_passes(hashed_by(import("builds import")), 2);
  expect_passes(hashed_by(import("builds ensure")), 2);
}

// Identifying a raw PE hashes it once; retaining it adds a copy but no hash
// when the store lacks it, and when the store holds it already the stored
// copy is verified against the bytes just hashed, not hashed again.
TEST_F(HashedBytes, AnalyzeInspect) {
  auto inspect = [&] {
    OptionMap options = home();
    options["exe"] = {input_};
    options["build"] = {"demo@1"};
    options["rva"] = {"0x1000"};
    return dispatch_analyze_command(CommandInvocation{"analyze inspect", {}, options, {}});
  };
  expect_passes(hashed_by(inspect), 1);
  EXPECT_TRUE(fs::exists(dir_ / "home/assets/sha256" / sha_));
  expect_passes(hashed_by(inspect), 1);
}


// An analyze command hashes its input once; the next one takes the digest
// the home recorded while the file keeps its stamp and change time, and
// hashes nothing (a retained copy included). A rewrite of the same length
// that sets the last write time back is hashed again, and so is a file
// whose last write is not older than the check that recorded it (racily
// clean).
TEST_F(HashedBytes, AnalyzeCommandsTakeTheHomesCheckedDigest) {
  const std::pair<const char*, OptionMap> commands[] = {
      {"analyze search", {{"pattern", {"4d 5a"}}}},
      {"analyze inspect", {{"rva", {"0x1000"}}}},
  };
  const auto past = fs::last_write_time(input_) - std::chrono::hours(1);
  const std::string original = slurp(input_);
  for (const auto& [path, own] : commands) {
    SCOPED_TRACE(path);
    fs::remove_all(dir_ / "home");
    std::ofstream(input_, std::ios::binary | std::ios::trunc) << original;
    fs::last_write_time(input_, past);
    kelbrin::testing::wait_for_check_past_changes(utf8_path(input_));
    auto command = [&, path = path, own = own] {
      OptionMap options = home();
      options.insert(own.begin(), own.end());
      options["exe"] = {input_};
      options["build"] = {"demo@1"};
      return dispatch_analyze_command(CommandInvocation{path, {}, options, {}});
    };
    expect_passes(hashed_by(command), 1);
    expect_passes(hashed_by(command), 0);

    std::string bytes = original;
    bytes.back() ^= 0x5a;
    std::ofstream(input_, std::ios::binary | std::ios::trunc) << bytes;
    fs::last_write_time(input_, past);
    kelbrin::testing::wait_for_check_past_changes(utf8_path(input_));
    expect_passes(hashed_by(command), 1);
    expect_passes(hashed_by(command), 0);

    // Last written after any check can begin: never taken from the record.
    fs::last_write_time(input_, fs::file_time_type::clock::now() + std::chrono::hours(1));
    kelbrin::testing::wait_for_check_past_changes(utf8_path(input_));
    expect_passes(hashed_by(command), 1);
    expect_passes(hashed_by(command), 1);
  }
}

// A live session's retention of a module file: proving it against the
// process's digest hashes it once, the copy not at all, and a stored copy
// is proven by comparison with the file just hashed. A digest the session's
// source took of the same file version is not taken again, and a stored
// copy is then proven against that file without any hash.
TEST_F(HashedBytes, LiveModuleRetention) {
  runtime::ModuleFileHashes session_hashes;
  auto retain = [&](const runtime::ModuleFileHashes* hashes) {
    return [&, hashes]() -> Result<json::Value> {
      KELBRIN_CHECK(retain_live_binary_identity(home(), sha_, "program.exe", input_, sha_, hashes));
      return json::Value();
    };
  };
  expect_passes(hashed_by(retain(nullptr)), 1);
  EXPECT_TRUE(fs::exists(dir_ / "home/assets/sha256" / sha_));
  expect_passes(hashed_by(retain(nullptr)), 1);

  expect_passes(hashed_by([&]() -> Result<json::Value> {
                  KELBRIN_TRY(std::string digest, session_hashes.hash(input_));
                  return json::Value(digest);
                }),
                1);
  expect_passes(hashed_by(retain(&session_hashes)), 0);
  fs::remove_all(dir_ / "home");
  expect_passes(hashed_by(retain(&session_hashes)), 0);
  EXPECT_TRUE(fs::exists(dir_ / "home/assets/sha256" / sha_));
}

}  // namespace
}  // namespace kelbrin::cli
