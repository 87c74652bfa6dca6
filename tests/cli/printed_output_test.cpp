// Long answers printed as they are made: what a run hands on piece by
// piece, then what it still holds, is the text the same run prints whole;
// a refusal that comes before the first piece prints only the failure.
#include <gtest/gtest.h>

#include <filesystem>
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

}  // namespace
}  // namespace kelbrin::cli
