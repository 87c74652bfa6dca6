// Retention of a live client's files, on the committed PE fixture program
// standing in for the client's executable and modules.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/cli_test_files.h"
#include "cli/read_inputs.h"
#include "cli/runtime/live_retention.h"
#include "core/sha256.h"
#include "json/writer.h"
#include "runtime/memory/memory_fixture.h"
#include "runtime/memory/session_operations.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

using test_files::fixture_program;
using test_files::slurp;


class LiveRetention : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(KELBRIN_BINARY_DIR) / "tests/live-retention-tmp" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    sha_ = sha256_hex(slurp(fixture_program));
    options_["home"] = {(dir_ / "home").string()};
  }
  void TearDown() override {
    forget_read_inputs();
    fs::remove_all(dir_);
  }
  bool retained(const std::string& sha) const { return fs::exists(dir_ / "home/assets/sha256" / sha); }

  runtime::MemorySession fixture_session(std::string exe_path, std::vector<json::Value> modules) {
    json::Value document = json::make_object(
        {{"schema", "kelbrin.memory-fixture.v2"},
         {"identity", json::make_object({{"pid", 7}, {"instance", "7:1"}, {"alive", true},
                                         {"executablePath", std::move(exe_path)}, {"executableSha256", sha_}})},
         {"modules", json::Value(json::Array(modules.begin(), modules.end()))},
         {"segments", json::Value(json::Array{json::make_object({{"address", "0x140001000"}, {"dataHex", "00"}})})}});
    auto source = runtime::load_memory_fixture(document);
    EXPECT_TRUE(source) << source.error().message;
    return runtime::MemorySession(std::move(*source), runtime::SessionLimits{});
  }

  fs::path dir_;
  std::string sha_;
  OptionMap options_;
};

TEST(LiveAssetKind, OnlyTheClientsOwnImageIsTheExecutable) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  EXPECT_EQ(live_asset_kind("Wow.exe", a, a), "executable");
  EXPECT_EQ(live_asset_kind("KERNEL32.DLL", a, a), "module");
  EXPECT_EQ(live_asset_kind("Other.exe", b, a), "module");
  EXPECT_EQ(live_asset_kind("Wow.exe", std::string(64, 'A'), a), "module");
}

TEST_F(LiveRetention, EveryRefusalComesBeforeAnythingIsStored) {
  fs::path text = dir_ / "notes.txt";
  std::ofstream(text) << "not an image";
  const std::string text_sha = sha256_hex("not an image");
  struct Case {
    std::string product, reference, name, path, module_sha, code;
  };
  const Case cases[] = {
      {"", sha_, "Wow.exe", "", sha_, "BINARY_IDENTITY_REQUIRED"},
      {"", "", "Wow.exe", fixture_program, sha_, "BINARY_IDENTITY_REQUIRED"},
      {"", sha_, "Wow.exe", fixture_program, "", "BINARY_IDENTITY_REQUIRED"},
      {"   ", sha_, "Wow.exe", fixture_program, sha_, "BUILD_IDENTITY_INVALID"},
      {"", "abc", "Wow.exe", fixture_program, sha_, "BUILD_IDENTITY_INVALID"},
      {"", sha_, " \t", fixture_program, sha_, "MODULE_IDENTITY_INVALID"},
      {"", sha_, "Wow.exe", (dir_ / "absent.exe").string(), sha_, "IO_ERROR"},
      {"", sha_, "Wow.exe", fixture_program, std::string(64, 'a'), "INPUT_IDENTITY_MISMATCH"},
      {"", sha_, "notes.dll", text.string(), text_sha, "PE_INVALID"},
  };
  for (const Case& c : cases) {
    OptionMap options = options_;
    if (!c.product.empty()) options["product"] = {c.product};
    Result<void> outcome = retain_live_binary_identity(options, c.reference, c.name, c.path, c.module_sha);
    ASSERT_FALSE(outcome) << c.code;
    if (c.code != "PE_INVALID") {
      EXPECT_EQ(outcome.error().code, c.code) << c.name << " " << c.path;
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "home"));
  ASSERT_TRUE(retain_live_binary_identity(options_, sha_, "Wow.exe", fixture_program, sha_));
  EXPECT_TRUE(retained(sha_));
}

TEST_F(LiveRetention, TheSessionRetainsItsExecutableThenEveryModuleItTouches) {
  {
    runtime::MemorySession session = fixture_session("", {});
    CommandInvocation invocation{"target", {}, options_, {}};
    EXPECT_EQ(retain_live_process_identity(invocation, session).error().code, "BINARY_PATH_REQUIRED");
  }
  fs::path other = dir_ / "Other.dll";
  fs::copy_file(fixture_program, other);
  std::ofstream(other, std::ios::app) << "tail";
  const std::string other_sha = sha256_hex(slurp(other));
  runtime::MemorySession session = fixture_session(
      fixture_program, {json::make_object({{"name", "Other.dll"}, {"base", "0x10000000"}, {"size", 4096},
                                   {"path", other.string()}, {"executableSha256", other_sha}}),
                json::make_object({{"name", "Stale.dll"}, {"base", "0x20000000"}, {"size", 4096},
                                   {"path", fixture_program}, {"executableSha256", std::string(64, 'c')}})});
  CommandInvocation invocation{"target", {}, options_, {}};
  ASSERT_TRUE(retain_live_process_identity(invocation, session));
  EXPECT_TRUE(retained(sha_));
  EXPECT_FALSE(retained(other_sha));
  ASSERT_TRUE(runtime::session_module_by_name(session, "Other.dll"));
  EXPECT_TRUE(retained(other_sha));
  // A file that no longer is what the process loaded fails the look-up, each time.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto stale = runtime::session_module_by_name(session, "Stale.dll");
    ASSERT_FALSE(stale);
    EXPECT_EQ(stale.error().code, "INPUT_IDENTITY_MISMATCH");
  }
}

}  // namespace
}  // namespace kelbrin::cli
