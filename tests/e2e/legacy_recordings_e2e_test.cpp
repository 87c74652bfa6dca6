// Historical recordings through `assets migrate` end to end: an observation
// log made here from a current `query --record` of the example converts,
// validates and replays with `observe --replay`; mutated logs fail with the
// replay's own codes; a script log converts and replays under Node.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "committed_inputs.h"
#include "json/reader.h"
#include "json/writer.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

json::Value& mutable_member(json::Value& value, std::string_view key) {
  json::Value* found = value.find(key);
  EXPECT_NE(found, nullptr) << key;
  static json::Value none;
  return found != nullptr ? *found : none;
}

std::string jsonl(const std::vector<json::Value>& lines) {
  std::string text;
  for (const json::Value& line : lines) text += json::to_compact_string(line) + "\n";
  return text;
}

// The lines of a three-frame observation log made from the example's
// recorded query: header (profile and identity), sample frames holding the
// recorded fields and reads, summary.
std::vector<json::Value> observation_log_from_query(const Scratch& scratch) {
  RunResult run = scratch.run(
      {"query", "--profile", profile, "--fixture", fixture, "--record", "query.json", "--json"});
  EXPECT_EQ(run.status, 0) << run.out;
  json::Value recording = parsed_text(scratch.read("query.json"));
  json::Array reads;
  json::Value module;
  json::Value identity;
  for (json::Value& event : mutable_member(mutable_member(recording, "memory"), "events").as_array()) {
    const std::string& operation = mutable_member(event, "operation").as_string();
    json::Value answer = mutable_member(mutable_member(event, "response"), "Ok");
    if (operation == "module" && module.is_null()) module = answer;
    if (operation == "identity" && identity.is_null()) identity = answer;
    if (operation != "read") continue;
    reads.push_back(json::make_object({{"address", mutable_member(answer, "address")},
                                       {"size", mutable_member(answer, "requestedSize")},
                                       {"bytesRead", mutable_member(answer, "bytesRead")},
                                       {"dataHex", mutable_member(answer, "dataHex")},
                                       {"complete", mutable_member(answer, "complete")}}));
  }
  EXPECT_FALSE(reads.empty());
  json::Value fields = mutable_member(mutable_member(mutable_member(recording, "result"), "Ok"), "fields");
  std::vector<json::Value> lines;
  lines.push_back(json::make_object(
      {{"schema", "kelbrin.observation-log.v1"},
       {"type", "header"},
       {"profile", parsed_text(slurp(profile))},
       {"identity", json::make_object({{"module", module},
                                       {"pid", mutable_member(identity, "pid")},
                                       {"processInstance", mutable_member(identity, "instance")},
                                       {"executableSha256", mutable_member(identity, "executableSha256")}})}}));
  for (int i = 0; i < 3; ++i) {
    lines.push_back(json::make_object(
        {{"type", "sample"},
         {"observation", json::make_object({{"fields", fields}, {"reads", json::Value(reads)}})}}));
  }
  lines.push_back(json::make_object({{"type", "summary"}}));
  return lines;
}

RunResult migrate(const Scratch& scratch, const std::string& kind, const std::string& log,
                  std::vector<std::string> more = {}, std::map<std::string, std::string> env = {}) {
  std::vector<std::string> args = {"assets", "migrate", "--kind", kind, "--input", log,
                                   "--out", log + ".json", "--overwrite", "--json"};
  args.insert(args.end(), more.begin(), more.end());
  return scratch.run(args, "", env);
}

json::Value& frame_observation(std::vector<json::Value>& lines, std::size_t frame) {
  return mutable_member(lines[1 + frame], "observation");
}

TEST(LegacyRecordingsEndToEnd, ObservationLogFromARecordedQueryMigratesAndReplays) {
  Scratch scratch;
  scratch.write("log.jsonl", jsonl(observation_log_from_query(scratch)));
  RunResult migrated = migrate(scratch, "profile-recording", "log.jsonl");
  ASSERT_EQ(migrated.status, 0) << migrated.out;
  json::Value answer = parsed_text(migrated.out);
  EXPECT_EQ(mutable_member(answer, "schema"), json::Value("kelbrin.run-recording.v2"));
  RunResult valid = scratch.run({"validate", "--input", "log.jsonl.json", "--json"});
  EXPECT_EQ(valid.status, 0) << valid.out;

  json::Value document = parsed_text(scratch.read("log.jsonl.json"));
  json::Value& context = mutable_member(document, "context");
  EXPECT_EQ(mutable_member(context, "observationCount"), json::Value(3));
  EXPECT_EQ(mutable_member(mutable_member(context, "migration"), "sourceSchema"),
            json::Value("kelbrin.observation-log.v1"));
  scratch.write("converted-profile.json", json::to_compact_string(mutable_member(context, "sourceProfile")));

  // The current replay runs the converted profile against the migrated
  // recording and answers exactly the migrated result.
  RunResult replay = scratch.run({"observe", "--profile", "converted-profile.json", "--count", "3",
                                  "--interval-ms", "0", "--replay", "log.jsonl.json", "--json"});
  ASSERT_EQ(replay.status, 0) << replay.out;
  EXPECT_EQ(parsed_text(replay.out), mutable_member(mutable_member(document, "result"), "Ok"));
  // One observation fewer leaves the recording's last frame unconsumed.
  RunResult short_replay =
      scratch.run({"observe", "--profile", "converted-profile.json", "--count", "2", "--interval-ms",
                   "0", "--replay", "log.jsonl.json", "--json"});
  EXPECT_EQ(run_error_code(short_replay), "REPLAY_EVENTS_REMAIN");
}

TEST(LegacyRecordingsEndToEnd, MutatedObservationLogsFailWithTheReplayCodes) {
  Scratch scratch;
  const std::vector<json::Value> original = observation_log_from_query(scratch);
  struct Case {
    const char* name;
    std::function<void(std::vector<json::Value>&)> mutate;
    const char* code;
  };
  const Case cases[] = {
      {"a recorded value differs",
       [](auto& lines) { mutable_member(mutable_member(frame_observation(lines, 1), "fields"), "health") = 1251; },
       "REPLAY_RESULT_MISMATCH"},
      {"no summary line", [](auto& lines) { lines.pop_back(); }, "REPLAY_COMPLETION_MISSING"},
      {"the frame's last read kept no bytes",
       [](auto& lines) {
         json::Value& read = mutable_member(frame_observation(lines, 2), "reads").as_array().back();
         read.as_object().erase("dataHex");
         read.as_object().set("readOmitted", true);
       },
       "REPLAY_PAYLOAD_MISSING"},
      {"a failed frame", [](auto& lines) { mutable_member(lines[2], "type") = "error"; },
       "REPLAY_INPUT_MISSING"},
      {"a frame of another profile",
       [](auto& lines) { frame_observation(lines, 0).as_object().set("profileSha256", std::string(64, 'b')); },
       "REPLAY_PROFILE_CHANGED"},
      {"a read at another address",
       [](auto& lines) {
         mutable_member(mutable_member(frame_observation(lines, 0), "reads").as_array()[0], "address") = "0x140001008";
       },
       "REPLAY_REQUEST_MISMATCH"},
      {"a frame with one read more",
       [](auto& lines) {
         json::Array& reads = mutable_member(frame_observation(lines, 0), "reads").as_array();
         reads.push_back(reads.back());
       },
       "REPLAY_REQUEST_MISMATCH"},
  };
  for (const Case& c : cases) {
    std::vector<json::Value> lines = original;
    c.mutate(lines);
    scratch.write("mutated.jsonl", jsonl(lines));
    RunResult run = migrate(scratch, "profile-recording", "mutated.jsonl");
    EXPECT_EQ(run_error_code(run), c.code) << c.name;
    EXPECT_FALSE(fs::exists(scratch.dir() / "mutated.jsonl.json")) << c.name;
  }
}

TEST(LegacyRecordingsEndToEnd, ProfileComesFromTheOptionFirst) {
  Scratch scratch;
  std::vector<json::Value> lines = observation_log_from_query(scratch);
  json::Value historical = lines[0].as_object().take("profile");
  scratch.write("log.jsonl", jsonl(lines));
  EXPECT_EQ(run_error_code(migrate(scratch, "profile-recording", "log.jsonl")), "REPLAY_PROFILE_MISSING");
  scratch.write("profile.json", json::to_compact_string(historical));
  RunResult given = migrate(scratch, "profile-recording", "log.jsonl", {"--profile", "profile.json"});
  EXPECT_EQ(given.status, 0) << given.out;
}

bool node_available() {
  const char* path = std::getenv("PATH");
  std::stringstream folders(path != nullptr ? path : "");
  for (std::string folder; std::getline(folders, folder, ':');) {
    if (!folder.empty() && fs::exists(fs::path(folder) / "node")) return true;
  }
  return false;
}

class LegacyScriptLogs : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!node_available()) GTEST_SKIP() << "node is not installed; script logs replay under Node";
    for (const char* module : {"script-host.mjs", "script-loader.mjs"}) {
      scratch.write(fs::path("pkg/bin") / module,
                    slurp(fs::path(KELBRIN_SOURCE_DIR) / "bin" / module));
    }
    scratch.write("reader.mjs", R"(export default async function (ctx) {
  const t = ctx.time();
  const level = await ctx.u32('0x20000010');
  await ctx.emit({ level, t });
  return { level };
}
)");
  }

  RunResult run(std::vector<std::string> args) {
    return scratch.run(args, "", {{"KELBRIN_PACKAGE_ROOT", (scratch.dir() / "pkg").string()}});
  }

  // Header (no pid recorded), one clock, the read of the level, its
  // emission, summary.
  static std::vector<json::Value> script_log() {
    return {parsed_text(R"({"schema":"kelbrin.script.v1","kind":"header",
                "module":{"name":"Wow.exe","base":"0x140000000","size":8192,"path":""}})"),
            parsed_text(R"({"kind":"clock","t":1700000000000})"),
            parsed_text(R"({"kind":"read","address":"0x20000010","size":4,"bytesRead":4,
                "dataHex":"e2040000","complete":true})"),
            parsed_text(R"({"kind":"emit","record":{"level":1250,"t":1700000000000}})"),
            parsed_text(R"({"kind":"summary"})")};
  }

  Scratch scratch;
};

TEST_F(LegacyScriptLogs, ScriptLogMigratesAndReplaysUnderNode) {
  scratch.write("script.jsonl", jsonl(script_log()));
  RunResult migrated = run({"assets", "migrate", "--kind", "script-recording", "--input",
                            "script.jsonl", "--script", "reader.mjs", "--out", "run.json", "--json"});
  ASSERT_EQ(migrated.status, 0) << migrated.out;
  json::Value document = parsed_text(scratch.read("run.json"));
  json::Value& result = mutable_member(mutable_member(document, "result"), "Ok");
  EXPECT_EQ(result.find("scriptRecording"), nullptr);
  EXPECT_EQ(json::to_compact_string(mutable_member(mutable_member(result, "epochs").as_array()[0], "emitted")),
            R"([{"level":1250,"t":1700000000000}])");
  EXPECT_NE(mutable_member(mutable_member(document, "context"), "script").find("epochs"), nullptr);

  RunResult replay = run({"memory", "exec", "--script", "reader.mjs", "--replay", "run.json", "--json"});
  ASSERT_EQ(replay.status, 0) << replay.out;
  EXPECT_EQ(parsed_text(replay.out), result);
}

TEST_F(LegacyScriptLogs, MutatedScriptLogsFailWithTheReplayCodes) {
  struct Case {
    const char* name;
    std::function<void(std::vector<json::Value>&)> mutate;
    const char* code;
  };
  const Case cases[] = {
      {"a read the script never makes",
       [](auto& lines) { lines.insert(lines.end() - 1, lines[2]); }, "REPLAY_EVENTS_REMAIN"},
      {"no summary line", [](auto& lines) { lines.pop_back(); }, "REPLAY_COMPLETION_MISSING"},
      {"a read kept no bytes",
       [](auto& lines) { lines[2].as_object().erase("dataHex"); }, "REPLAY_PAYLOAD_MISSING"},
      {"another emitted record",
       [](auto& lines) { mutable_member(lines[3], "record") = parsed_text(R"({"level":1250,"t":1})"); },
       "REPLAY_REQUEST_MISMATCH"},
  };
  for (const Case& c : cases) {
    std::vector<json::Value> lines = script_log();
    c.mutate(lines);
    scratch.write("script.jsonl", jsonl(lines));
    RunResult migrated = run({"assets", "migrate", "--kind", "script-recording", "--input", "script.jsonl",
                              "--script", "reader.mjs", "--out", "run.json", "--overwrite", "--json"});
    EXPECT_EQ(run_error_code(migrated), c.code) << c.name;
  }
  RunResult no_script = run({"assets", "migrate", "--kind", "script-recording", "--input",
                             "script.jsonl", "--out", "run.json", "--json"});
  EXPECT_EQ(run_error_code(no_script), "ARGUMENT_REQUIRED");
}

}  // namespace
}  // namespace kelbrin::e2e
