// Where `--out` and `--record` may write: never over a file the command
// reads (however it was named), never by replacing a device, FIFO or the
// link itself, and with any legal file name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "committed_inputs.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

bool has(const RunResult& run, std::string_view text) {
  return run.out.find(text) != std::string::npos;
}

// Every file a command reads is protected, whichever option, item,
// workspace folder or link named it, from `--out` and `--record` alike.
TEST(OutputTargets, NeverReplaceWhatTheCommandReads) {
  Scratch scratch;
  const std::string profile = scratch.run({"templates", "show", "runtime-profile"}).out;
  std::string fixture;
  {
    std::ifstream in(example_dir + "/player-fixture.json", std::ios::binary);
    fixture.assign(std::istreambuf_iterator<char>(in), {});
  }
  scratch.write("p.json", profile);
  scratch.write("ws/profiles/player.json", profile);
  scratch.write("f.json", fixture);
  fs::create_symlink("p.json", scratch.dir() / "link.json");
  ASSERT_EQ(scratch.run({"target", "--fixture", "f.json", "--record", "rec.json"}).status, 0);
  const std::string recording = scratch.read("rec.json");

  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"profiles", "compile", "p.json", "--out", "p.json"}, "p.json"},
      {{"profiles", "compile", "link.json", "--out", "./p.json"}, "p.json"},
      {{"profiles", "compile", "p.json", "--out", "link.json"}, "p.json"},
      {{"profiles", "lint", "--profile", "player", "--workspace", "ws", "--out",
        "ws/profiles/player.json"},
       "ws/profiles/player.json"},
      {{"query", "--profile", "p.json", "--fixture", "f.json", "--record", "f.json"}, "f.json"},
      {{"query", "--profile", "link.json", "--fixture", "f.json", "--record", "p.json"}, "p.json"},
      {{"target", "--replay", "rec.json", "--record", "./rec.json"}, "rec.json"},
  };
  for (const auto& [args, protected_file] : cases) {
    SCOPED_TRACE(args[0] + " " + args[1] + " ... " + protected_file);
    std::vector<std::string> full = args;
    full.insert(full.end(), {"--overwrite", "--json"});
    const std::string before = scratch.read(protected_file);
    RunResult run = scratch.run(full);
    EXPECT_EQ(run.status, 1) << run.out;
    EXPECT_TRUE(has(run, "OUTPUT_SOURCE_PROTECTED")) << run.out;
    EXPECT_EQ(scratch.read(protected_file), before);
  }
  EXPECT_TRUE(fs::is_symlink(scratch.dir() / "link.json"));
  EXPECT_EQ(scratch.read("rec.json"), recording);
}

// With --overwrite, a device or FIFO is written in place and its errors
// reported, naming the path; a link replaces the file it names and stays a
// link, also when that file does not exist yet.
// Devices are reached through links in the scratch folder, so that a faulty
// build run by root replaces those links, never the system's devices.
TEST(OutputTargets, NodesAreWrittenInPlaceAndLinksFollowed) {
  Scratch scratch;
  ASSERT_EQ(::mkfifo((scratch.dir() / "fifo").c_str(), 0600), 0);
  scratch.write("real.json", "old\n");
  fs::create_symlink("real.json", scratch.dir() / "link.json");
  fs::create_symlink("named.json", scratch.dir() / "dangling.json");
  fs::create_symlink("/dev/null", scratch.dir() / "null");
  fs::create_symlink("/dev/full", scratch.dir() / "full");
  struct Case {
    std::string out;
    std::string result;  // "ok" or the error message
  };
  const Case cases[] = {
      {"null", "ok"},
      {"full", "No space left on device (os error 28)"},
      {"fifo", "No such device or address (os error 6)"},  // nobody reads it
      {"link.json", "ok"},
      {"dangling.json", "ok"},
  };
  auto expect_io_error = [](const RunResult& run, const std::string& message, const std::string& path) {
    EXPECT_EQ(run.status, 1);
    const json::Value answer = parsed(run);
    const json::Value* error = answer.find("error");
    ASSERT_NE(error, nullptr) << run.out;
    EXPECT_EQ(*error->find("code"), json::Value("IO_ERROR"));
    EXPECT_EQ(*error->find("message"), json::Value(message));
    const json::Value* details = error->find("details");
    ASSERT_NE(details, nullptr) << run.out;
    EXPECT_EQ(*details->find("path"), json::Value(path)) << run.out;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.out);
    RunResult run = scratch.run({"doctor", "--out", c.out, "--overwrite", "--json"});
    if (c.result == "ok") {
      EXPECT_EQ(run.status, 0) << run.out;
    } else {
      expect_io_error(run, c.result, c.out);
    }
  }
  for (const char* link : {"null", "full", "link.json", "dangling.json"}) {
    EXPECT_TRUE(fs::is_symlink(scratch.dir() / link)) << link;
  }
  EXPECT_TRUE(fs::is_fifo(scratch.dir() / "fifo"));
  EXPECT_TRUE(scratch.read("real.json").starts_with("{\n")) << scratch.read("real.json");
  EXPECT_TRUE(scratch.read("named.json").starts_with("{\n")) << scratch.read("named.json");
  // Without --overwrite an existing node is refused like a file.
  expect_io_error(scratch.run({"doctor", "--out", "null", "--json"}),
                  "null already exists; without --overwrite it is not replaced", "null");
}

// Without --overwrite a link that names nothing takes the name as a file
// does: refused before anything is printed, for an answer streamed as it is
// made too, so the output holds the one failure and the link stays.
TEST(OutputTargets, ADanglingLinkIsRefusedBeforeTheAnswerIsPrinted) {
  Scratch scratch;
  fs::create_symlink("named.json", scratch.dir() / "dangling.json");
  const std::vector<std::vector<std::string>> commands = {
      {"analyze", "index", "--exe", program_a, "--build", "demo@1", "--out", "dangling.json", "--json"},
      {"doctor", "--out", "dangling.json", "--json"},
  };
  for (const std::vector<std::string>& command : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    RunResult run = scratch.run(command);
    EXPECT_EQ(run.status, 1) << run.out;
    ASSERT_EQ(run.out.find('\n'), run.out.size() - 1) << "one document: " << run.out;
    const json::Value answer = parsed(run);
    const json::Value* error = answer.find("error");
    ASSERT_NE(error, nullptr) << run.out;
    EXPECT_EQ(*error->find("code"), json::Value("IO_ERROR"));
    EXPECT_EQ(*error->find("message"),
              json::Value("dangling.json already exists; without --overwrite it is not replaced"));
    EXPECT_TRUE(fs::is_symlink(scratch.dir() / "dangling.json"));
    EXPECT_FALSE(fs::exists(scratch.dir() / "named.json"));
  }
}

// The temporary sibling has a short name: a name of 255 bytes writes.
TEST(OutputTargets, LongestFileNamesWrite) {
  Scratch scratch;
  for (std::size_t length : {250u, 255u}) {
    const std::string name = std::string(length - 5, 'n') + ".json";
    RunResult run = scratch.run({"doctor", "--out", name, "--json"});
    EXPECT_EQ(run.status, 0) << length << ": " << run.out;
    EXPECT_TRUE(fs::is_regular_file(scratch.dir() / name)) << length;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(scratch.dir())) {
    EXPECT_EQ(entry.path().filename().string().find("tmp"), std::string::npos)
        << "left behind: " << entry.path();
  }
}

// A home that does not exist yet, named with ".." after a missing folder,
// protects nothing and refuses no output.
TEST(OutputTargets, HomeThatCannotBeResolvedYetProtectsNothing) {
  Scratch scratch;
  for (const char* variable : {"KELBRIN_HOME", "KELBRIN_RECIPE_HOME"}) {
    SCOPED_TRACE(variable);
    const std::string home = (scratch.dir() / "missing" / ".." / "home2").string();
    RunResult run = scratch.run({"doctor", "--out", std::string(variable) + ".json", "--json"},
                                "", {{variable, home}});
    EXPECT_EQ(run.status, 0) << run.out;
  }
  RunResult option = scratch.run({"doctor", "--home", "missing/../h", "--out", "o.json"});
  EXPECT_EQ(option.status, 0) << option.out;
}

}  // namespace
}  // namespace kelbrin::e2e
