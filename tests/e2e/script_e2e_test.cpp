// `memory exec` run as a process with a temporary package root holding the
// project's Node host and loader: a recorded run and its replay, the
// replay's refusals, the script budgets, and a script that leaves a
// process behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "committed_inputs.h"
#include "json/reader.h"
#include "json/writer.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

const char* reader_script = R"(import { double } from './lib/helper.mjs';
export default async function (ctx) {
  const now = await ctx.now();
  const random = await ctx.random();
  const a = await ctx.input('a');
  const again = await ctx.input('a');
  await ctx.sleep(1);
  const level = await ctx.u32('0x20000010');
  await ctx.emit({ doubled: double(a), again, level, param: ctx.parameters.level });
  await ctx.emit({ now, random });
  ctx.summary('done');
  return { module: (await ctx.module('Wow.exe')).base };
}
)";

class ScriptRuns : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* module : {"script-host.mjs", "script-loader.mjs"}) {
      std::ifstream in(std::string(KELBRIN_SOURCE_DIR) + "/bin/" + module, std::ios::binary);
      std::stringstream text;
      text << in.rdbuf();
      scratch.write(fs::path("pkg/bin") / module, text.str());
    }
    scratch.write("reader.mjs", reader_script);
    scratch.write("lib/helper.mjs", "export function double(x) { return x * 2; }\n");
    scratch.write("in.json", R"({"a": 21})");
  }

  RunResult exec(std::vector<std::string> args, const std::string& stdin_text = "",
                 std::map<std::string, std::string> env = {}) {
    std::vector<std::string> full = {"memory", "exec", "--json"};
    full.insert(full.end(), args.begin(), args.end());
    env.emplace("KELBRIN_PACKAGE_ROOT", (scratch.dir() / "pkg").string());
    env.emplace("TMPDIR", temp_dir().string());
    return scratch.run(full, stdin_text, env);
  }

  fs::path temp_dir() {
    fs::path dir = scratch.dir() / "tmp";
    fs::create_directories(dir);
    return dir;
  }

  Scratch scratch;
};

TEST_F(ScriptRuns, RecordedRunReplaysToTheSameEmissions) {
  RunResult first = exec({"--script", "reader.mjs", "--fixture", fixture, "--param", "level=3",
                          "--input", "in.json", "--record", "run.json"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  json::Value answer = parsed(first);
  EXPECT_EQ(answer.find("scriptRecording"), nullptr);
  const json::Value& emitted = *answer.find("emitted");
  ASSERT_EQ(emitted.as_array().size(), 2u);
  EXPECT_EQ(emitted.as_array()[0],
            *json::parse_json(R"({"again":21,"doubled":42,"level":1250,"param":"3"})"));
  EXPECT_EQ(*answer.find("summary"), json::Value("done"));

  auto recording = json::parse_json(scratch.read("run.json"));
  ASSERT_TRUE(recording);
  const json::Value* script = recording->find("context")->find("script");
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(*script->find("complete"), json::Value(true));
  std::vector<std::string> paths;
  for (const json::Value& d : script->find("dependencies")->as_array()) {
    paths.push_back(fs::path(d.find("path")->as_string()).filename().string());
  }
  EXPECT_EQ(paths, (std::vector<std::string>{"helper.mjs", "script-host.mjs", "reader.mjs"}));
  scratch.write("script.json", json::to_pretty_string(*script));
  RunResult valid = scratch.run({"validate", "--input", "script.json", "--json"});
  EXPECT_EQ(valid.status, 0) << valid.out;
  RunResult valid_run = scratch.run({"validate", "--input", "run.json", "--json"});
  EXPECT_EQ(valid_run.status, 0) << valid_run.out;
  // A script recording whose replay scope contradicts it fails validation,
  // alone and inside its run recording.
  json::Value tampered = *recording;
  tampered.as_object().find("context")->as_object().find("script")->as_object().set(
      "legacyInput", json::Value(true));
  scratch.write("tampered-run.json", json::to_pretty_string(tampered));
  scratch.write("tampered-script.json",
                json::to_pretty_string(*tampered.find("context")->find("script")));
  for (const char* file : {"tampered-run.json", "tampered-script.json"}) {
    RunResult refused = scratch.run({"validate", "--input", file, "--json"});
    EXPECT_EQ(run_error_code(refused), "SCRIPT_RECORDING_INVALID") << file;
  }

  // The replay needs no input, fixture or clock: everything comes from the recording.
  RunResult replay = exec({"--script", "reader.mjs", "--replay", "run.json"});
  ASSERT_EQ(replay.status, 0) << replay.out << replay.err;
  EXPECT_EQ(parsed(replay), answer);
  RunResult same_params = exec({"--script", "reader.mjs", "--replay", "run.json", "--param", "level=3"});
  EXPECT_EQ(same_params.status, 0) << same_params.out;
  // Nothing of a run stays in the temporary directory.
  EXPECT_TRUE(fs::is_empty(temp_dir()));
}

TEST_F(ScriptRuns, InputFromStandardInputServesEveryRequest) {
  RunResult run = exec({"reader.mjs", "--fixture", fixture, "--input", "-"}, R"({"a": 5})");
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(*parsed(run).find("emitted")->as_array()[0].find("again"), json::Value(5));
}

TEST_F(ScriptRuns, ReplayRefusesChangedCodeAndParameters) {
  RunResult first = exec({"--script", "reader.mjs", "--fixture", fixture, "--param", "level=3",
                          "--input", "in.json", "--record", "run.json"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;

  // A Node that leaves a mark when it starts shows that no child started.
  scratch.write("node-marker.sh", "#!/bin/sh\ntouch \"$0.started\"\nexec node \"$@\"\n");
  fs::permissions(scratch.dir() / "node-marker.sh", fs::perms::owner_all);
  const std::map<std::string, std::string> marked_node = {
      {"KELBRIN_NODE", (scratch.dir() / "node-marker.sh").string()}};

  scratch.write("lib/helper.mjs", "export function double(x) { return x * 2; } // edited\n");
  RunResult edited = exec({"--script", "reader.mjs", "--replay", "run.json"}, "", marked_node);
  EXPECT_EQ(run_error_code(edited), "SCRIPT_DEPENDENCY_CHANGED");
  EXPECT_FALSE(fs::exists(scratch.dir() / "node-marker.sh.started"));
  scratch.write("lib/helper.mjs", "export function double(x) { return x * 2; }\n");

  RunResult params = exec({"--script", "reader.mjs", "--replay", "run.json", "--param", "level=4"},
                          "", marked_node);
  EXPECT_EQ(run_error_code(params), "SCRIPT_REPLAY_PARAMETERS_CHANGED");
  RunResult sane = exec({"--script", "reader.mjs", "--replay", "run.json"}, "", marked_node);
  EXPECT_EQ(sane.status, 0) << sane.out << sane.err;
  EXPECT_TRUE(fs::exists(scratch.dir() / "node-marker.sh.started"));
}

TEST_F(ScriptRuns, BudgetsAndBrokenHostsEndTheRunWithTheirCode) {
  scratch.write("forever.mjs",
                "export default async () => { await new Promise((r) => setTimeout(r, 600000)); };\n");
  scratch.write("emits.mjs", "export default async (ctx) => { for (let i = 0; i < 5; i++) await ctx.emit(i); };\n");
  scratch.write("chatty.mjs", "export default async (ctx) => { console.log('hello'); await ctx.now(); };\n");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string code;
  };
  const Case cases[] = {
      {{"forever.mjs", "--duration-ms", "3000"}, {}, "SCRIPT_TIMEOUT"},
      {{"emits.mjs", "--max-emit", "4"}, {}, "SCRIPT_EMIT_LIMIT"},
      {{"emits.mjs", "--max-emit", "5"}, {}, ""},
      {{"emits.mjs", "--max-iterations", "4"}, {}, "ITERATION_BUDGET"},
      {{"emits.mjs", "--max-iterations", "5"}, {}, ""},
      {{"chatty.mjs"}, {}, "SCRIPT_FRAME_INVALID"},
      {{"emits.mjs"}, {{"KELBRIN_NODE", "/nonexistent/node"}}, "NODE_UNAVAILABLE"},
      {{"emits.mjs", "--duration-ms", "soon"}, {}, "INTEGER_INVALID"},
      {{}, {}, "ARGUMENT_REQUIRED"},
      {{"--script", "emits.mjs", "chatty.mjs"}, {}, ""},  // --script wins over the item
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--fixture", fixture});
    RunResult run = exec(args, "", c.env);
    if (c.code.empty()) {
      EXPECT_EQ(run.status, 0) << c.args.front() << run.out << run.err;
    } else {
      EXPECT_EQ(run_error_code(run), c.code) << (c.args.empty() ? "" : c.args.front());
    }
  }
  EXPECT_TRUE(fs::is_empty(temp_dir()));
}

TEST_F(ScriptRuns, AFailedRunKeepsItsPartialRecording) {
  scratch.write("emits.mjs", "export default async (ctx) => { for (let i = 0; i < 5; i++) await ctx.emit(i); };\n");
  RunResult run = exec({"emits.mjs", "--fixture", fixture, "--max-emit", "2", "--record", "run.json"});
  EXPECT_EQ(run_error_code(run), "SCRIPT_EMIT_LIMIT");
  auto recording = json::parse_json(scratch.read("run.json"));
  ASSERT_TRUE(recording);
  const json::Value* script = recording->find("context")->find("script");
  ASSERT_NE(script, nullptr);
  EXPECT_EQ(*script->find("complete"), json::Value(false));
  EXPECT_EQ(script->find("events")->as_array().size(), 3u);
}

bool process_gone(long pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

// The sleeper inherits the host's output pipe: only ending the whole group
// before the reader is joined lets the command return at its budget.
TEST_F(ScriptRuns, ASpawnedProcessCannotOutliveTheRun) {
  scratch.write("spawner.mjs", R"(import { spawn } from 'node:child_process';
export default async (ctx) => {
  const child = spawn('sleep', ['600'], { stdio: 'inherit' });
  await ctx.emit(child.pid);
  await new Promise(() => setInterval(() => {}, 1000));
};
)");
  RunResult run = exec({"spawner.mjs", "--fixture", fixture, "--duration-ms", "10000"});
  EXPECT_EQ(run_error_code(run), "SCRIPT_TIMEOUT");
  json::Value answer = parsed(run);
  const json::Value& events =
      *answer.find("error")->find("details")->find("scriptRecording")->find("events");
  ASSERT_EQ(events.as_array().size(), 1u);
  long pid = static_cast<long>(events.as_array()[0].find("request")->find("value")->as_u64());
  bool gone = false;
  for (int i = 0; i < 100 && !gone; ++i) {
    gone = process_gone(pid);
    if (!gone) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_TRUE(gone) << "sleep " << pid << " outlived the run";
}

// A build folder outside the checkout, with no package beside it and no
// KELBRIN_PACKAGE_ROOT: the program runs the host of the checkout it was
// built from.
TEST_F(ScriptRuns, AProgramBuiltOutsideTheCheckoutRunsScripts) {
  if (windows_program()) GTEST_SKIP() << "the Windows package carries its host beside the program";
  const fs::path build = scratch.dir() / "elsewhere" / "build";
  fs::create_directories(build);
  fs::copy_file(kelbrin_binary(), build / "kelbrin");
  scratch.set_binary((build / "kelbrin").string());
  RunResult run = scratch.run({"memory", "exec", "--json", "--script", "reader.mjs", "--fixture",
                               fixture, "--param", "level=3", "--input", "in.json"},
                              "", {{"TMPDIR", temp_dir().string()}}, {"KELBRIN_PACKAGE_ROOT"});
  ASSERT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_EQ(parsed(run).find("emitted")->as_array().size(), 2u);
  json::Value doctor = parsed(scratch.run({"doctor", "--json"}, "", {}, {"KELBRIN_PACKAGE_ROOT"}));
  EXPECT_EQ(fs::path(doctor.find("packageRoot")->as_string()), fs::path(KELBRIN_SOURCE_DIR));
}

}  // namespace
}  // namespace kelbrin::e2e
