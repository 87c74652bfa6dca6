// How inputs are named and reported: only the exact word "-" is standard
// input, system errors read "<description> (os error N)", a FIFO nobody
// writes to does not hang, and text that is not UTF-8 never breaks the
// JSON output.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "core/text.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

const std::string example_fixture = std::string(KELBRIN_SOURCE_DIR) + "/examples/player-fixture.json";

// The answer line of an error; one that concerns a file names it.
std::string error_line(std::string_view code, std::string_view message, std::string_view path = {}) {
  const std::string details =
      path.empty() ? std::string() : "\"details\":{\"path\":\"" + std::string(path) + "\"},";
  return "{\"error\":{\"code\":\"" + std::string(code) + "\"," + details + "\"message\":\"" +
         std::string(message) + "\"},\"ok\":false}\n";
}

TEST(InputPaths, MissingFilesReportTheSystemError) {
  Scratch scratch;
  const std::vector<std::vector<std::string>> commands = {
      {"validate", "--input", "missing.json", "--json"},
      {"target", "--fixture", "missing.json", "--json"},
      {"target", "--replay", "missing.json", "--json"},
  };
  for (const auto& args : commands) {
    RunResult run = scratch.run(args);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, error_line("IO_ERROR", "No such file or directory (os error 2)", "missing.json")) << args[0];
  }
}

TEST(InputPaths, OnlyTheExactWordDashIsStandardInput) {
  Scratch scratch;
  const std::string profile = scratch.run({"templates", "show", "runtime-profile"}).out;
  scratch.write("-", profile);
  std::string fixture;
  {
    std::ifstream in(example_fixture, std::ios::binary);
    fixture.assign(std::istreambuf_iterator<char>(in), {});
  }
  struct Case {
    std::vector<std::string> args;
    std::string stdin_text;
    std::string expected;  // a piece of the output
  };
  const Case cases[] = {
      {{"validate", "--input", "./-", "--json"}, "", "\"valid\":true"},  // the file
      {{"validate", "--input", "-", "--json"}, "[1]", "SCHEMA_REQUIRED"},  // standard input
      // The fixture has no standard-input form: "-" is the file named "-",
      // which holds a profile here, never the fixture piped in.
      {{"target", "--fixture", "-", "--json"}, fixture, "ASSET_MIGRATION_REQUIRED"},
  };
  for (const Case& c : cases) {
    RunResult run = scratch.run(c.args, c.stdin_text);
    EXPECT_NE(run.out.find(c.expected), std::string::npos) << c.args[2] << ": " << run.out;
  }
}

TEST(InputPaths, FifoWithoutWriterFailsInsteadOfHanging) {
  Scratch scratch;
  ASSERT_EQ(::mkfifo((scratch.dir() / "fifo").c_str(), 0600), 0);
  RunResult run = scratch.run({"validate", "--input", "fifo", "--json"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, error_line("IO_ERROR", "no data arrived on the FIFO in time", "fifo"));
}

// Analysis inputs must be files: a device that never ends or a FIFO is
// refused before anything is read, not read up to the input bound.
TEST(InputPaths, AnalysisInputsThatAreNotFilesAreRefusedUpFront) {
  Scratch scratch;
  ASSERT_EQ(::mkfifo((scratch.dir() / "fifo").c_str(), 0600), 0);
  const std::string fifo = (scratch.dir() / "fifo").string();
  for (const std::string& special : {std::string("/dev/zero"), fifo}) {
    for (const std::string option : {"--exe", "--manifest"}) {
      RunResult run =
          scratch.run({"analyze", "index", option, special, "--build", "demo@1", "--json"});
      EXPECT_EQ(run.status, 1) << special << " " << option;
      EXPECT_EQ(run.out, "{\"error\":{\"code\":\"IO_ERROR\",\"details\":{\"path\":\"" + special +
                             "\"},\"message\":\"input must be a regular file\"},\"ok\":false}\n")
          << special << " " << option;
    }
  }
}

TEST(InputPaths, TextThatIsNotUtf8IsReplacedInTheOutput) {
  Scratch scratch;
  scratch.write("ws/profiles/p\xff.json", scratch.run({"templates", "show", "runtime-profile"}).out);
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {{"query", "--profile", "\xff", "--fixture", example_fixture, "--json"},
       error_line("PROFILE_NOT_FOUND", "\xef\xbf\xbd")},
      {{"profiles", "list", "--workspace", "ws", "--json"},
       "{\"profiles\":[\"ws/profiles/p\xef\xbf\xbd.json\"]}\n"},
      {{"validate", "--input", "a\xfe.json", "--kind", "x\xc3", "--json"},
       error_line("IO_ERROR", "No such file or directory (os error 2)", "a\xef\xbf\xbd.json")},
  };
  for (const Case& c : cases) {
    RunResult run = scratch.run(c.args);
    EXPECT_TRUE(is_valid_utf8(run.out)) << run.out;
    EXPECT_EQ(run.out, c.expected);
  }
}

// An executable or module whose name is not UTF-8 could not be named by the
// home's operation files: builds import and ensure refuse it before they
// write anything, and the home keeps answering.
TEST(InputPaths, AnImportOfAFileNamedOutsideUtf8WritesNothing) {
  Scratch scratch;
  scratch.write("p\xff.exe", "MZ not much of a program");
  scratch.write("plain.exe", "MZ not much of a program");
  const std::string home = (scratch.dir() / "home").string();
  const std::vector<std::vector<std::string>> imports = {
      {"builds", "import", "--exe", "p\xff.exe", "--build", "demo@1"},
      {"builds", "ensure", "--exe", "p\xff.exe", "--build", "demo@1"},
      {"builds", "import", "--exe", "plain.exe", "--module-file", "p\xff.exe", "--build", "demo@1"},
  };
  for (std::vector<std::string> args : imports) {
    SCOPED_TRACE(args[1] + " " + args[3] + " " + args[4]);
    args.insert(args.end(), {"--home", home, "--json"});
    RunResult run = scratch.run(args);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(is_valid_utf8(run.out)) << run.out;
    EXPECT_NE(run.out.find("\"code\":\"JSON_INVALID\""), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("nextAction"), std::string::npos) << run.out;
    const fs::path operations = scratch.dir() / "home" / "v2" / "operations";
    EXPECT_TRUE(!fs::exists(operations) || fs::is_empty(operations));
    RunResult status = scratch.run({"assets", "status", "--home", home, "--json"});
    EXPECT_EQ(status.status, 0) << status.out;
  }
}

}  // namespace
}  // namespace kelbrin::e2e
