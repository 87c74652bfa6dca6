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
#include "cli/cli_main.h"
#include "cli/commands/analyze.h"
#include "cli/commands/store_commands.h"
#include "cli/read_inputs.h"
#include "cli/runtime/live_retention.h"
#include "core/sha256.h"
#include "core/sha256_counter.h"
#include "json/writer.h"
#include "runtime/memory/module_file_hashes.h"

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
    input_ = (dir_ / "program.exe").string();
    const std::string bytes = write_with_overlay("fixture_program.exe", input_);
    size_ = bytes.size();
    sha_ = sha256_hex(bytes);
  }
  void TearDown() override {
    forget_read_inputs();
    fs::remove_all(dir_);
  }

  OptionMap home() const { return {{"home", {(dir_ / "home").string()}}}; }

  /// Writes the PE fixture `name` with an overlay to `path`: still the same
  /// PE to the parser. Its bytes.
  static std::string write_with_overlay(std::string_view name, const std::string& path) {
    std::string bytes = slurp(fs::path(KELBRIN_SOURCE_DIR) / "tests/fixtures/pe" / name);
    for (std::size_t i = 0; i < overlay_bytes; ++i) bytes.push_back(static_cast<char>((i * 131) >> 7));
    std::ofstream(path, std::ios::binary) << bytes;
    return bytes;
  }

  /// Bytes hashed while `command` runs; it must succeed.
  static std::uint64_t hashed_by(const std::function<Result<json::Value>()>& command) {
    const std::uint64_t before = sha256_bytes_hashed();
    Result<json::Value> answer = command();
    const std::uint64_t after = sha256_bytes_hashed();
    EXPECT_TRUE(answer) << answer.error().code << " " << answer.error().message;
    return after - before;
  }

  /// `passes` reads of the input (or of a file of `size` bytes) and nothing
  /// more than small digests.
  void expect_passes(std::uint64_t hashed, std::uint64_t passes, std::uint64_t size = 0,
                     int line = __builtin_LINE()) const {
    SCOPED_TRACE("expected on line " + std::to_string(line));
    if (size == 0) size = size_;
    EXPECT_GE(hashed, passes * size);
    EXPECT_LT(hashed, passes * size + other_hashing_bytes) << "about " << hashed / size << " passes";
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

// Identifying a raw PE hashes it once; retaining it in a home that lacks it
// hashes the copy as it is written, so that the copy is named by its own
// bytes. When the store holds it already the stored copy is verified
// against the bytes just hashed, not hashed again.
TEST_F(HashedBytes, AnalyzeInspect) {
  auto inspect = [&] {
    OptionMap options = home();
    options["exe"] = {input_};
    options["build"] = {"demo@1"};
    options["rva"] = {"0x1000"};
    return dispatch_analyze_command(CommandInvocation{"analyze inspect", {}, options, {}});
  };
  expect_passes(hashed_by(inspect), 2);
  EXPECT_TRUE(fs::exists(dir_ / "home/assets/sha256" / sha_));
  expect_passes(hashed_by(inspect), 1);
  expect_passes(hashed_by(inspect), 1);
}

// A save reads its executable once, staging in that read the copy it
// publishes; a later save hashes it again (no digest outlives its command)
// and proves the stored copy against it. A migration to the next build
// hashes its target once, while staging its copy, and the source's kept
// copy once, and shares those digests with every stage of its run; the
// next command on the target hashes it once more.
TEST_F(HashedBytes, SaveAndMigrateHashEachBuildOncePerCommand) {
  // Both builds keep the executable's name, as a program's releases do.
  fs::create_directories(dir_ / "a");
  fs::create_directories(dir_ / "b");
  const std::string source = (dir_ / "a/versioned_program_a.exe").string();
  const std::string target = (dir_ / "b/versioned_program_a.exe").string();
  const std::string source_bytes = write_with_overlay("versioned_program_a.exe", source);
  const std::uint64_t target_size = write_with_overlay("versioned_program_b.exe", target).size();
  const std::string source_sha = sha256_hex(source_bytes);
  // Anchored on the code that loads "banner" (RVA 0x3020), which B moved.
  const std::string recipe = (dir_ / "recipe.json").string();
  std::ofstream(recipe) << R"({"schema":"kelbrin.recipe.v2","id":"r","methods":[{"schema":"kelbrin.locator.v2",)"
                           R"("id":"banner","version":1,"moduleName":"versioned_program_a.exe","dependsOn":[],)"
                           R"("output":{"dereference":false,"kind":"module_rva","signed":false,"width":64},)"
                           R"("source":{"identity":{"product":"demo","buildKey":"demo@1","executableSha256":")"
                        << source_sha << R"("},"moduleIdentity":{"name":"versioned_program_a.exe","sha256":")"
                        << source_sha << R"("},"rva":4133,"value":"0x3020"},"steps":[{"domain":{"kind":"executable"},)"
                           R"("id":"match","kind":"bytes","pattern":"48 8d 0d ?? ?? ?? ?? eb ??"},{"addend":0,)"
                           R"("id":"output","input":"match","instruction":0,"kind":"extract","operand":"rip"}]}]})";
  std::string answer;
  auto command = [&](std::vector<std::string> words) {
    words.insert(words.end(), {"--home", (dir_ / "home").string(), "--json"});
    return [&answer, words]() -> Result<json::Value> {
      const RunOutput run = run_command_line(words);
      if (run.status != 0) return fail("EXIT_STATUS", run.out + run.err);
      answer = run.out;
      return json::Value(run.out);
    };
  };
  auto save = command({"recipes", "save", "--input", recipe, "--exe", source, "--build", "demo@1"});
  expect_passes(hashed_by(save), 1, source_bytes.size());
  EXPECT_NE(answer.find(R"("state":"finalized")"), std::string::npos) << answer;
  expect_passes(hashed_by(save), 1, source_bytes.size());

  auto migrate = command({"recipes", "migrate", "r", "--target-exe", target, "--target-build", "demo@2"});
  // The target once, and the source build's kept copy that the run reads.
  expect_passes(hashed_by(migrate), 1, target_size + source_bytes.size());
  EXPECT_NE(answer.find(R"("code":"TARGET_LOCATED")"), std::string::npos) << answer;
  auto inspect = command({"analyze", "inspect", "--exe", target, "--build", "demo@2", "--rva", "0x1000"});
  expect_passes(hashed_by(inspect), 1, target_size);
}

// A live session's retention of a module file: proving it against the
// process's digest hashes it once, the copy it keeps is hashed as it is
// written, and a stored copy is proven by comparison with the file just
// hashed. A digest the session's source took of the same file version is
// not taken again, and a stored copy is then proven against that file
// without any hash; a new copy is still hashed as it is written.
TEST_F(HashedBytes, LiveModuleRetention) {
  runtime::ModuleFileHashes session_hashes;
  auto retain = [&](const runtime::ModuleFileHashes* hashes) {
    return [&, hashes]() -> Result<json::Value> {
      KELBRIN_CHECK(retain_live_binary_identity(home(), sha_, "program.exe", input_, sha_, hashes));
      return json::Value();
    };
  };
  expect_passes(hashed_by(retain(nullptr)), 2);
  EXPECT_TRUE(fs::exists(dir_ / "home/assets/sha256" / sha_));
  expect_passes(hashed_by(retain(nullptr)), 1);

  expect_passes(hashed_by([&]() -> Result<json::Value> {
                  KELBRIN_TRY(std::string digest, session_hashes.hash(input_));
                  return json::Value(digest);
                }),
                1);
  expect_passes(hashed_by(retain(&session_hashes)), 0);
  fs::remove_all(dir_ / "home");
  expect_passes(hashed_by(retain(&session_hashes)), 1);
  EXPECT_TRUE(fs::exists(dir_ / "home/assets/sha256" / sha_));
}

}  // namespace
}  // namespace kelbrin::cli
