// Whole script runs under Node, with the project's own host and loader:
// epochs, candidate replays, and the failures before and after the child.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "bridge/script_host.h"
#include "bridge_test_support.h"
#include "core/sha256.h"
#include "json/writer.h"
#include "platform/environment.h"
#include "platform/process.h"
#include "platform/program_search.h"
#include "support/test_environment.h"
#include "support/wine_start_failure.h"

namespace kelbrin::bridge {
namespace {

using testing::parse;
using testing::Scratch;
using kelbrin::testing::set_environment;
using kelbrin::testing::unset_environment;

// Runs with TMPDIR pointing into the test's folder, so what a run leaves
// behind there can be seen.
class ScriptHost : public ::testing::Test {
 protected:
  void SetUp() override {
    // Node is the script runtime (KELBRIN_NODE, else `node` on the path);
    // where it is missing there is no child to run these against.
    const std::string node = platform::environment_variable("KELBRIN_NODE").value_or("node");
    if (!platform::find_program(node))
      GTEST_SKIP() << "Node is not available here (" << node << "): whole script runs need it";
    std::filesystem::create_directories(dir.path() / "tmp");
    set_environment("TMPDIR", dir / "tmp");
    unset_environment("KELBRIN_SCRIPT_HOST");
    entry = dir.write("reader.mjs",
                      "export default async (ctx) => { await ctx.emit(await ctx.now()); "
                      "return ctx.epoch; };\n");
  }
  void TearDown() override {
    unset_environment("KELBRIN_SCRIPT_HOST");
    unset_environment("TMPDIR");
  }

  ScriptCommand command(std::string root = KELBRIN_SOURCE_DIR) {
    ScriptCommand c;
    c.package_root = std::move(root);
    return c;
  }
  bool temp_empty() const { return std::filesystem::is_empty(dir.path() / "tmp"); }

  // A run whose Node Wine did not start (wine_start_failure.h) starts once
  // more, saying so; on Linux no error names that.
  template <class Run>
  static auto started(Run run) {
    auto result = run();
    if (!result && result.error().code == "NODE_UNAVAILABLE" &&
        kelbrin::testing::names_wine_start_failure(result.error().message)) {
      std::cerr << "Node did not start (" << result.error().message << "): started again\n";
      result = run();
    }
    return result;
  }

  Scratch dir;
  std::string entry;
  runtime::MemorySession session = testing::fixture_session();
};

TEST_F(ScriptHost, FreshRunRecordsItsEpoch) {
  ScriptCommand c = command();
  auto result =
      started([&] { return run_script_with_optional_recording(c, session, entry, nullptr); });
  ASSERT_TRUE(result) << result.error().code << ": " << result.error().message;
  const json::Value& recording = *result->find("scriptRecording");
  EXPECT_EQ(*recording.find("complete"), json::Value(true));
  EXPECT_EQ(*recording.find("entrySha256"),
            json::Value(sha256_hex("export default async (ctx) => { await ctx.emit(await ctx.now()); "
                                   "return ctx.epoch; };\n")));
  EXPECT_EQ(*recording.find("context")->find("parameters"), json::Value::object());
  EXPECT_EQ(*recording.find("context")->find("workspace"), json::Value());
  EXPECT_TRUE(recording.find("nodeVersion")->is_string());
  EXPECT_EQ(recording.find("events")->as_array().size(), 2u);
  EXPECT_TRUE(temp_empty());
}

TEST_F(ScriptHost, EpochsRunOneAfterAnotherWithSharedMembers) {
  ScriptCommand c = command();
  auto first =
      started([&] { return run_script_reader(c, session, entry, nullptr, false, nullptr); });
  ASSERT_TRUE(first);
  json::Value epoch = *first->find("scriptRecording");
  json::Object second = epoch.as_object();
  second.find("context")->as_object().set("epoch", 1);
  // The dependencies are shared at the top level and absent from the epochs.
  json::Value shared_dependencies = second.take("dependencies");
  json::Object first_epoch = epoch.as_object();
  first_epoch.erase("dependencies");
  json::Value multi = json::make_object(
      {{"schema", "kelbrin.script-recording.v2"},
       {"dependencies", shared_dependencies},
       {"epochs", json::Value(json::Array{json::Value(first_epoch), json::Value(second)})}});
  runtime::MemorySession replay_session = testing::fixture_session();
  // Epochs that rely on shared members are not catalog-valid on their own,
  // so the runner is called without the entry point's validation.
  auto replayed =
      started([&] { return run_script_reader(c, replay_session, entry, &multi, false, nullptr); });
  ASSERT_TRUE(replayed) << replayed.error().code << ": " << replayed.error().message;
  const json::Array& results = replayed->find("epochs")->as_array();
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(*results[0].find("result"), json::Value(0));
  EXPECT_EQ(*results[1].find("result"), json::Value(1));
  EXPECT_EQ(results[0].find("scriptRecording"), nullptr);
  EXPECT_EQ(*results[0].find("emitted"), *first->find("emitted"));
  EXPECT_EQ(replayed->find("scriptRecording")->find("epochs")->as_array().size(), 2u);

  json::Value broken = multi;
  broken.as_object().find("epochs")->as_array()[1] = json::Value(5);
  runtime::MemorySession third = testing::fixture_session();
  auto r = started([&] { return run_script_reader(c, third, entry, &broken, false, nullptr); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "SCRIPT_EPOCH_INVALID");
  EXPECT_TRUE(temp_empty());
}

TEST_F(ScriptHost, CandidateReplayChecksTheCandidateClosure) {
  ScriptCommand c = command();
  auto first =
      started([&] { return run_script_reader(c, session, entry, nullptr, false, nullptr); });
  ASSERT_TRUE(first);
  const json::Value full = *first->find("scriptRecording");
  json::Value recording = full;
  recording.as_object().erase("dependencies");

  runtime::MemorySession strict_session = testing::fixture_session();
  auto strict = started(
      [&] { return run_script_reader(c, strict_session, entry, &recording, false, nullptr); });
  ASSERT_FALSE(strict);
  EXPECT_EQ(strict.error().code, "SCRIPT_REPLAY_CLOSURE_MISSING");

  json::Value closure = *first->find("scriptRecording")->find("dependencies");
  runtime::MemorySession candidate_session = testing::fixture_session();
  auto candidate = started(
      [&] { return run_script_reader(c, candidate_session, entry, &recording, false, &closure); });
  ASSERT_TRUE(candidate) << candidate.error().code << ": " << candidate.error().message;
  const json::Value& evidence = *candidate->find("regressionEvidence");
  EXPECT_EQ(*evidence.find("recordedDependencies"), json::Value());
  EXPECT_EQ(*evidence.find("candidateEntrySha256"), *recording.find("entrySha256"));
  EXPECT_EQ(*evidence.find("recordedResultUsed"), json::Value(false));

  // The entry point validates and checks coverage first.
  runtime::MemorySession covered_session = testing::fixture_session();
  EXPECT_TRUE(started(
      [&] { return replay_script_with_coverage(c, covered_session, entry, full, &closure); }));
  json::Value no_version = full;
  no_version.as_object().set("nodeVersion", json::Value());
  auto refused = started(
      [&] { return replay_script_with_coverage(c, covered_session, entry, no_version, &closure); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, "SCRIPT_RUNTIME_CHANGED");
}

TEST_F(ScriptHost, FailuresAroundTheChild) {
  struct Case {
    const char* name;
    std::string root;
    std::string host;  // KELBRIN_SCRIPT_HOST, empty: unset
    std::string entry;
    std::string code;
  };
  const std::string empty_package = dir / "empty-package";
  std::filesystem::create_directories(empty_package + "/bin");
  const Case cases[] = {
      {"no loader", empty_package, "", entry, "IO_ERROR"},
      {"no entry", KELBRIN_SOURCE_DIR, "", dir / "missing.mjs", "IO_ERROR"},
      {"host nowhere", KELBRIN_SOURCE_DIR, dir / "no-host.mjs", entry, "IO_ERROR"},
  };
  for (const Case& c : cases) {
    if (!c.host.empty()) set_environment("KELBRIN_SCRIPT_HOST", c.host);
    ScriptCommand cmd = command(c.root);
    auto r =
        started([&] { return run_script_reader(cmd, session, c.entry, nullptr, false, nullptr); });
    unset_environment("KELBRIN_SCRIPT_HOST");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().code, c.code) << c.name << ": " << r.error().message;
    EXPECT_TRUE(temp_empty()) << c.name;
  }
  // A bad option value surfaces after the child got its start frame; the
  // child is gone and the folder removed all the same.
  ScriptCommand bad = command();
  bad.duration_ms = fail("INTEGER_INVALID", "invalid unsigned integer: soon");
  auto r = started([&] { return run_script_reader(bad, session, entry, nullptr, false, nullptr); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "INTEGER_INVALID");
  EXPECT_TRUE(temp_empty());
}

// A reader that floods request frames (waiting out a full pipe, so that it
// never dies of EAGAIN) and never reads its input fills the pipe the answers
// go through: the write gives up at the run's deadline,
// the run fails SCRIPT_TIMEOUT and the child is ended.
TEST_F(ScriptHost, AChildThatStopsReadingRunsOutOfTime) {
  const std::string flood = dir.write(
      "flood.mjs",
      "import fs from 'node:fs';\n"
      "export default async () => {\n"
      "  for (let id = 0; id < 50000; id++) {\n"
      "    const payload = Buffer.from(JSON.stringify({protocol: 'kelbrin.script-bridge.v1', kind: 'request',\n"
      "      id, nodeVersion: process.version, request: {op: 'now'}}));\n"
      "    const prefix = Buffer.alloc(4);\n"
      "    prefix.writeUInt32BE(payload.length, 0);\n"
      "    const frame = Buffer.concat([prefix, payload]);\n"
      "    for (let at = 0; at < frame.length;) {\n"
      "      try { at += fs.writeSync(1, frame, at); } catch (e) { if (e.code !== 'EAGAIN') throw e; }\n"
      "    }\n"
      "  }\n"
      "  for (;;) {}\n"
      "};\n");
  ScriptCommand c = command();
  c.duration_ms = 2000;
  auto r = started([&] { return run_script_reader(c, session, flood, nullptr, false, nullptr); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "SCRIPT_TIMEOUT") << r.error().message;
  EXPECT_TRUE(temp_empty());
}

// Nothing a reader starts outlives the run, not even a process in a
// session (Linux) or process group (Windows) of its own.
TEST_F(ScriptHost, ADetachedProcessEndsWithTheRun) {
  const std::string pid_file = dir / "detached.pid";
  const std::string reader = dir.write(
      "detach.mjs",
      "import { spawn } from 'node:child_process';\n"
      "import fs from 'node:fs';\n"
      "export default async () => {\n"
      "  const child = spawn(process.execPath, ['-e', 'setTimeout(() => {}, 60000)'],\n"
      "                      { detached: true, stdio: 'ignore' });\n"
      "  child.unref();\n"
      "  fs.writeFileSync(" + json::to_compact_string(json::Value(pid_file)) + ", String(child.pid));\n"
      "  return 1;\n"
      "};\n");
  ScriptCommand c = command();
  auto r = started([&] { return run_script_reader(c, session, reader, nullptr, false, nullptr); });
  ASSERT_TRUE(r) << r.error().code << ": " << r.error().message;
  std::ifstream in(pid_file);
  std::string pid;
  ASSERT_TRUE(std::getline(in, pid));
  ASSERT_FALSE(pid.empty());
  auto processes = platform::list_processes();
  ASSERT_TRUE(processes) << processes.error().message;
  for (const platform::ProcessEntry& p : *processes) {
    EXPECT_NE(std::to_string(p.pid), pid) << "detached process " << pid << " (" << p.name << ") still runs";
  }
}

}  // namespace
}  // namespace kelbrin::bridge
