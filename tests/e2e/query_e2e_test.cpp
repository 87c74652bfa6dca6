// The profile commands that read memory (query, observe, profiles test,
// profiles replay) run as a process over the bundled example: the answer,
// recordings with their run context, replays and their profile check, and
// the repetition rules of observe.
// Set KELBRIN_REBASE_GOLDEN=1 to rewrite the golden files from the current output.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "committed_inputs.h"
#include "json/reader.h"
#include "json/writer.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

// Each test owns a Scratch directory, runs the binary through it, and judges the exit status, the
// JSON printed and the files left behind. Recordings written by one run are the input of later
// runs in the same test, so the order of runs matters. Failures are compared by error code, not by
// message text. This helper supplies the common start of a query on the bundled profile; the
// caller adds the memory source and further options.
std::vector<std::string> query_args(std::initializer_list<std::string> more) {
  std::vector<std::string> args = {"query", "--profile", profile, "--json"};
  args.insert(args.end(), more);
  return args;
}

TEST(QueryEndToEnd, ExampleAnswerMatchesGoldenAndReadme) {
  Scratch scratch;
  // Runs without --json: this plain output is what the golden file and the README hold, and it
  // must still parse as JSON for the field check below.
  RunResult run = scratch.run({"query", "--profile", profile, "--fixture", fixture});
  EXPECT_EQ(run.status, 0) << run.out;
  const fs::path golden = fs::path(KELBRIN_SOURCE_DIR) / "tests/e2e/golden/runtime/query.txt";
  // The rewrite comes before the comparison, so a rebasing run always matches its own golden file.
  // The literal fields and the README block below still judge the new output.
  if (std::getenv("KELBRIN_REBASE_GOLDEN") != nullptr) {
    std::ofstream(golden, std::ios::binary) << run.out;
  }
  EXPECT_EQ(run.out, slurp(golden));
  json::Value fields = *parsed_text(run.out).find("fields");
  // These values are spelled out here so that rebasing the golden file cannot hide a changed
  // answer.
  EXPECT_EQ(
      json::to_compact_string(fields),
      R"({"health":1250,"level":60,"name":"Thrall","position":{"x":1523.5,"y":-4401.25,"z":16.75}})");
  // The README shows this very output as its example's answer block.
  const std::string block = "```json readme-example answer\n" + run.out + "```\n";
  // The match is byte for byte, including the newline that ends run.out before the closing fence.
  EXPECT_NE(slurp(fs::path(KELBRIN_SOURCE_DIR) / "README.md").find(block), std::string::npos)
      << "README example output is stale";
}

TEST(QueryEndToEnd, RecordedProfileRunsReplayToIdenticalOutput) {
  Scratch scratch;
  const std::vector<std::vector<std::string>> commands = {
      {"query", "--profile", profile},
      {"query", "--profile", profile, "--fields", "name,level"},
      {"profiles", "test", "--profile", profile},
      {"profiles", "replay", "--profile", profile},
      {"observe", "--profile", profile, "--count", "3", "--interval-ms", "0"},
  };
  // Recordings are numbered by position in commands. The query with --fields is second, so its
  // recording is rec1.json, which the checks after the loop read; a command inserted before it
  // would shift that name.
  int n = 0;
  for (const auto& command : commands) {
    const std::string record = "rec" + std::to_string(n++) + ".json";
    std::vector<std::string> live = command;
    live.insert(live.end(), {"--fixture", fixture, "--record", record, "--json"});
    RunResult first = scratch.run(live);
    ASSERT_EQ(first.status, 0) << command[0] << ": " << first.out;
    // The replay starts again from the bare command, without --fixture, so the recording is its
    // only source of memory.
    std::vector<std::string> replay = command;
    // A replay never waits between observations, whatever the interval.
    replay.insert(replay.end(), {"--replay", record, "--json", "--interval-ms", "600000"});
    // Only observe keeps the interval option. The cut removes the last two arguments, so the
    // option and its value must stay at the end of the list inserted above.
    if (command[0] != "observe") replay.resize(replay.size() - 2);
    const auto started = std::chrono::steady_clock::now();
    RunResult again = scratch.run(replay);
    // A single wait of 600000 ms would take ten minutes, so a bound of 60 seconds detects it and
    // still leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(60));
    EXPECT_EQ(again.status, 0) << again.out;
    EXPECT_EQ(again.out, first.out) << command[0];
    RunResult valid = scratch.run({"validate", "--input", record, "--json"});
    EXPECT_EQ(valid.status, 0) << valid.out;
  }
  // The run context holds what the answer depends on.
  json::Value recording = parsed_text(scratch.read("rec1.json"));
  const json::Value& context = *recording.find("context");
  EXPECT_EQ(json::to_compact_string(*context.find("fields")), R"(["name","level"])");
  EXPECT_EQ(json::to_compact_string(*context.find("parameters")), "{}");
  // Both sides are parsed values, so the layout of the profile file does not matter.
  EXPECT_EQ(*context.find("sourceProfile"), parsed_text(slurp(profile)));
  EXPECT_TRUE(context.find("profile")->is_object());
  // The expected digest comes from linting the same file, so editing the example profile needs no
  // new literal here.
  EXPECT_EQ(*context.find("profileSha256"),
            *parsed_text(scratch.run({"profiles", "lint", "--profile", profile, "--json"}).out)
                 .find("sha256"));
}

TEST(QueryEndToEnd, ReplayChecksTheRecordedProfile) {
  Scratch scratch;
  // Recorded with the unchanged profile. Everything below depends on run.json, hence the
  // assertion.
  ASSERT_EQ(scratch.run(query_args({"--fixture", fixture, "--record", "run.json"})).status, 0);
  json::Value run_recording = parsed_text(scratch.read("run.json"));
  // Keeps only the memory member, which leaves a recording without the context around it.
  scratch.write("memory.json", json::to_compact_string(*run_recording.find("memory")));
  std::string changed = slurp(profile);
  // 14 is the length of "example-player", so exactly that name is replaced, at its first
  // occurrence. If the bundled profile lost the name, find would give npos and replace would throw
  // std::out_of_range.
  changed.replace(changed.find("example-player"), 14, "example-player2");
  scratch.write("changed.json", changed);

  RunResult differs =
      scratch.run({"query", "--profile", "changed.json", "--replay", "run.json", "--json"});
  EXPECT_EQ(differs.status, 1);
  EXPECT_EQ(run_error_code(differs), "REPLAY_PROFILE_CHANGED");
  // A bare runtime recording carries no context, so nothing is compared.
  RunResult bare =
      scratch.run({"query", "--profile", "changed.json", "--replay", "memory.json", "--json"});
  EXPECT_EQ(bare.status, 0) << bare.out;
  // The same from standard input: the recording is read once.
  RunResult piped = scratch.run({"query", "--profile", "changed.json", "--replay", "-", "--json"},
                                scratch.read("run.json"));
  EXPECT_EQ(run_error_code(piped), "REPLAY_PROFILE_CHANGED");
}

TEST(QueryEndToEnd, FailedEvaluationStillRecordsItsContext) {
  Scratch scratch;
  RunResult run = scratch.run(
      query_args({"--module", "Nope.dll", "--fixture", fixture, "--record", "failed.json"}));
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run_error_code(run), "MODULE_NOT_FOUND");
  json::Value recording = parsed_text(scratch.read("failed.json"));
  // The recording keeps the failure as its result, under the same code that the process answered
  // with.
  EXPECT_EQ(*recording.find("result")->find("Err")->find("code"), json::Value("MODULE_NOT_FOUND"));
  const json::Value& context = *recording.find("context");
  // Only presence is checked here; the replay test above compares some of these members by value.
  for (const char* member : {"sourceProfile", "profile", "profileSha256", "parameters", "fields"}) {
    EXPECT_NE(context.find(member), nullptr) << member;
  }
}

// A selector's limits bound that selector: beside the example's four
// fields, a selector whose maxReads covers its own one read leaves their
// reads alone, and one whose maxReads covers none fails SELECTOR_BUDGET
// naming it.
TEST(QueryEndToEnd, ASelectorsBudgetIsItsOwn) {
  Scratch scratch;
  json::Value document = parsed_text(slurp(profile));
  const json::Value selector = *parsed_text(slurp(std::string(KELBRIN_SOURCE_DIR) + "/skills/kelbrin/references/v2/examples/selector-profile.json")).find("fields")->find("health");
  for (const std::uint64_t max_reads : {2u, 1u}) {
    SCOPED_TRACE(max_reads);
    // A copy for each round, so the selector taken from the example keeps its own limits.
    json::Value field = selector;
    // A reference into field: setting maxReads through it edits field in place, which has to
    // happen before field is stored in the document.
    json::Value& limits = *field.as_object().find("root")->as_object().find("selector")->as_object().find("limits");
    limits.as_object().set("maxReads", json::Value(max_reads));
    document.as_object().find("fields")->as_object().set("found", field);
    scratch.write("profile.json", json::to_pretty_string(document));
    RunResult run = scratch.run({"query", "--profile", "profile.json", "--fixture", fixture, "--json"});
    if (max_reads == 2) {
      ASSERT_EQ(run.status, 0) << run.out;
      // The selector was taken from a health field, so found reads 1250 just as health does, and
      // the example's own four fields keep their values.
      EXPECT_EQ(json::to_compact_string(*parsed_text(run.out).find("fields")),
                R"({"found":1250,"health":1250,"level":60,"name":"Thrall","position":{"x":1523.5,"y":-4401.25,"z":16.75}})");
      continue;
    }
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_EQ(run_error_code(run), "SELECTOR_BUDGET");
    const json::Value answer = parsed_text(run.out);
    const json::Value* details = answer.find("error")->find("details");
    ASSERT_NE(details, nullptr) << run.out;
    EXPECT_EQ(*details->find("field"), json::Value("found"));
    // The path is relative to the field that the details name: the selector sits under root in the
    // definition of found.
    EXPECT_EQ(*details->find("program")->find("path"), json::Value("/root/selector"));
    EXPECT_NE(details->find("nextAction"), nullptr);
  }
}

TEST(QueryEndToEnd, ObserveRepetitions) {
  Scratch scratch;
  // Serves the single runs after the table, which expect different statuses; it leaves judging the
  // result to the caller.
  auto observe = [&](std::initializer_list<std::string> more) {
    std::vector<std::string> args = {"observe", "--profile",     profile, "--fixture",
                                     fixture,   "--interval-ms", "0",     "--json"};
    args.insert(args.end(), more);
    return scratch.run(args);
  };
  // requested is the number of observations asked for, 10 where a case gives no --count; completed
  // is how many took place before the run ended.
  struct Case {
    std::vector<std::string> options;
    std::uint64_t requested;
    std::uint64_t completed;
  };
  const Case cases[] = {
      {{"--count", "4"}, 4, 4},
      // Every evaluation fails: the default limit stops after three.
      {{"--module", "Nope.dll"}, 10, 3},
      {{"--module", "Nope.dll", "--max-consecutive-failures", "5", "--count", "7"}, 7, 5},
      // A limit of 0 stops after the first observation, whatever its outcome.
      {{"--max-consecutive-failures", "0"}, 10, 1},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"observe", "--profile",     profile, "--fixture",
                                     fixture,   "--interval-ms", "0",     "--json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    RunResult run = scratch.run(args);
    // Repeated observation exits with 0 even when every evaluation in it failed; the failures show
    // in the counts instead.
    ASSERT_EQ(run.status, 0) << run.out;
    json::Value answer = parsed_text(run.out);
    EXPECT_EQ(answer.find("requested")->as_u64(), c.requested);
    EXPECT_EQ(answer.find("completed")->as_u64(), c.completed);
    // The list holds the observations made, not those requested: a count of 7 with a failure limit
    // of 5 gives five entries when each one fails.
    EXPECT_EQ(answer.find("observations")->as_array().size(), c.completed);
  }
  // A count of 1 answers the evaluation itself, and fails when it fails.
  RunResult single = observe({"--count", "1"});
  EXPECT_NE(parsed_text(single.out).find("fields"), nullptr);
  RunResult single_failed = observe({"--count", "1", "--module", "Nope.dll"});
  EXPECT_EQ(run_error_code(single_failed), "MODULE_NOT_FOUND");
  // Numbers outside the accepted range get a limit error, while text that is no number gets
  // INTEGER_INVALID below.
  for (const char* count : {"0", "100001"}) {
    RunResult limit = observe({"--count", count});
    EXPECT_EQ(run_error_code(limit), "OBSERVE_LIMIT");
  }
  EXPECT_EQ(run_error_code(observe({"--count", "x"})), "INTEGER_INVALID");
}

TEST(QueryEndToEnd, ProfileInputErrors) {
  Scratch scratch;
  struct Case {
    std::vector<std::string> args;
    std::string code;
  };
  // Each row breaks one input and keeps the others usable, so the expected code can only come from
  // that input. Nothing in this test writes absent.json.
  const Case cases[] = {
      {{"query", "--fixture", fixture}, "PROFILE_REQUIRED"},
      {{"query", "--profile", "missing", "--fixture", fixture}, "PROFILE_NOT_FOUND"},
      {{"query", "--profile", profile, "--param", "novalue", "--fixture", fixture},
       "ARGUMENT_INVALID"},
      {{"profiles", "test", "--profile", profile, "--replay", "absent.json"}, "IO_ERROR"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    RunResult run = scratch.run(args);
    EXPECT_EQ(run.status, 1) << c.code;
    EXPECT_EQ(run_error_code(run), c.code);
  }
}

}  // namespace
}  // namespace kelbrin::e2e
