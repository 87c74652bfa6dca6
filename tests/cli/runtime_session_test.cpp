// Opening a runtime command's session (which road, recording on or off)
// and the run recording writer with its end check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cli/read_inputs.h"
#include "cli/runtime/run_recording.h"
#include "cli/runtime/run_session.h"
#include "json/reader.h"
#include "json/writer.h"
#include "runtime/memory/session_operations.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

const std::string fixture = std::string(KELBRIN_SOURCE_DIR) + "/examples/player-fixture.json";

class RuntimeSession : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kelbrin-runtime-session-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Each test is one command: the files read by an earlier one (whose
  // inodes a new file may reuse) are not inputs of this one.
  void TearDown() override {
    forget_read_inputs();
    fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  std::string read_text(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  json::Value read(const std::string& name) const {
    std::ifstream in(dir_ / name, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    return *json::parse_json(text);
  }
  fs::path dir_;
};

CommandInvocation invocation_with(
    std::initializer_list<std::pair<std::string, std::string>> pairs) {
  CommandInvocation invocation;
  invocation.path = "memory read";
  for (const auto& [id, value] : pairs) invocation.options[id].push_back(value);
  return invocation;
}

TEST_F(RuntimeSession, RecordingIsOnOnlyWithRecord) {
  Result<RunSession> plain = open_run_session(invocation_with({{"fixture", fixture}}));
  ASSERT_TRUE(plain) << plain.error().message;
  EXPECT_FALSE(plain->session.recording());
  EXPECT_FALSE(plain->replay_document);

  CommandInvocation recorded = invocation_with({{"fixture", fixture}, {"record", path("r.json")}});
  Result<RunSession> opened = open_run_session(recorded);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->session.recording());
  ASSERT_TRUE(runtime::session_read(opened->session, 0x20000010, 4));
  Result<json::Value> answer = json::Value("done");
  ASSERT_TRUE(write_run_recording(recorded, opened->session, answer, json::Value()));
  json::Value document = read("r.json");
  EXPECT_EQ(*document.find("schema"), json::Value("kelbrin.run-recording.v2"));
  EXPECT_EQ(json::to_compact_string(*document.find("result")), R"({"Ok":"done"})");
  const json::Array& events = document.find("memory")->find("events")->as_array();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].find("readSizes"), nullptr);  // left out when empty

  // The replay road wins over the fixture and keeps the document it read
  // but for its events, which only the session holds.
  CommandInvocation replay = invocation_with({{"replay", path("r.json")}, {"fixture", "absent"}});
  Result<RunSession> replayed = open_run_session(replay);
  ASSERT_TRUE(replayed) << replayed.error().message;
  ASSERT_TRUE(replayed->replay_document);
  json::Value without_events = document;
  without_events.as_object().erase("memory");
  EXPECT_EQ(*replayed->replay_document, without_events);
  // Nothing consumed: a successful command fails the end check, a failed one does not.
  Result<void> finished = write_run_recording(replay, replayed->session, answer, json::Value());
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error().code, "REPLAY_EVENTS_REMAIN");
  Result<json::Value> failed = std::unexpected(new_error("X", "failed"));
  EXPECT_TRUE(write_run_recording(replay, replayed->session, failed, json::Value()));
}

TEST_F(RuntimeSession, RecordedFailureKeepsItsDetails) {
  CommandInvocation recorded = invocation_with({{"fixture", fixture}, {"record", path("f.json")}});
  Result<RunSession> opened = open_run_session(recorded);
  ASSERT_TRUE(opened);
  Result<json::Value> failed =
      std::unexpected(error_with_details(new_error("X_FAILED", "it failed"), json::Value(7)));
  ASSERT_TRUE(write_run_recording(recorded, opened->session, failed, json::Value("ctx")));
  json::Value document = read("f.json");
  EXPECT_EQ(json::to_compact_string(*document.find("result")),
            R"({"Err":{"code":"X_FAILED","details":7,"message":"it failed"}})");
  EXPECT_EQ(*document.find("context"), json::Value("ctx"));
  // A second write to the same path needs --overwrite.
  Result<void> again = write_run_recording(recorded, opened->session, failed, json::Value());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, "IO_ERROR");
  recorded.flags.insert("overwrite");
  EXPECT_TRUE(write_run_recording(recorded, opened->session, failed, json::Value()));
}

TEST_F(RuntimeSession, ARecordingThatWouldNotReadBackIsNotWritten) {
  CommandInvocation recorded = invocation_with({{"fixture", fixture}, {"record", path("d.json")}});
  Result<RunSession> opened = open_run_session(recorded);
  ASSERT_TRUE(opened);
  // The context sits one level down: 126 levels of it still read back.
  auto nested = [](int levels) {
    std::string text = "1";
    for (int i = 0; i < levels; ++i) text = "[" + text + "]";
    return *json::parse_json(text);
  };
  Result<json::Value> answer = json::Value("done");
  ASSERT_TRUE(write_run_recording(recorded, opened->session, answer, nested(126)));
  ASSERT_TRUE(json::parse_json(std::string(read_text("d.json"))));
  recorded.flags.insert("overwrite");
  Result<void> deeper = write_run_recording(recorded, opened->session, answer, nested(127));
  ASSERT_FALSE(deeper);
  EXPECT_EQ(deeper.error().code, "RECORDING_LIMIT");
  EXPECT_EQ(deeper.error().message, "recording exceeds 127 nesting levels");
}

TEST_F(RuntimeSession, LivePidBounds) {
  struct Case {
    std::string pid;
    std::string code;
  };
  const Case cases[] = {{"4294967296", "PID_INVALID"}, {"12abc", "INTEGER_INVALID"}};
  for (const Case& c : cases) {
    Result<RunSession> opened = open_run_session(invocation_with({{"pid", c.pid}}));
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().code, c.code) << c.pid;
  }
}

}  // namespace
}  // namespace kelbrin::cli
