// Profile- and script-recording migrations below the command: the proof of
// an observation log by the current reader, the choices of profile, fields
// and parameters, the frame comparisons, and the composition of a script
// run's recording.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "legacy/profile_recording_migration.h"
#include "legacy/legacy_test_support.h"
#include "legacy/script_recording_migration.h"

namespace kelbrin::legacy {
namespace {

using test::compact;
using test::doc;

std::string example_profile() {
  std::ifstream in(std::string(KELBRIN_SOURCE_DIR) + "/examples/player-profile.json");
  std::stringstream text;
  text << in.rdbuf();
  json::Value profile = doc(text.str());
  profile.as_object().set("parameters", doc(R"({"p":{"type":"u64"},"q":{"type":"u8"}})"));
  return compact(profile);
}

// The two reads of the example's "level" (60) on its fixture.
const std::string level_reads =
    R"([{"address":"0x140001000","size":8,"bytesRead":8,"dataHex":"0000002000000000","complete":true},)"
    R"({"address":"0x20000014","size":4,"bytesRead":4,"dataHex":"3c000000"}])";
const std::string module_json = R"({"name":"Wow.exe","base":"0x140000000","size":8192,"path":""})";

std::string header(const std::string& extra = "") {
  return R"({"schema":"kelbrin.observation-log.v2","type":"header","fields":["level"],"identity":{"module":)" +
         module_json + "}" + extra + "}";
}

std::string sample(const std::string& observation_extra = "", const std::string& fields = R"({"level":60})") {
  return R"({"type":"sample","observation":{"fields":)" + fields + R"(,"reads":)" + level_reads +
         observation_extra + "}}";
}

Result<json::Value> migrate(const std::vector<std::string>& lines, std::optional<json::Value> profile = {}) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return migrate_profile_recording(text, std::move(profile), runtime::SessionLimits{});
}

TEST(ProfileRecordingMigration, ProvesEveryFrameAndKeepsTheLastFrameContext) {
  const std::string profile = ",\"profile\":" + example_profile();
  const std::vector<std::string> lines = {
      header(profile + R"(,"parameters":{"p":7})"), sample(),
      sample(R"(,"parameters":{"p":{"value":"0x1234","type":"u64"},"q":3})"),
      sample(R"(,"selectedFields":["level"])"), R"({"type":"summary"})"};
  Result<json::Value> migrated = migrate(lines);
  ASSERT_TRUE(migrated) << migrated.error().code << ": " << migrated.error().message;
  const json::Value& result = *migrated->find("result")->find("Ok");
  EXPECT_EQ(compact(*result.find("requested")), "3");
  EXPECT_EQ(compact(*result.find("completed")), "3");
  const json::Array& observations = result.find("observations")->as_array();
  ASSERT_EQ(observations.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(compact(*observations[i].find("index")), std::to_string(i));
    EXPECT_EQ(compact(*observations[i].find("result")->find("Ok")->find("fields")), R"({"level":60})");
  }
  const json::Value& context = *migrated->find("context");
  EXPECT_EQ(compact(*context.find("fields")), R"(["level"])");
  EXPECT_EQ(compact(*context.find("parameters")), R"({"p":7})");  // the last frame's, from the header
  EXPECT_EQ(compact(*context.find("observationCount")), "3");
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  EXPECT_EQ(compact(*context.find("migration")),
            R"({"inputSha256":")" + sha256_hex(text) +
                R"(","scope":"historical ordered reads and values; recorded metadata snapshot","sourceSchema":"kelbrin.observation-log.v2"})");
  EXPECT_EQ(context.find("profileSha256")->as_string().size(), 64u);
  EXPECT_EQ(compact(*migrated->find("memory")->find("externalMarkers")), "true");
}

TEST(ProfileRecordingMigration, NormalisesRecordedParameters) {
  const std::string profile = ",\"profile\":" + example_profile();
  Result<json::Value> migrated =
      migrate({header(profile), sample(R"(,"parameters":{"p":{"value":"0x1234","type":"u64"},"q":7})"),
               R"({"type":"summary"})"});
  ASSERT_TRUE(migrated) << migrated.error().message;
  EXPECT_EQ(compact(*migrated->find("context")->find("parameters")), R"({"p":"0x1234","q":7})");
}

TEST(ProfileRecordingMigration, RefusesWithTheCodeOfTheFirstFault) {
  const std::string profile = ",\"profile\":" + example_profile();
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    const char* code;
    const char* message;  // empty: not compared
  };
  const Case cases[] = {
      {"a script log", {R"({"schema":"kelbrin.script.v1","kind":"header"})"}, "LEGACY_RECORDING_INVALID",
       "profile-recording migration requires observation JSONL"},
      {"no profile before a later frame's",
       {header(), sample(), sample(profile), R"({"type":"summary"})"}, "REPLAY_PROFILE_MISSING",
       "legacy recording needs original profile input"},
      {"parameters that are no object", {header(profile + R"(,"parameters":[1])"), sample(), R"({"type":"summary"})"},
       "LEGACY_RECORDING_INVALID", "parameters must be object"},
      {"a value of another number form", {header(profile), sample("", R"({"level":60.0})"), R"({"type":"summary"})"},
       "REPLAY_RESULT_MISMATCH", "current reader output differs from historical recorded values"},
      {"a rejection the reader does not make",
       {header(profile), R"({"type":"rejected","observation":{"reads":)" + level_reads + "}}", R"({"type":"summary"})"},
       "REPLAY_REJECTION_MISMATCH", "historical rejection was not reproduced"},
      {"other fields than recorded", {header(profile), sample(R"(,"selectedFields":"level")"), R"({"type":"summary"})"},
       "REPLAY_FIELDS_CHANGED", ""},
      {"no summary", {header(profile), sample()}, "REPLAY_COMPLETION_MISSING", ""},
      {"an error frame after a good one", {header(profile), sample(), R"({"type":"error"})", R"({"type":"summary"})"},
       "REPLAY_INPUT_MISSING", ""},
  };
  for (const Case& c : cases) {
    Result<json::Value> migrated = migrate(c.lines);
    ASSERT_FALSE(migrated) << c.name;
    EXPECT_EQ(migrated.error().code, c.code) << c.name << ": " << migrated.error().message;
    if (*c.message != '\0') {
      EXPECT_EQ(migrated.error().message, c.message) << c.name;
    }
  }
  Result<json::Value> mismatch = migrate({header(profile), sample(), sample("", R"({"level":61})")});
  ASSERT_FALSE(mismatch);
  EXPECT_EQ(compact(mismatch.error().details), R"({"actual":{"level":60},"expected":{"level":61},"frame":1})");
}

TEST(ProfileRecordingMigration, GivenProfileWinsAndMustBeTheRecordedOne) {
  const std::string recorded = example_profile();
  const std::string sha = sha256_hex(recorded);
  const std::vector<std::string> lines = {header(), sample(R"(,"profileSha256":")" + sha + "\""),
                                          R"({"type":"summary"})"};
  EXPECT_TRUE(migrate(lines, doc(recorded)));
  json::Value other = doc(recorded);
  other.as_object().set("description", "another text");
  Result<json::Value> changed = migrate(lines, other);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().code, "REPLAY_PROFILE_CHANGED");
  // The caller's profile wins over the header's.
  const std::vector<std::string> with_header = {header(",\"profile\":" + compact(other)), lines[1], lines[2]};
  EXPECT_TRUE(migrate(with_header, doc(recorded)));
}

Result<ScriptMigrationSetup> prepare(const std::string& log) {
  return prepare_script_recording_migration(log, runtime::SessionLimits{});
}

const std::string bare_script_log =
    R"({"schema":"kelbrin.script.v1","kind":"header","module":)" + module_json + "}\n" + R"({"kind":"summary"})";

TEST(ScriptRecordingMigration, ComposesTheRunIntoARunRecording) {
  Result<ScriptMigrationSetup> setup = prepare(bare_script_log);
  ASSERT_TRUE(setup) << setup.error().message;
  EXPECT_EQ(setup->inputSha256, sha256_hex(bare_script_log));
  EXPECT_EQ(compact(*setup->legacyDocument.find("schema")), R"("kelbrin.script-recording.legacy-v1")");
  Result<ScriptMigrationSetup> changed = prepare(bare_script_log + " ");
  ASSERT_TRUE(changed);
  EXPECT_NE(changed->inputSha256, setup->inputSha256);

  Result<json::Value> composed =
      compose_script_run_recording(std::move(*setup), doc(R"({"epochs":[1],"scriptRecording":{"s":1}})"));
  ASSERT_TRUE(composed) << composed.error().message;
  EXPECT_EQ(compact(*composed->find("result")), R"({"Ok":{"epochs":[1]}})");
  EXPECT_EQ(compact(*composed->find("context")->find("script")), R"({"s":1})");
  EXPECT_EQ(compact(*composed->find("memory")->find("events")), "[]");
  EXPECT_EQ(compact(*composed->find("schema")), R"("kelbrin.run-recording.v2")");
}

TEST(ScriptRecordingMigration, RefusesUnprovedRuns) {
  Result<ScriptMigrationSetup> observation =
      prepare(header() + "\n" + R"({"type":"error"})");
  ASSERT_FALSE(observation);
  EXPECT_EQ(observation.error().message, "script-recording migration needs script.v1 JSONL");
  for (const char* result : {"[1]", R"({"epochs":[]})"}) {
    Result<ScriptMigrationSetup> setup = prepare(bare_script_log);
    ASSERT_TRUE(setup);
    Result<json::Value> composed = compose_script_run_recording(std::move(*setup), doc(result));
    ASSERT_FALSE(composed) << result;
    EXPECT_EQ(composed.error().message,
              "script migration requires checked Node execution and dependency recording");
  }
  // A log the run did not use up fails first, whatever the result holds.
  Result<ScriptMigrationSetup> unused = prepare(
      R"({"schema":"kelbrin.script.v1","kind":"header","module":)" + module_json + "}\n" + R"({"kind":"clock","t":1})");
  ASSERT_TRUE(unused);
  Result<json::Value> left = compose_script_run_recording(std::move(*unused), doc(R"({"scriptRecording":{}})"));
  ASSERT_FALSE(left);
  EXPECT_EQ(left.error().code, "REPLAY_EVENTS_REMAIN");
}

}  // namespace
}  // namespace kelbrin::legacy
