// Long answers printed as they are made: what a run hands on piece by
// piece, then what it still holds, is the text the same run prints whole;
// a refusal that comes before the first piece prints only the failure.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "cli/cli_main.h"
#include "cli/read_inputs.h"
#include "json/record_text_writer.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

struct Collect final : json::TextSink {
  std::string text;
  void put(std::string_view piece) override { text += piece; }
};

TEST(PrintedOutput, AnAnswerPrintedAsItIsMadeIsTheTextPrintedWhole) {
  const fs::path dir = fs::path(KELBRIN_BINARY_DIR) / "tests/printed-output-tmp";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string exe = (fs::path(KELBRIN_SOURCE_DIR) / "tests/fixtures/pe/fixture_program.exe").string();
  const std::vector<std::string> on = {"--exe", exe, "--build", "demo@1", "--home", (dir / "home").string()};
  struct Case {
    std::vector<std::string> command;
    bool refused;
  };
  const std::vector<Case> cases = {
      {{"analyze", "index", "--json"}, false},
      {{"analyze", "index"}, false},
      {{"analyze", "inspect", "--rva", "0x1000", "--json"}, false},
      {{"analyze", "index", "--max-instructions", "0", "--json"}, true},
      {{"analyze", "inspect", "--rva", "0x1000", "--size", "0"}, true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.command;
    args.insert(args.end(), on.begin(), on.end());
    const std::string name = args[1] + (c.refused ? " refused" : "");
    const RunOutput whole = run_command_line(args);
    forget_read_inputs();
    Collect printed;
    const RunOutput streamed = run_command_line(args, printed);
    forget_read_inputs();
    EXPECT_EQ(streamed.status, whole.status) << name;
    EXPECT_EQ(printed.text + streamed.out, whole.out) << name;
    if (c.refused) {
      EXPECT_EQ(printed.text, "") << name;
      EXPECT_NE(whole.status, 0) << name;
    } else {
      EXPECT_EQ(streamed.out, "\n") << name;
      EXPECT_EQ(whole.status, 0) << name << whole.out;
    }
  }
  fs::remove_all(dir);
}

// Stops taking text after the first piece.
struct StopAfterFirst final : json::TextSink {
  std::string text;
  void put(std::string_view piece) override { text += piece; }
  bool stopped() const override { return !text.empty(); }
};

TEST(PrintedOutput, OutTakesThePiecesPrintedAndNothingWhenThePrintingStops) {
  const fs::path dir = fs::path(KELBRIN_BINARY_DIR) / "tests/printed-out-tmp";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string exe = (fs::path(KELBRIN_SOURCE_DIR) / "tests/fixtures/pe/fixture_program.exe").string();
  for (const std::string mode : {"--json", "--text"}) {
    const fs::path out = dir / ("index" + mode + ".json");
    std::vector<std::string> args = {"analyze", "index", "--exe", exe, "--build", "demo@1",
                                     "--home", (dir / "home").string(), "--out", out.string()};
    if (mode == "--json") args.push_back(mode);
    Collect printed;
    const RunOutput run = run_command_line(args, printed);
    forget_read_inputs();
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::ifstream file(out, std::ios::binary);
    const std::string written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(written, printed.text + run.out) << mode << ": the file holds the bytes printed";
    EXPECT_GT(written.size(), 1000u);

    const fs::path cut = dir / ("cut" + mode + ".json");
    args[args.size() - (mode == "--json" ? 2 : 1)] = cut.string();
    StopAfterFirst stopping;
    const RunOutput stopped = run_command_line(args, stopping);
    forget_read_inputs();
    EXPECT_NE(stopped.status, 0) << mode;
    EXPECT_FALSE(fs::exists(cut)) << mode << ": an answer printed in part leaves no file";
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kelbrin::cli
