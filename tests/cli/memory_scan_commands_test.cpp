// The value-scan road and the pointer search as commands over a memory
// fixture: what a saved scan answer leads to in "memory refine", and the
// options "memory pointers" acts on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/cli_files.h"
#include "cli/read_inputs.h"
#include "cli/runtime/runtime_command.h"
#include "json/writer.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

std::string le64(std::uint64_t v) {
  std::string hex;
  const char* digits = "0123456789abcdef";
  for (int i = 0; i < 8; ++i, v >>= 8) {
    hex += digits[(v >> 4) & 0xf];
    hex += digits[v & 0xf];
  }
  return hex;
}

class MemoryScanCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kelbrin-memory-scan-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // 0x10000: zero, a pointer to 0x2000 at +4 (4-byte aligned only), zero,
    // the same pointer at +0x10.
    const std::string data = "00000000" + le64(0x2000) + "00000000" + le64(0x2000) + std::string(16, '0');
    write("fixture.json",
          R"({"schema":"kelbrin.memory-fixture.v2","identity":{"pid":7,"instance":"7:0","alive":true,)"
          R"("executableSha256":")" + std::string(64, 'a') + R"("},"modules":[],)"
          R"("segments":[{"address":"0x10000","dataHex":")" + data + R"("}]})");
  }
  void TearDown() override {
    forget_read_inputs();
    fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
  }
  Result<json::Value> run(std::string command, OptionMap options) const {
    options["fixture"] = {path("fixture.json")};
    forget_read_inputs();
    return run_runtime_command(CommandInvocation{std::move(command), {}, std::move(options), {}});
  }

  fs::path dir_;
};

// A typed search keeps no process identity or scan type: refine says so
// with its own code and what it expects, instead of a missing-field error.
// A value scan's answer refines.
TEST_F(MemoryScanCommands, RefineTakesAValueScanAndNamesWhatASearchLacks) {
  const OptionMap range = {{"start", {"0x10000"}}, {"end", {"0x10020"}}, {"type", {"u32"}}};
  OptionMap search = range;
  search["value"] = {"8192"};
  Result<json::Value> found = run("memory scan", search);
  ASSERT_TRUE(found) << found.error().code << " " << found.error().message;
  EXPECT_EQ(found->find("matches")->as_array().size(), 2u);
  write("found.json", json::to_compact_string(*found));
  Result<json::Value> refused = run("memory refine", {{"input", {path("found.json")}}, {"filter", {"unchanged"}}});
  ASSERT_FALSE(refused);
  ASSERT_EQ(refused.error().code, "SCAN_NOT_REFINABLE");
  EXPECT_EQ(*refused.error().details.find("expected"), json::Value("kelbrin.value-scan.v2"));

  Result<json::Value> scanned = run("memory scan", range);
  ASSERT_TRUE(scanned) << scanned.error().code << " " << scanned.error().message;
  write("scan.json", json::to_compact_string(*scanned));
  Result<json::Value> refined =
      run("memory refine", {{"input", {path("scan.json")}}, {"filter", {"equal"}}, {"value", {"8192"}}});
  ASSERT_TRUE(refined) << refined.error().code << " " << refined.error().message;
  EXPECT_EQ(refined->find("values")->as_array().size(), 2u);
}

TEST_F(MemoryScanCommands, PointersSearchTheSlotsOfTheGivenAlignment) {
  struct Case {
    std::optional<std::string> alignment;
    std::string expected;  // the matches, or the error code
  };
  const Case cases[] = {
      {std::nullopt, R"(["0x10010"])"},
      {"8", R"(["0x10010"])"},
      {"4", R"(["0x10004","0x10010"])"},
      {"0", "SCAN_INVALID"},
  };
  for (const Case& c : cases) {
    OptionMap options = {{"start", {"0x10000"}}, {"end", {"0x10020"}}, {"target", {"0x2000"}}};
    if (c.alignment) options["alignment"] = {*c.alignment};
    Result<json::Value> answer = run("memory pointers", options);
    EXPECT_EQ(answer ? json::to_compact_string(*answer->find("matches")) : answer.error().code, c.expected)
        << c.alignment.value_or("default");
  }
}

// A search that neither records nor replays reads a stretch in one large
// read; a recorded one keeps the operation's 64 KiB chunks, so that its
// recording, and those made before, replay read for read.
TEST_F(MemoryScanCommands, SearchReadsLargeChunksUnlessRecordedOrReplayed) {
  std::string data(2 * 0x40000, '0');
  data.replace(2 * 0x30010, 8, "44332211");
  write("large.json",
        R"({"schema":"kelbrin.memory-fixture.v2","identity":{"pid":7,"instance":"7:0","alive":true,)"
        R"("executableSha256":")" + std::string(64, 'a') + R"("},"modules":[],)"
        R"("segments":[{"address":"0x100000","dataHex":")" + data + R"("}]})");
  OptionMap options = {{"start", {"0x100000"}}, {"end", {"0x140000"}}, {"type", {"u32"}},
                       {"value", {"287454020"}}, {"fixture", {path("large.json")}}};
  auto search = [&](OptionMap extra) {
    forget_read_inputs();
    extra.insert(options.begin(), options.end());
    return run_runtime_command(CommandInvocation{"memory scan", {}, std::move(extra), {}});
  };
  Result<json::Value> one_read = search({{"max-reads", {"1"}}});
  ASSERT_TRUE(one_read) << one_read.error().code << " " << one_read.error().message;
  EXPECT_EQ(json::to_compact_string(*one_read->find("matches")), R"(["0x130010"])");
  EXPECT_EQ(*one_read->find("complete"), json::Value(true));
  EXPECT_EQ(json::to_compact_string(*one_read->find("coverage")->find("ranges")),
            R"([{"complete":true,"end":"0x140000","error":null,"start":"0x100000"}])");

  Result<json::Value> recorded = search({{"record", {path("run.json")}}});
  ASSERT_TRUE(recorded) << recorded.error().code << " " << recorded.error().message;
  EXPECT_EQ(*recorded, *one_read);
  Result<json::Value> recording = read_json_input(path("run.json"));
  ASSERT_TRUE(recording);
  std::vector<std::uint64_t> read_sizes;
  for (const json::Value& event : recording->find("memory")->find("events")->as_array()) {
    if (event.find("operation")->as_string() == "read")
      read_sizes.push_back(event.find("request")->find("size")->as_u64());
  }
  EXPECT_EQ(read_sizes, std::vector<std::uint64_t>(4, 65536));

  forget_read_inputs();
  OptionMap replay = options;
  replay.erase("fixture");
  replay["replay"] = {path("run.json")};
  Result<json::Value> replayed =
      run_runtime_command(CommandInvocation{"memory scan", {}, std::move(replay), {}});
  ASSERT_TRUE(replayed) << replayed.error().code << " " << replayed.error().message;
  EXPECT_EQ(*replayed, *one_read);
}

}  // namespace
}  // namespace kelbrin::cli
