// Inputs that change while a command reads them. A file cut short or
// rewritten meanwhile must end in an answer of one content (the file's, or
// an error naming it), never in the program's death by a signal, and an
// answer file only where the answer succeeded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/sha256.h"
#include "json/reader.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Padding that keeps each input what it was (JSON white space before the
// last closing bracket; a PE's overlay) and makes it large enough to be
// mapped and slow to read.
constexpr std::size_t padding_bytes = std::size_t{32} << 20;

std::string padded(std::string bytes, char pad) {
  if (pad == '\0') return bytes + std::string(padding_bytes, pad);
  const std::size_t last = bytes.find_last_of("}]");
  return bytes.substr(0, last) + std::string(padding_bytes, pad) + bytes.substr(last);
}

TEST(ChangingInputs, AMappedInputCutShortWhileReadIsAnErrorNotACrash) {
  Scratch scratch;
  const fs::path examples = fs::path(KELBRIN_SOURCE_DIR) / "examples";
  struct Case {
    std::string name;
    std::string bytes;
    char pad;
    std::vector<std::string> args;
  };
  std::vector<Case> cases = {
      {"profile.json", file_text(examples / "player-profile.json"), ' ',
       {"validate", "--input", "profile.json", "--json"}},
      {"lint.json", file_text(examples / "player-profile.json"), ' ',
       {"profiles", "lint", "--profile", "lint.json", "--json"}},
      {"fixture.json", file_text(examples / "player-fixture.json"), ' ',
       {"memory", "read", "--fixture", "fixture.json", "--address", "0x10000", "--size", "4",
        "--json"}},
      {"program.exe",
       file_text(fs::path(KELBRIN_SOURCE_DIR) / "tests/fixtures/pe/versioned_program_a.exe"),
       '\0', {"analyze", "index", "--exe", "program.exe", "--build", "demo@1", "--json"}},
  };
  constexpr int attempts = 8;
  int changed_answers = 0;
  for (Case& c : cases) {
    ASSERT_FALSE(c.bytes.empty()) << c.name;
    c.bytes = padded(std::move(c.bytes), c.pad);
    const fs::path out = scratch.dir() / (c.name + ".answer.json");
    c.args.insert(c.args.end(), {"--out", out.string()});
    // The cuts are spread over the time an untouched run takes here.
    scratch.write(c.name, c.bytes);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_LT(scratch.run(c.args).status, 128) << c.name;
    const auto untouched = std::chrono::steady_clock::now() - started;
    fs::remove(out);
    for (int attempt = 0; attempt < attempts; ++attempt) {
      scratch.write(c.name, c.bytes);
      RunResult run;
      std::thread command([&] { run = scratch.run(c.args); });
      std::this_thread::sleep_for(untouched * (3 + attempt) / (attempts + 2));
      fs::resize_file(scratch.dir() / c.name, c.bytes.size() / 3);
      command.join();
      const std::string where = c.name + " attempt " + std::to_string(attempt);
      ASSERT_LT(run.status, 128) << where << ": " << run.err;
      ASSERT_EQ(run.err.find("Sanitizer"), std::string::npos) << where << ": " << run.err;
      auto answer = json::parse_json(run.out);
      ASSERT_TRUE(answer) << where << ": " << run.out;
      const json::Value* error = answer->find("error");
      // The answer file is put in place only by an answer that succeeded.
      const json::Value* ok = answer->find("ok");
      const bool failed = ok != nullptr && ok->is_bool() && !ok->as_bool();
      EXPECT_EQ(fs::exists(out), !failed) << where << ": " << run.out;
      fs::remove(out);
      if (error == nullptr) continue;
      // A mapped input that lost pages, or one read whole that changed.
      const std::string message = error->find("message")->as_string();
      const std::string code = error->find("code")->as_string();
      if (message == "file changed while it was read") {
        EXPECT_EQ(code, "IO_ERROR") << where;
      } else if (code != "INPUT_CHANGED") {
        continue;
      }
      ++changed_answers;
      const json::Value* details = error->find("details");
      ASSERT_NE(details, nullptr) << where << ": " << run.out;
      EXPECT_NE(details->find("path")->as_string().find(c.name), std::string::npos) << run.out;
    }
  }
  // How often the cut fell inside a read depends on the machine.
  RecordProperty("changed_answers", changed_answers);
}

// An executable rewritten while one command reads it, the way another
// program can: through a shared mapping, the same size, its last write time
// put back (the read's test hook does it at a chosen byte). Each answer is
// the whole answer of one content, its digest and its values alike, or a
// refusal naming the file: never A's digest beside B's bytes.
TEST(ChangingInputs, AnInputRewrittenDuringTheReadIsCaughtAndNeverMixed) {
#if !KELBRIN_FILE_HOOKS
  GTEST_SKIP() << "the read's rewrite hook is built into test builds only (Debug with tests)";
#endif
  Scratch scratch;
  std::string a = file_text(fs::path(KELBRIN_SOURCE_DIR) / "tests/fixtures/pe/versioned_program_a.exe");
  ASSERT_EQ(a.size(), 4608u);
  // An overlay makes the read take several blocks.
  a += std::string(std::size_t{1} << 20, '\0');
  // B: the banner's first byte and one instruction's bytes differ.
  std::string b = a;
  b[0x820] = 'K';
  ASSERT_EQ(b.substr(0x456, 5), std::string("\xb9\x03\x00\x00\x00", 5));
  b.replace(0x456, 5, std::string(5, '\x90'));
  scratch.write("b.bin", b);
  const std::string banner = "6b 65 6c 62 72 69 6e 2d 6c 6f 63 61 74 6f 72 2d";
  const std::vector<std::vector<std::string>> commands = {
      {"analyze", "anchor", "--exe", "program.exe", "--build", "demo@1", "--rva", "0x3020",
       "--data-pattern", banner, "--json"},
      {"analyze", "index", "--exe", "program.exe", "--build", "demo@1", "--json"},
      {"analyze", "search", "--exe", "program.exe", "--build", "demo@1", "--pattern", banner,
       "--json"},
  };
  struct Moment {
    std::string what;
    std::uint64_t offset;
    bool caught;  // a rewrite within the read is refused
  };
  const std::vector<Moment> moments = {{"before the first block", 0, true},
                                       {"between blocks", 300000, true},
                                       {"after the read", a.size() + 1, false}};
  const std::string replacement = (scratch.dir() / "b.bin").string();
  for (const std::vector<std::string>& args : commands) {
    const std::string command = args[1];
    scratch.write("program.exe", b);
    const std::string answer_b = scratch.run(args).out;
    scratch.write("program.exe", a);
    const std::string answer_a = scratch.run(args).out;
    ASSERT_NE(answer_a, answer_b) << command;
    ASSERT_NE(answer_a.find(sha256_hex(a)), std::string::npos) << command << ": " << answer_a;
    for (const Moment& moment : moments) {
      const std::string where = command + ", rewritten " + moment.what;
      scratch.write("program.exe", a);
      const RunResult run = scratch.run(
          args, "", {{"KELBRIN_TEST_REWRITE_INPUT", std::to_string(moment.offset) + ":" + replacement}});
      EXPECT_EQ(scratch.read("program.exe"), b) << where << ": the hook did not run";
      auto answer = json::parse_json(run.out);
      ASSERT_TRUE(answer) << where << ": " << run.out << run.err;
      const json::Value* error = answer->find("error");
      if (moment.caught) {
        ASSERT_NE(error, nullptr) << where << ": " << run.out;
        EXPECT_EQ(error->find("code")->as_string(), "INPUT_CHANGED") << where << ": " << run.out;
        const json::Value* details = error->find("details");
        ASSERT_NE(details, nullptr) << where;
        const json::Value* path = details->find("path");
        ASSERT_NE(path, nullptr) << where << ": " << run.out;
        EXPECT_NE(path->as_string().find("program.exe"), std::string::npos) << run.out;
        EXPECT_NE(details->find("nextAction"), nullptr) << run.out;
      } else if (error == nullptr) {
        EXPECT_EQ(run.out, answer_a) << where;
      }
    }
  }
}

// A JSON input rewritten while it is read, the way the executables are
// (same size, last write time put back): a profile, a profile to lint and a
// memory fixture each answer from one content or refuse naming the file.
TEST(ChangingInputs, AJsonInputRewrittenDuringTheReadIsCaught) {
#if !KELBRIN_FILE_HOOKS
  GTEST_SKIP() << "the read's rewrite hook is built into test builds only (Debug with tests)";
#endif
  Scratch scratch;
  const fs::path examples = fs::path(KELBRIN_SOURCE_DIR) / "examples";
  struct Case {
    std::string name;
    std::string bytes;
    // A same-size edit that changes the answer.
    std::string from;
    std::string to;
    std::vector<std::string> args;
  };
  // More than one block of the read (256 KiB), so a rewrite can fall between blocks.
  constexpr std::size_t pad = 300000 * 2;
  const std::vector<Case> cases = {
      {"profile.json", file_text(examples / "player-profile.json"), "\"fields\"", "\"fielbs\"",
       {"validate", "--input", "profile.json", "--json"}},
      {"lint.json", file_text(examples / "player-profile.json"), "\"fields\"", "\"fielbs\"",
       {"profiles", "lint", "--profile", "lint.json", "--json"}},
      {"fixture.json", file_text(examples / "player-fixture.json"), "\"0000002000000000\"",
       "\"1111112000000000\"",
       {"memory", "read", "--fixture", "fixture.json", "--address", "0x140001000", "--size", "4", "--json"}},
  };
  for (const Case& c : cases) {
    const std::size_t last = c.bytes.find_last_of('}');
    ASSERT_NE(last, std::string::npos) << c.name;
    const std::string a = c.bytes.substr(0, last) + std::string(pad, ' ') + c.bytes.substr(last);
    std::string b = a;
    const std::size_t at = b.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.name;
    b.replace(at, c.from.size(), c.to);
    scratch.write(c.name + ".b", b);
    scratch.write(c.name, b);
    const std::string answer_b = scratch.run(c.args).out;
    scratch.write(c.name, a);
    const std::string answer_a = scratch.run(c.args).out;
    ASSERT_NE(answer_a, answer_b) << c.name;
    for (const auto& [what, offset, caught] : std::vector<std::tuple<std::string, std::uint64_t, bool>>{
             {"before the first block", 0, true}, {"between blocks", 300000, true}, {"after the read", a.size() + 1, false}}) {
      const std::string where = c.name + ", rewritten " + what;
      scratch.write(c.name, a);
      const RunResult run = scratch.run(
          c.args, "", {{"KELBRIN_TEST_REWRITE_INPUT", std::to_string(offset) + ":" + (scratch.dir() / (c.name + ".b")).string()}});
      EXPECT_TRUE(scratch.read(c.name) == b) << where << ": the hook did not run";
      auto answer = json::parse_json(run.out);
      ASSERT_TRUE(answer) << where << ": " << run.out << run.err;
      const json::Value* error = answer->find("error");
      if (!caught) {
        EXPECT_EQ(run.out, answer_a) << where;
        continue;
      }
      ASSERT_NE(error, nullptr) << where << ": " << run.out;
      EXPECT_EQ(error->find("code")->as_string(), "INPUT_CHANGED") << where << ": " << run.out;
      const json::Value* details = error->find("details");
      ASSERT_NE(details, nullptr) << where;
      EXPECT_NE(details->find("path")->as_string().find(c.name), std::string::npos) << run.out;
    }
  }
}

}  // namespace
}  // namespace kelbrin::e2e
