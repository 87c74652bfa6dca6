// The runtime commands run as a process over the bundled example fixture:
// golden answers, recordings that replay to identical output, tampered and
// incomplete replays, and the errors of session opening.
// Set KELBRIN_REBASE_GOLDEN=1 to rewrite the golden files from the current output.
#include <gtest/gtest.h>

#include <cctype>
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

// Runs the runtime commands as separate processes and judges them by exit status, standard output
// and the files they write. A test owns a scratch folder, adds session options such as --fixture,
// --record or --replay to a base command through with(), and compares the answer with a golden
// file, another run or an expected error code. One table of memory commands feeds both the golden
// test and the replay test. Files carry state between commands, so a recording, scan or snapshot
// must be written before the command that reads it.
void expect_golden(const std::string& name, const std::string& actual) {
  fs::path path = fs::path(KELBRIN_SOURCE_DIR) / "tests/e2e/golden/runtime" / name;
  // With the variable set, the golden file is replaced and the comparison skipped, so such a run
  // says nothing about whether the output was right.
  if (std::getenv("KELBRIN_REBASE_GOLDEN") != nullptr) {
    std::ofstream(path, std::ios::binary) << actual;
    return;
  }
  std::ifstream in(path, std::ios::binary);
  // A fatal assertion leaves just this helper. The calling test goes on with its next row, so one
  // run can report several missing files.
  ASSERT_TRUE(in) << "missing golden file " << path;
  std::stringstream expected;
  expected << in.rdbuf();
  EXPECT_EQ(actual, expected.str()) << "golden " << name;
}

// On unreadable output it records a failure and returns a default value, so the caller carries on
// instead of dereferencing an empty result.
json::Value parse_out(const RunResult& run) {
  auto value = json::parse_json(run.out);
  EXPECT_TRUE(value) << run.out;
  return value ? *value : json::Value();
}

// Checks each step down to error.code before using it. A run without an error gives "(no error) "
// and its output, which matches no expected code and shows in the failure message what was printed
// instead.
std::string error_code_of(const RunResult& run) {
  json::Value answer = parse_out(run);
  const json::Value* error = answer.find("error");
  const json::Value* code = error ? error->find("code") : nullptr;
  return code && code->is_string() ? code->as_string() : "(no error) " + run.out;
}

// Works as error_code_of does, for error.message. Two runs compared by message also differ visibly
// when one of them did not fail.
std::string error_message_of(const RunResult& run) {
  json::Value answer = parse_out(run);
  const json::Value* error = answer.find("error");
  const json::Value* message = error ? error->find("message") : nullptr;
  return message && message->is_string() ? message->as_string() : "(no error) " + run.out;
}

// Takes `args` by value, so a shared base command stays unchanged between calls. The additions go
// at the end: adding "--offset", "0" to a chain that has two offsets makes it a chain of three.
std::vector<std::string> with(std::vector<std::string> args,
                              std::initializer_list<std::string> more) {
  args.insert(args.end(), more);
  return args;
}

// Memory commands over the fixture whose answers are pinned.
struct MemoryCase {
  // File name under tests/e2e/golden/runtime, also used to name the row in failure messages.
  std::string golden;
  std::vector<std::string> args;
};

// Both tests below walk this table, so a new row needs a golden file and must also replay to the
// same bytes. The sample row takes its two samples with an interval of 0, which keeps it free of
// waiting.
const MemoryCase memory_cases[] = {
    {"target.json", {"target"}},
    {"read.json", {"memory", "read", "--address", "0x20001000", "--size", "16"}},
    {"read_typed.json", {"memory", "read", "--address", "0x20000010", "--type", "u32"}},
    {"read_unmapped.json", {"memory", "read", "--address", "0x30000000"}},
    {"regions.json", {"memory", "regions"}},
    {"chain.json",
     {"memory", "chain", "--address", "0x140001000", "--offset", "0", "--offset", "0x28"}},
    {"find_text.json", {"memory", "find", "--text", "Thrall"}},
    {"scan_value_search.json", {"memory", "scan", "--type", "u32", "--value", "1250"}},
    {"scan_values.json",
     {"memory", "scan", "--type", "u32", "--start", "0x20000010", "--end", "0x20000018"}},
    {"pointers.json", {"memory", "pointers", "--target", "0x20000000", "--max-offset", "0x100"}},
    {"snapshot.json",
     {"memory", "snapshot", "--start", "0x20000000", "--end", "0x20000030", "--size", "0x20"}},
    {"sample.json",
     {"memory", "sample", "--address", "0x20000010", "--size", "4", "--count", "2", "--interval-ms",
      "0"}},
};

TEST(RuntimeEndToEnd, MemoryCommandsOverTheFixture) {
  Scratch scratch;
  for (const MemoryCase& c : memory_cases) {
    RunResult run = scratch.run(with(c.args, {"--fixture", fixture, "--json"}));
    EXPECT_EQ(run.status, 0) << c.golden << ": " << run.out;
    // A warning on standard error would fail the row even if the answer itself were right.
    EXPECT_EQ(run.err, "");
    // Compares bytes, so spacing, member order and the final newline are pinned as well.
    expect_golden(c.golden, run.out);
  }
}

// Every command recorded over the fixture replays to the same bytes, from a
// file and from standard input; the recording validates as a current document.
TEST(RuntimeEndToEnd, RecordedRunsReplayToIdenticalOutput) {
  Scratch scratch;
  int n = 0;
  for (const MemoryCase& c : memory_cases) {
    // Numbered names give each row its own file, because --record refuses a path that exists
    // unless --overwrite is given.
    const std::string record = "rec" + std::to_string(n++) + ".json";
    RunResult live =
        scratch.run(with(c.args, {"--fixture", fixture, "--record", record, "--json"}));
    // Fatal, since without a recording the replays below would have nothing to read.
    ASSERT_EQ(live.status, 0) << c.golden << ": " << live.out;
    // No --fixture is passed here, so the memory answers have to come from the recording.
    RunResult replay = scratch.run(with(c.args, {"--replay", record, "--json"}));
    EXPECT_EQ(replay.status, 0) << c.golden << ": " << replay.out;
    EXPECT_EQ(replay.out, live.out) << c.golden;
    // The "-" takes the recording from standard input, which is fed the same bytes as the file.
    RunResult piped = scratch.run(with(c.args, {"--replay", "-", "--json"}), scratch.read(record));
    EXPECT_EQ(piped.out, live.out) << c.golden;
    RunResult valid = scratch.run({"validate", "--input", record, "--json"});
    EXPECT_EQ(valid.status, 0) << c.golden << ": " << valid.out;
  }
}

TEST(RuntimeEndToEnd, ReplayRefusesWhatTheRecordingDoesNotHold) {
  Scratch scratch;
  // The base chain makes two reads. The first, at 0x140001000 + 0, yields 0x20000000, and the
  // second is at 0x20000000 + 0x28 = 0x20000028. The altered recordings below depend on these two
  // events.
  const std::vector<std::string> chain = {"memory",   "chain", "--address", "0x140001000",
                                          "--offset", "0",     "--offset",  "0x28"};
  ASSERT_EQ(scratch.run(with(chain, {"--fixture", fixture, "--record", "rec.json"})).status, 0);
  const std::string recorded = scratch.read("rec.json");
  // Alters the first match of `from` in the good recording. The patterns include the space after
  // the colon, so they depend on the layout in which recordings are written. A pattern that is not
  // found is a test failure, as the file would otherwise be unaltered and replay well.
  auto tampered = [&](const std::string& from, const std::string& to) {
    std::string text = recorded;
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  };
  // Changes the address of the second recorded read, so the chain asks for 0x20000028 while the
  // recording holds 0x20000020.
  scratch.write("request.json",
                tampered("\"address\": \"0x20000028\"", "\"address\": \"0x20000020\""));
  // Leaves the numbers 0 and 2, a gap in a sequence that has to run without one.
  scratch.write("sequence.json", tampered("\"sequence\": 1", "\"sequence\": 2"));
  // The eight bytes are the pointer 0x20000000 in little-endian order. One byte is left where
  // eight were asked for.
  scratch.write("payload.json",
                tampered("\"dataHex\": \"0000002000000000\"", "\"dataHex\": \"00\""));
  // Two JSON values, one per line: the form that is answered with a request to migrate instead of
  // a syntax error.
  scratch.write("jsonl.json", "{\"sequence\":0}\n{\"sequence\":1}\n");
  struct Case {
    std::vector<std::string> args;
    std::string code;
  };
  // The first four rows replay altered files with the unchanged command. The last three do the
  // reverse: rec.json is intact and the command differs from the one recorded.
  const Case cases[] = {
      {with(chain, {"--replay", "request.json"}), "REPLAY_REQUEST_MISMATCH"},
      {with(chain, {"--replay", "sequence.json"}), "REPLAY_SEQUENCE"},
      {with(chain, {"--replay", "payload.json"}), "READ_PAYLOAD_INVALID"},
      {with(chain, {"--replay", "jsonl.json"}), "ASSET_MIGRATION_REQUIRED"},
      // A shorter run leaves events unconsumed; a longer one runs out of them.
      {{"memory", "chain", "--address", "0x140001000", "--offset", "0", "--replay", "rec.json"},
       "REPLAY_EVENTS_REMAIN"},
      {with(chain, {"--offset", "0", "--replay", "rec.json"}), "REPLAY_EVENT_MISSING"},
      {{"target", "--replay", "rec.json"}, "REPLAY_REQUEST_MISMATCH"},
  };
  for (const Case& c : cases) {
    RunResult run = scratch.run(with(c.args, {"--json"}));
    EXPECT_EQ(run.status, 1) << c.code;
    EXPECT_EQ(error_code_of(run), c.code);
  }
}

// Text that is no JSON document is refused as validate refuses it, with
// the reader's reason and position; only values kept one per line are
// sent to the migration.
TEST(RuntimeEndToEnd, AReplayOfTextThatIsNoJsonAnswersAsValidateDoes) {
  Scratch scratch;
  // The first two texts pass their length because they contain NUL bytes, at which a plain literal
  // would be cut off. The nested arrays are balanced, so it is their depth of 100000 that the
  // reader refuses.
  const std::vector<std::pair<std::string, std::string>> texts = {
      {"truncated gzip", std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\xab\x56", 12)},
      {"NUL byte", std::string("{\"schema\":\0}", 12)},
      {"invalid UTF-8", "{\"schema\":\"\xff\xfe\"}"},
      {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
      {"trailing text on the first line", "{\"schema\":1} x\n"},
  };
  for (const auto& [what, text] : texts) {
    scratch.write("bad.json", text);
    RunResult replay = scratch.run({"memory", "chain", "--address", "0x140001000", "--offset", "0",
                                    "--replay", "bad.json", "--json"});
    RunResult valid = scratch.run({"validate", "--input", "bad.json", "--json"});
    EXPECT_EQ(error_code_of(replay), "JSON_INVALID") << what << ": " << replay.out;
    EXPECT_EQ(error_code_of(valid), "JSON_INVALID") << what << ": " << valid.out;
    // Comparing the whole message with that of validate pins the reason and the position, not just
    // the shared code JSON_INVALID.
    const std::string message = error_message_of(replay);
    EXPECT_NE(message.find(" at line "), std::string::npos) << what << ": " << message;
    EXPECT_EQ(message, error_message_of(valid)) << what;
  }
}

TEST(RuntimeEndToEnd, RecordingOfAFailedRunAndRepeatedWrites) {
  Scratch scratch;
  // A failed command still writes its recording, holding the error.
  RunResult failed = scratch.run({"memory", "read", "--address", "0x20000000", "--size", "0",
                                  "--fixture", fixture, "--record", "failed.json", "--json"});
  EXPECT_EQ(failed.status, 1);
  auto parsed = json::parse_json(scratch.read("failed.json"));
  // Fatal, because the recording is dereferenced on the next line.
  ASSERT_TRUE(parsed) << "no recording written";
  json::Value recording = *parsed;
  const json::Value* err = recording.find("result")->find("Err");
  ASSERT_NE(err, nullptr);
  // The recording must hold the same code that the command printed, so the two accounts of the
  // failure agree.
  EXPECT_EQ(*err->find("code"), json::Value(error_code_of(failed)));
  EXPECT_TRUE(recording.find("context")->is_null());

  // No memory operation: an empty event list, external markers on.
  RunResult chain = scratch.run({"memory", "chain", "--address", "0x10", "--fixture", fixture,
                                 "--record", "empty.json", "--json"});
  // Without --offset there is no pointer to follow. The answer is the starting address itself, and
  // the recording's event list stays empty.
  EXPECT_EQ(chain.out, "[\"0x10\"]\n");
  json::Value empty = *json::parse_json(scratch.read("empty.json"));
  // Comparing the whole compact text also shows that no further member is present.
  EXPECT_EQ(json::to_compact_string(*empty.find("memory")),
            R"({"events":[],"externalMarkers":true,"schema":"kelbrin.runtime-recording.v2"})");

  // The same path twice fails unless --overwrite is given; the answer is then the write error.
  RunResult again = scratch.run({"memory", "chain", "--address", "0x10", "--fixture", fixture,
                                 "--record", "empty.json", "--json"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(error_code_of(again), "IO_ERROR");
  RunResult overwrite = scratch.run({"memory", "chain", "--address", "0x10", "--fixture", fixture,
                                     "--record", "empty.json", "--overwrite", "--json"});
  EXPECT_EQ(overwrite.status, 0);
}

// Scans a range, then refines the stored result by value. The scan is both printed and written to
// round1.json: the test takes the round number from the print, while the refine reads the file.
TEST(RuntimeEndToEnd, ValueScanThenRefine) {
  Scratch scratch;
  RunResult scan =
      scratch.run({"memory", "scan", "--type", "u32", "--start", "0x20000000", "--end",
                   "0x20000030", "--fixture", fixture, "--out", "round1.json", "--json"});
  ASSERT_EQ(scan.status, 0) << scan.out;
  RunResult equal = scratch.run({"memory", "refine", "--input", "round1.json", "--filter", "equal",
                                 "--value", "60", "--fixture", fixture, "--json"});
  ASSERT_EQ(equal.status, 0) << equal.out;
  json::Value round2 = parse_out(equal);
  const std::uint64_t first_round = parse_out(scan).find("round")->as_u64();
  // Checks the step from one round to the next instead of a fixed number, so the test does not
  // depend on where the count begins.
  EXPECT_EQ(round2.find("round")->as_u64(), first_round + 1);
  // Fatal, as the next line indexes the first element.
  ASSERT_EQ(round2.find("values")->as_array().size(), 1u);
  // The bytes at this address are 3c000000, which is 0x3c = 60 in little-endian order.
  EXPECT_EQ(*round2.find("values")->as_array()[0].find("address"), json::Value("0x20000014"));

  struct Case {
    std::vector<std::string> args;
    std::string code;
  };
  // The rows give just the options that vary. The empty row shows that a missing --input is
  // reported in the same way as a missing --value.
  const Case cases[] = {
      {{"--input", "round1.json", "--filter", "equal"}, "ARGUMENT_REQUIRED"},
      {{"--input", "round1.json", "--filter", "same"}, "FILTER_INVALID"},
      // A bad input is reported before a bad filter.
      {{"--input", "absent.json", "--filter", "same"}, "IO_ERROR"},
      {{}, "ARGUMENT_REQUIRED"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"memory", "refine", "--fixture", fixture, "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult refine = scratch.run(args);
    EXPECT_EQ(refine.status, 1);
    EXPECT_EQ(error_code_of(refine), c.code);
  }
}

TEST(RuntimeEndToEnd, SnapshotDifferenceNeedsNoSession) {
  Scratch scratch;
  const std::vector<std::string> snap = {"memory",     "snapshot", "--start",
                                         "0x20000010", "--end",    "0x20000020",
                                         "--fixture",  fixture,    "--json"};
  // The single command of this test that opens a session. The diffs below work from files and pass
  // neither --fixture nor --pid.
  ASSERT_EQ(scratch.run(with(snap, {"--out", "a.json"})).status, 0);
  std::string changed = scratch.read("a.json");
  const std::string health = "e2040000";  // 1250, little-endian
  // Turns 1250 into 1251. The two values differ in their lowest byte alone, which is why the
  // expected difference is the one byte e2 to e3 at 0x20000010.
  changed.replace(changed.find(health), health.size(), "e3040000");
  scratch.write("b.json", changed);
  struct Case {
    std::vector<std::string> args;
    std::string expected;  // the answer, or an error code
  };
  // --snapshot and --compare stand in for --from and --to. In the first row --from wins, or the
  // missing file named by --snapshot would give IO_ERROR. The last two rows show the order of
  // checks: the first file is read before a missing --to is noticed.
  const Case cases[] = {
      {{"--from", "a.json", "--snapshot", "missing.json", "--to", "b.json"},
       R"({"differences":[{"address":"0x20000010","afterHex":"e3","beforeHex":"e2"}]})"},
      {{"--snapshot", "a.json", "--compare", "a.json"}, R"({"differences":[]})"},
      {{"--to", "b.json"}, "ARGUMENT_REQUIRED"},
      {{"--from", "missing.json"}, "IO_ERROR"},
      {{"--from", "a.json"}, "ARGUMENT_REQUIRED"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"memory", "diff", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult run = scratch.run(args);
    // A leading brace marks an expected answer, and anything else is an error code. An error code
    // therefore must not start with a brace.
    if (c.expected.front() == '{') {
      EXPECT_EQ(run.status, 0);
      EXPECT_EQ(run.out, c.expected + "\n");
    } else {
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(error_code_of(run), c.expected);
    }
  }
  RunResult no_to = scratch.run({"memory", "diff", "--from", "a.json", "--json"});
  EXPECT_EQ(parse_out(no_to).find("error")->find("message")->as_string(), "--to snapshot required");
}

// Snapshot files are read mapped; every fault in one is still reported as
// the reader, the catalog and the snapshot rules report it, the second
// file's reading before the first file's checks.
TEST(RuntimeEndToEnd, SnapshotDifferenceReportsFaultyFiles) {
  Scratch scratch;
  ASSERT_EQ(scratch.run({"memory", "snapshot", "--start", "0x20000010", "--end", "0x20000020",
                         "--fixture", fixture, "--out", "a.json", "--json"})
                .status,
            0);
  const std::string good = scratch.read("a.json");
  // The 16 bytes from 0x20000010 up to 0x20000020, as 32 hexadecimal digits.
  const std::string data = "e20400003c0000000070be44008a89c5";
  ASSERT_NE(good.find(data), std::string::npos);
  // Works on a fresh copy of `good` at each call, so the faults do not add up.
  auto with_data = [&](const std::string& replacement) {
    std::string text = good;
    return text.replace(text.find(data), data.size(), replacement);
  };
  std::string upper = data;
  // The cast to unsigned char is needed because toupper is undefined for negative values other
  // than EOF.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  scratch.write("empty.json", "");
  scratch.write("brace.json", "{");
  // Same length but no hexadecimal digits, so the template refuses it.
  scratch.write("letters.json", with_data("zz" + data.substr(2)));
  // One byte fewer than the range declares. It fits the template and fails at the later length
  // check.
  scratch.write("short.json", with_data(data.substr(2)));
  scratch.write("upper.json", with_data(upper));
  std::filesystem::create_directories(scratch.dir() / "folder");
  struct Case {
    std::string from, to;
    std::string code;  // empty: no differences
    std::string message;
  };
  // The rows with two faulty files fix the order. With letters.json and brace.json the second
  // file's syntax error is reported, so both files are parsed before the first is checked. With
  // short.json and letters.json the first file's length error wins, so the first is checked in
  // full before the second. The last row shows that upper-case digits are no difference.
  const Case cases[] = {
      {"a.json", "empty.json", "JSON_INVALID", "EOF while parsing a value at line 1 column 0"},
      {"brace.json", "a.json", "JSON_INVALID", "EOF while parsing an object at line 1 column 1"},
      {"a.json", "letters.json", "SCHEMA_VALIDATION_FAILED",
       "memory-snapshot does not match its current template"},
      {"short.json", "a.json", "READ_PAYLOAD_INVALID", "inconsistent read length"},
      {"a.json", "folder", "IO_ERROR", "folder is a folder, not a file"},
      {"letters.json", "brace.json", "JSON_INVALID", "EOF while parsing an object at line 1 column 1"},
      {"short.json", "letters.json", "READ_PAYLOAD_INVALID", "inconsistent read length"},
      {"upper.json", "a.json", "", ""},
  };
  for (const Case& c : cases) {
    RunResult run = scratch.run({"memory", "diff", "--from", c.from, "--to", c.to, "--json"});
    if (c.code.empty()) {
      EXPECT_EQ(run.status, 0) << c.from << " " << c.to;
      EXPECT_EQ(run.out, "{\"differences\":[]}\n");
      continue;
    }
    EXPECT_EQ(run.status, 1) << c.from << " " << c.to;
    EXPECT_EQ(error_code_of(run), c.code) << c.from << " " << c.to;
    EXPECT_EQ(parse_out(run).find("error")->find("message")->as_string(), c.message)
        << c.from << " " << c.to;
  }
}

TEST(RuntimeEndToEnd, SessionOpeningErrors) {
  Scratch scratch;
  // Holds nothing but the old schema name, so the version has to be recognised before missing
  // members are reported.
  scratch.write("old-fixture.json", R"({"schema":"kelbrin.memory-fixture.v1"})");
  scratch.write("not-json.json", "{");
  struct Case {
    std::vector<std::string> args;
    std::string code;
  };
  // 4294967296 is 2^32: a valid integer that does not fit a 32-bit pid, unlike "12abc", which is
  // no integer. 16777217 is 2^24 + 1. The offset -0x8000000000000000 is the smallest signed 64-bit
  // value, whose magnitude does not fit the same type. The sample asks for a wait of ten minutes
  // within a budget of 300 ms.
  const Case cases[] = {
      {{"target", "--pid", "4294967296"}, "PID_INVALID"},
      {{"target", "--pid", "12abc"}, "INTEGER_INVALID"},
      {{"target", "--fixture", "absent.json"}, "IO_ERROR"},
      {{"target", "--fixture", "not-json.json"}, "JSON_INVALID"},
      {{"target", "--fixture", "old-fixture.json"}, "ASSET_MIGRATION_REQUIRED"},
      {{"target", "--fixture", fixture, "--max-reads", "x"}, "INTEGER_INVALID"},
      {{"memory", "sample", "--fixture", fixture, "--count", "0"}, "SAMPLE_LIMIT"},
      {{"memory", "sample", "--fixture", fixture, "--count", "100001"}, "SAMPLE_LIMIT"},
      {{"memory", "pointers", "--fixture", fixture, "--max-offset", "16777217"}, "POINTER_LIMIT"},
      {{"memory", "chain", "--fixture", fixture, "--offset=-0x8000000000000000"}, "OFFSET_INVALID"},
      {{"memory", "read", "--fixture", fixture, "--address", "0x1000", "--read-budget", "4"},
       "READ_BUDGET"},
      // A wait never outlasts the time budget: the next read fails at once.
      {{"memory", "sample", "--fixture", fixture, "--count", "2", "--interval-ms", "600000",
        "--duration-ms", "300"},
       "TIME_BUDGET"},
      // A replay silences --fixture and --pid.
      {{"target", "--replay", "absent.json", "--fixture", fixture, "--pid", "1"}, "IO_ERROR"},
  };
  for (const Case& c : cases) {
    RunResult run = scratch.run(with(c.args, {"--json"}));
    EXPECT_EQ(run.status, 1) << c.code;
    EXPECT_EQ(error_code_of(run), c.code) << c.args[0];
  }
  // Without --pid the one running client is taken; with none (or several) the
  // answer lists the candidates. A test client of another test may be running:
  // taken, its executable is retained, so the command has a home of its own.
  RunResult any = scratch.run({"target", "--json", "--home", "home"});
  // Success is accepted as well, because the outcome depends on which processes happen to run on
  // the machine.
  if (any.status != 0) {
    ASSERT_EQ(error_code_of(any), "TARGET_REQUIRED");
    json::Value answer = parse_out(any);
    EXPECT_TRUE(answer.find("error")->find("details")->find("targets")->is_array());
  }
  // A process whose executable is no PE image cannot prove its identity: a
  // clear error, never a success, and nothing retained.
  if (fs::exists("/proc/1")) {
    RunResult live = scratch.run({"target", "--pid", "1", "--json", "--home", "home"});
    EXPECT_EQ(live.status, 1) << live.out;
    // Holds when the asset folder is missing or empty. The existence test has to come first, since
    // is_empty throws for a missing path.
    EXPECT_FALSE(fs::exists(scratch.dir() / "home/assets/sha256") &&
                 !fs::is_empty(scratch.dir() / "home/assets/sha256"));
  }
}

TEST(RuntimeEndToEnd, TextModeAndExitStatus) {
  Scratch scratch;
  RunResult ok = scratch.run(
      {"memory", "chain", "--address", "0x140001000", "--offset", "0", "--fixture", fixture});
  EXPECT_EQ(ok.status, 0);
  // Without --json the same answer is indented over several lines, while with --json it is printed
  // on one.
  EXPECT_EQ(ok.out, "[\n  \"0x140001000\",\n  \"0x20000000\"\n]\n");
  RunResult failed = scratch.run(
      {"memory", "chain", "--address", "0x20000000", "--offset", "0", "--fixture", fixture});
  EXPECT_EQ(failed.status, 1);
  // In text mode an error is the code, a colon and the message, and it goes to standard output,
  // not to standard error.
  EXPECT_TRUE(failed.out.starts_with("POINTER_INVALID: ")) << failed.out;
}

}  // namespace
}  // namespace kelbrin::e2e

namespace kelbrin::e2e {
namespace {

// `--alignment` acts on pattern searches: counted from the range start,
// and a malformed value is refused rather than ignored.
TEST(RuntimeEndToEnd, FindHonoursTheAlignment) {
  Scratch scratch;
  // The range starts at an odd address on purpose. With an alignment of 4 the allowed hits are
  // 0x20000001, 0x20000005 and so on, whereas alignment by absolute address would give 0x20000004,
  // which the remainder check below rejects.
  const std::vector<std::string> find = {"memory", "find",   "--pattern", "00", "--from",
                                         "0x20000001", "--to", "0x20000030", "--fixture", fixture,
                                         "--json"};
  std::vector<std::uint64_t> unaligned;
  for (const char* alignment : {"1", "4", "0x8"}) {
    SCOPED_TRACE(alignment);
    RunResult run = scratch.run(with(find, {"--alignment", alignment}));
    ASSERT_EQ(run.status, 0) << run.out;
    // Base 0 lets stoull read both "4" and "0x8", the two spellings the option is tested with.
    const std::uint64_t step = std::stoull(alignment, nullptr, 0);
    const json::Value answer = parse_out(run);
    const json::Array& matches = answer.find("matches")->as_array();
    ASSERT_FALSE(matches.empty());
    for (const json::Value& match : matches) {
      const std::uint64_t address = std::stoull(match.as_string(), nullptr, 16);
      EXPECT_EQ((address - 0x20000001) % step, 0u) << match.as_string();
      // Collects, in the round with alignment 1, hits that an alignment of 4 would drop. Without
      // such hits the coarser rounds would pass even if the option had no effect.
      if (step == 1 && (address - 0x20000001) % 4 != 0) unaligned.push_back(address);
    }
  }
  EXPECT_FALSE(unaligned.empty()) << "the fixture must have hits off the coarser alignments";
  // "four" fails as a number, while 0 is a number that cannot serve as a step, hence the two
  // different codes.
  EXPECT_EQ(error_code_of(scratch.run(with(find, {"--alignment", "four"}))), "INTEGER_INVALID");
  EXPECT_EQ(error_code_of(scratch.run(with(find, {"--alignment", "0"}))), "SCAN_INVALID");
}

// A byte budget below the pattern's length is refused before any read,
// naming the least budget; from that budget on, each resume moves forward
// until the range is done, and the one hit is found once.
TEST(RuntimeEndToEnd, FindBudgetCoversAtLeastOnePattern) {
  Scratch scratch;
  // "Thrall" is 6 bytes long, which is where the least budget of 6 comes from. --from is left out
  // because the resuming loop below changes it.
  const std::vector<std::string> find = {"memory", "find", "--text", "Thrall", "--to", "0x20001010",
                                         "--fixture", fixture, "--json"};
  // 5 is the largest budget that still cannot hold the text once.
  for (const char* budget : {"0", "1", "5"}) {
    SCOPED_TRACE(budget);
    // Both options lead to the same refusal, and in both cases the suggested next action names
    // --max-bytes.
    for (const char* option : {"--max-bytes", "--read-budget"}) {
      RunResult run = scratch.run(with(find, {"--from", "0x20001000", option, budget}));
      EXPECT_EQ(run.status, 1) << run.out;
      EXPECT_EQ(error_code_of(run), "READ_BUDGET");
      EXPECT_NE(error_message_of(run).find("at least 6 bytes"), std::string::npos) << run.out;
      const json::Value answer = parse_out(run);
      const json::Value* next = answer.find("error")->find("details")->find("nextAction");
      ASSERT_TRUE(next && next->is_string()) << run.out;
      EXPECT_NE(next->as_string().find("--max-bytes 6"), std::string::npos);
    }
  }
  // A read budget of none reads nothing: refused the same way.
  RunResult none = scratch.run(with(find, {"--from", "0x20001000", "--max-reads", "0"}));
  EXPECT_EQ(none.status, 1) << none.out;
  EXPECT_EQ(error_code_of(none), "READ_BUDGET");
  EXPECT_NE(none.out.find("--max-reads 1"), std::string::npos) << none.out;
  // Starts at the least budget that is accepted. None of the three covers the 16 bytes of the
  // range at once, so the search has to be resumed.
  for (const char* budget : {"6", "7", "11"}) {
    SCOPED_TRACE(budget);
    std::uint64_t from = 0x20001000;
    std::vector<std::string> hits;
    // The bound keeps a search that always reports "truncated" from looping for ever. 32 rounds
    // exceed the 16 addresses in the range.
    for (int round = 0; round < 32; ++round) {
      RunResult run =
          scratch.run(with(find, {"--from", json::hex_address(from), "--max-bytes", budget}));
      ASSERT_EQ(run.status, 0) << run.out;
      const json::Value answer = parse_out(run);
      for (const json::Value& match : answer.find("matches")->as_array()) {
        hits.push_back(match.as_string());
      }
      if (!answer.find("truncated")->as_bool()) break;
      const std::uint64_t next = std::stoull(answer.find("nextAddress")->as_string(), nullptr, 16);
      // Demands real progress. An equal address would repeat the same search, and a lower one
      // could find the hit again.
      ASSERT_GT(next, from) << run.out;
      from = next;
    }
    // Comparing the whole list catches both a hit lost at the edge of a window and one reported
    // twice because windows overlap.
    EXPECT_EQ(hits, std::vector<std::string>{"0x20001000"});
  }
}

// Offsets are written with their sign, in decimal or hexadecimal.
TEST(RuntimeEndToEnd, ChainOffsetsTakeSignedValues) {
  Scratch scratch;
  // Two values follow a single --offset, and both begin with a dash, so they could be mistaken for
  // options. The first step is 0x140001010 - 0x10 = 0x140001000, which holds the pointer
  // 0x20000000.
  RunResult run = scratch.run({"memory", "chain", "--address", "0x140001010", "--offset", "-0x10",
                               "-0", "--fixture", fixture, "--json"});
  EXPECT_EQ(run.out.find("a value is required"), std::string::npos) << run.err;
  // The test is about accepting the arguments, so it does not ask for status 0. The second step
  // reads at 0x20000000, where the text-mode test shows that following a pointer fails with status
  // 1.
  EXPECT_NE(run.status, 2) << run.err;
}

}  // namespace
}  // namespace kelbrin::e2e
