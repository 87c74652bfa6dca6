// A recording read an event at a time from its text (`validate`, a replay)
// answers as the same recording read whole: the same answer when it passes,
// the same error when it does not, for a table of changes made to a
// recorded run's text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "cli/cli_files.h"
#include "cli/commands/validate.h"
#include "cli/read_inputs.h"
#include "cli/runtime/recording_input.h"
#include "cli/runtime/run_recording.h"
#include "cli/runtime/run_session.h"
#include "core/utf8_path.h"
#include "json/reader.h"
#include "json/writer.h"
#include "runtime/memory/recording_replay.h"
#include "runtime/memory/session_operations.h"
#include "runtime/recording_text.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

const std::string recorded_fixture = std::string(KELBRIN_SOURCE_DIR) + "/examples/player-fixture.json";
constexpr std::uint64_t recorded_read_address = 0x20000010;

class RecordingTextRead : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("kelbrin-recording-text-" +
            std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    forget_read_inputs();
    fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return path_utf8(dir_ / name); }
  std::string write(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary) << text;
    return path(name);
  }
  // A run recording of `reads` reads of the example fixture, as text.
  std::string recorded_run(std::size_t reads) {
    CommandInvocation invocation;
    invocation.path = "memory read";
    invocation.options["fixture"].push_back(recorded_fixture);
    invocation.options["record"].push_back(path("run.json"));
    Result<RunSession> opened = open_run_session(invocation);
    EXPECT_TRUE(opened) << opened.error().message;
    for (std::size_t i = 0; i < reads; ++i) {
      EXPECT_TRUE(runtime::session_read(opened->session, recorded_read_address, 4));
    }
    Result<json::Value> answer = json::Value("done");
    EXPECT_TRUE(write_run_recording(invocation, opened->session, answer, json::Value()));
    forget_read_inputs();
    std::ifstream in(dir_ / "run.json", std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
  }
  fs::path dir_;
};

// `validate` as it was: the document parsed whole, then its checks.
Result<void> validate_whole(const std::string& file) {
  KELBRIN_TRY(json::Value document, read_json_input(file));
  return validate_document_semantics(document);
}

Result<void> validate_as_command(const std::string& file) {
  CommandInvocation invocation;
  invocation.path = "validate";
  invocation.options["input"].push_back(file);
  Result<json::Value> answer = run_validate_command(invocation);
  if (!answer) return fail(std::move(answer).error());
  return {};
}

// Opening a replay as it was: the document whole, its recording read and
// opened with the catalog check.
Result<void> open_replay_whole(const std::string& file) {
  KELBRIN_TRY(json::Value document, load_current_recording(file));
  const json::Value* memory = document.find("memory");
  auto recording = runtime::recording_from_json(memory != nullptr ? *memory : document);
  if (!recording) return fail(json::error_from_json(recording.error()));
  KELBRIN_CHECK(runtime::open_recording_replay(std::move(*recording)));
  return {};
}

Result<RunSession> open_text_replay(const std::string& file) {
  CommandInvocation invocation;
  invocation.path = "memory read";
  invocation.options["replay"].push_back(file);
  return open_run_session(invocation);
}

std::string answer_text(const Result<void>& r) {
  return r ? "ok" : json::to_compact_string(error_to_json(r.error()));
}

std::string with_first_replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The memory recording of a run as a runtime recording document's text.
std::string memory_recording_text(const std::string& run) {
  return json::to_compact_string(*json::parse_json(run)->find("memory"));
}

TEST_F(RecordingTextRead, AnswersAndErrorsAreThoseOfTheWholeDocument) {
  const std::string run = recorded_run(5);
  const std::string compact_run = json::to_compact_string(*json::parse_json(run));
  const std::string recording = memory_recording_text(run);
  const std::string second = R"("sequence":1,)";
  // The document, its events list, an event and its request hold four levels.
  const std::string deep = std::string(123, '[') + std::string(123, ']');
  const std::string too_deep = std::string(124, '[') + std::string(124, ']');
  struct Case {
    std::string name;
    std::string text;
    bool streamed;  // read an event at a time; else read whole for its error
  };
  const std::vector<Case> cases = {
      {"run recording", run, true},
      {"compact run recording", compact_run, true},
      {"runtime recording", recording, true},
      {"event invalid in the middle", with_first_replaced(run, R"("operation": "read")",
                                                    R"("operation": 7)"),
       false},
      {"event of another shape in the middle",
       with_first_replaced(recording, second, R"("sequence":1,"extra":true,)"), false},
      {"bad sequence", with_first_replaced(recording, second, R"("sequence":9,)"), true},
      {"wrong schema", with_first_replaced(recording, "runtime-recording.v2", "runtime-recording.v1"),
       false},
      {"schema not a recording's", with_first_replaced(recording, "runtime-recording.v2", "record.v2"),
       false},
      {"truncated", recording.substr(0, recording.size() / 2), false},
      {"truncated run", run.substr(0, run.size() - 3), false},
      {"trailing text", recording + " x", false},
      {"repeated events key: the last one counts",
       with_first_replaced(recording, R"("events":)", R"("events":[],"events":)"), false},
      {"repeated other key: the last one counts",
       with_first_replaced(recording, R"("schema":)", R"("schema":1,"schema":)"), true},
      {"events not a list", with_first_replaced(recording, R"("events":[)", R"("events":{"a":[)") + "}",
       false},
      {"nesting at the limit in an event",
       with_first_replaced(recording, R"("request":{)", R"("request":{"deep":)" + deep + ","), false},
      {"nesting past the limit in an event",
       with_first_replaced(recording, R"("request":{)", R"("request":{"deep":)" + too_deep + ","),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string file = write("case.json", c.text);
    const bool streamed =
        runtime::read_recording_text(c.text, [](runtime::RecordedEvent&&, std::string_view) {})
            .has_value();
    EXPECT_EQ(streamed, c.streamed);
    EXPECT_EQ(answer_text(validate_as_command(file)), answer_text(validate_whole(file)));
    forget_read_inputs();
    Result<RunSession> opened = open_text_replay(file);
    EXPECT_EQ(answer_text(opened ? Result<void>() : fail(opened.error())),
              answer_text(open_replay_whole(file)));
    forget_read_inputs();
  }
}

TEST_F(RecordingTextRead, EventsReadOneAtATimeAreTheWholeRecordingsEvents) {
  const std::string run = recorded_run(3);
  std::vector<runtime::RecordedEvent> events;
  runtime::RecordedEventTexts texts;
  auto read = runtime::read_recording_text(
      run, [&](runtime::RecordedEvent&& event, std::string_view text) {
        events.push_back(std::move(event));
        texts.append(text);
      });
  ASSERT_TRUE(read);
  auto whole = runtime::recording_from_json(*json::parse_json(run)->find("memory"));
  ASSERT_TRUE(whole);
  EXPECT_EQ(events, whole->events);
  ASSERT_EQ(texts.size(), whole->events.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(*texts.at(i), whole->events[i]);
  EXPECT_EQ(read->kind, "run-recording");
  EXPECT_EQ(read->event_count, whole->events.size());
  EXPECT_EQ(read->recording.schema, whole->schema);
  EXPECT_EQ(read->recording.externalMarkers, whole->externalMarkers);
  json::Value rest = *json::parse_json(run);
  rest.as_object().find("memory")->as_object().set("events", json::Value::array());
  EXPECT_EQ(read->document, rest);
}

TEST_F(RecordingTextRead, ManyEventsValidateAndReplay) {
  constexpr std::size_t reads = 3000;
  const std::string run = recorded_run(reads);
  const std::string file = write("many.json", run);
  ASSERT_TRUE(runtime::read_recording_text(run, [](runtime::RecordedEvent&&, std::string_view) {}));
  EXPECT_EQ(answer_text(validate_as_command(file)), "ok");
  forget_read_inputs();

  Result<RunSession> opened = open_text_replay(file);
  ASSERT_TRUE(opened) << opened.error().message;
  EXPECT_EQ(opened->replay_document->find("memory"), nullptr);
  for (std::size_t i = 0; i < reads; ++i) {
    auto replayed = runtime::session_read(opened->session, recorded_read_address, 4);
    ASSERT_TRUE(replayed) << i << ": " << replayed.error().message;
  }
  EXPECT_TRUE(opened->session.source().finish());
  // A call past the recording's end is refused as before.
  auto past = runtime::session_read(opened->session, recorded_read_address, 4);
  ASSERT_FALSE(past);
  EXPECT_EQ(past.error().code, "REPLAY_EVENT_MISSING");
}

}  // namespace
}  // namespace kelbrin::cli
