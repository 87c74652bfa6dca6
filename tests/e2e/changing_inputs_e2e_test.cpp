// Inputs that change while a command reads them. Large inputs are mapped
// rather than read; a file cut short meanwhile must end in an answer (the
// file's, or an error naming it), never in the program's death by a signal,
// and an answer file only where the answer succeeded.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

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
      if (error == nullptr || error->find("message")->as_string() != "file changed while it was read") {
        continue;
      }
      ++changed_answers;
      EXPECT_EQ(error->find("code")->as_string(), "IO_ERROR") << where;
      const json::Value* details = error->find("details");
      ASSERT_NE(details, nullptr) << where << ": " << run.out;
      EXPECT_NE(details->find("path")->as_string().find(c.name), std::string::npos) << run.out;
    }
  }
  // How often the cut fell inside a read depends on the machine.
  RecordProperty("changed_answers", changed_answers);
}

}  // namespace
}  // namespace kelbrin::e2e
