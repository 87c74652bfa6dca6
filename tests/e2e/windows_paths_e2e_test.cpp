// Paths as a Windows user types them in cmd.exe: folders deeper than the
// old path limit, names Windows keeps for devices, a quote that a final
// backslash escaped, destinations that are taken, and a path cut at its
// spaces. Each case that is one on Linux too runs against the Linux program
// as well; kelbrin.exe under Wine is what they were written for.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "committed_inputs.h"
#include "json/value.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

std::string sep() { return windows_program() ? "\\" : "/"; }

fs::path utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

std::string text_at(const json::Value& value, std::initializer_list<std::string_view> keys) {
  const json::Value* at = &value;
  for (std::string_view key : keys) {
    at = at->find(key);
    if (at == nullptr || at->is_null()) return "(absent)";
  }
  return at->is_string() ? at->as_string() : "(not text)";
}

std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(reinterpret_cast<const char*>(entry.path().filename().u8string().c_str()));
  return names;
}

// The scratch folder's own entries before any command ran.
const std::set<std::string> fresh_scratch = {"home", ".io"};

// `line`, the words after the program's name, as a user types them in
// cmd.exe: cmd.exe hands them to the program as they are, and the program
// splits them by the rules of Windows command lines.
RunResult run_typed(const Scratch& scratch, const std::string& line) {
  return scratch.run({}, "", {{"KELBRIN_WINE_COMMAND_LINE", line}});
}

// Folders five deep whose path, from the scratch folder, is over 300
// characters (each name under the 255 a name may have).
std::vector<std::string> deep_folders() {
  std::vector<std::string> names;
  for (int i = 0; i < 5; ++i) names.push_back("Berichte 報告 " + std::string(44, 'x') + std::to_string(i));
  return names;
}

TEST(WindowsProgram, FilesAreWrittenIntoFoldersOfAnyLength) {
  Scratch scratch;
  std::string relative;
  fs::path host = scratch.dir();
  for (const std::string& name : deep_folders()) {
    relative += (relative.empty() ? "" : sep()) + name;
    host /= utf8(name);
  }
  const std::string absolute = program_path(host);
  ASSERT_GT(absolute.size(), 300u);
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> written;  // under `host`
  };
  const Case cases[] = {
      // The folders are made by the write; ".", "/" and a repeated
      // separator are resolved before the path reaches the system.
      {{"doctor", "--out", relative + sep() + "antwort.json"}, {"antwort.json"}},
      {{"query", "--profile", profile, "--fixture", fixture, "--record", absolute + sep() + "aufnahme.json", "--out",
        absolute + sep() + "." + sep() + sep() + "antwort-2.json"},
       {"aufnahme.json", "antwort-2.json"}},
      {{"query", "--profile", profile, "--replay", absolute + sep() + "aufnahme.json", "--out",
        relative + "/neu/antwort-3.json"},
       {"neu/antwort-3.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    RunResult run = scratch.run(args);
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    for (const std::string& file : c.written) {
      EXPECT_TRUE(fs::is_regular_file(host / utf8(file))) << file;
      EXPECT_TRUE(slurp(host / utf8(file)).starts_with("{\n")) << file;
    }
  }
  EXPECT_EQ(entries(host), (std::set<std::string>{"antwort.json", "aufnahme.json", "antwort-2.json", "neu"}));
}

TEST(WindowsProgram, DeviceNamesAreRefusedBeforeTheCommandRuns) {
  if (!windows_program()) GTEST_SKIP() << "only Windows keeps names for devices";
  Scratch scratch;
  struct Case {
    std::string option, path, reserved;
  };
  const Case cases[] = {
      {"--out", "CON", "CON"},
      {"--out", "NUL", "NUL"},
      {"--out", "nul.txt", "nul.txt"},
      {"--out", "Berichte 報告\\CON.json", "CON.json"},
      {"--out", "Berichte\\AUX.json", "AUX.json"},
      {"--out", "com1.json", "com1.json"},
      {"--out", "prn\\antwort.json", "prn"},
      {"--record", "NUL", "NUL"},
      {"--record", "Lpt9.log.json", "Lpt9.log.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.option + " " + c.path);
    RunResult run =
        scratch.run({"query", "--profile", profile, "--fixture", fixture, c.option, c.path, "--json"});
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const json::Value answer = parsed(run);
    EXPECT_EQ(code_of(answer), "PATH_INVALID") << run.out;
    EXPECT_EQ(text_at(answer, {"error", "details", "reservedName"}), c.reserved) << run.out;
    EXPECT_EQ(text_at(answer, {"error", "details", "option"}), c.option.substr(2)) << run.out;
    EXPECT_NE(text_at(answer, {"error", "message"}).find("reserves for a device"), std::string::npos) << run.out;
    EXPECT_NE(text_at(answer, {"error", "details", "nextAction"}), "(absent)");
  }
  EXPECT_EQ(entries(scratch.dir()), fresh_scratch) << "nothing is made before the refusal";
  // Names that merely begin like a device are files like any other.
  for (const char* name : {"CONSOLE.json", "nul-bericht.json", "com10.json", "AUX-Daten.json"}) {
    RunResult run = scratch.run({"doctor", "--out", name, "--json"});
    EXPECT_EQ(run.status, 0) << name << ": " << run.out;
    EXPECT_TRUE(fs::is_regular_file(scratch.dir() / name)) << name;
  }
}

TEST(WindowsProgram, AQuoteEscapedByAFinalBackslashIsNamed) {
  if (!windows_program()) GTEST_SKIP() << "a backslash escapes a quote in Windows command lines only";
  Scratch scratch;
  // `--json` became part of the path: the answer is text.
  RunResult swallowed = run_typed(scratch, "doctor --out \"Berichte 報告\\\" --json");
  EXPECT_EQ(swallowed.status, 1) << swallowed.out << swallowed.err;
  EXPECT_TRUE(swallowed.out.starts_with("PATH_INVALID: --out Berichte 報告\" --json: ")) << swallowed.out;
  EXPECT_NE(swallowed.out.find("a backslash before a closing quote escapes it"), std::string::npos)
      << swallowed.out;

  // The folder does not exist: it is not made before the refusal.
  for (const std::string& line : {std::string("doctor --json --out \"Berichte\\\""),
                                  "query --json --profile " + profile + " --fixture " + fixture +
                                      " --record \"Berichte\\\""}) {
    SCOPED_TRACE(line);
    const json::Value answer = parsed(run_typed(scratch, line));
    EXPECT_EQ(code_of(answer), "PATH_INVALID");
    EXPECT_EQ(text_at(answer, {"error", "details", "path"}), "Berichte\"");
    EXPECT_NE(text_at(answer, {"error", "details", "nextAction"}).find("backslash"), std::string::npos);
  }
  // An input path too.
  const json::Value input = parsed(run_typed(scratch, "profiles lint --json --profile \"Profile\\\""));
  EXPECT_EQ(code_of(input), "PATH_INVALID");
  EXPECT_EQ(text_at(input, {"error", "details", "option"}), "profile");
  EXPECT_EQ(entries(scratch.dir()), fresh_scratch);

  // Quoted without the final backslash, the same folder is written.
  RunResult written = run_typed(scratch, "doctor --out \"Berichte 報告\\antwort.json\" --json");
  EXPECT_EQ(written.status, 0) << written.out << written.err;
  EXPECT_TRUE(fs::is_regular_file(scratch.dir() / utf8("Berichte 報告") / "antwort.json"));
}

TEST(WindowsProgram, ATakenDestinationSaysWhatIsThereAndWhatReplacesIt) {
  Scratch scratch;
  ASSERT_EQ(scratch.run({"doctor", "--out", "antwort.json", "--json"}).status, 0);
  scratch.write("aufnahme.json", "kept");
  const std::string before = scratch.read("antwort.json");
  const fs::path folder = scratch.dir() / utf8("Ordner Ω");
  fs::create_directories(folder);
  struct Case {
    std::vector<std::string> args;
    std::string path;
    std::string says;
  };
  const Case cases[] = {
      {{"doctor", "--out", "antwort.json"}, "antwort.json", "antwort.json already exists; without --overwrite"},
      {{"query", "--profile", profile, "--fixture", fixture, "--record", "aufnahme.json"},
       "aufnahme.json",
       "aufnahme.json already exists; without --overwrite"},
      {{"doctor", "--out", "Ordner Ω", "--overwrite"}, "Ordner Ω", "Ordner Ω is a folder, not a file"},
      {{"doctor", "--out", "Ordner Ω"}, "Ordner Ω", "Ordner Ω is a folder, not a file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    RunResult run = scratch.run(args);
    EXPECT_EQ(run.status, 1) << run.out;
    const json::Value answer = parsed(run);
    EXPECT_EQ(code_of(answer), "IO_ERROR") << run.out;
    EXPECT_TRUE(text_at(answer, {"error", "message"}).starts_with(c.says)) << run.out;
    EXPECT_EQ(text_at(answer, {"error", "details", "path"}), c.path) << run.out;
    EXPECT_NE(text_at(answer, {"error", "details", "nextAction"}), "(absent)") << run.out;
  }
  EXPECT_EQ(scratch.read("antwort.json"), before);
  EXPECT_EQ(scratch.read("aufnahme.json"), "kept");
  EXPECT_TRUE(fs::is_empty(folder));
  EXPECT_EQ(entries(scratch.dir()), (std::set<std::string>{"home", ".io", "antwort.json", "aufnahme.json", "Ordner Ω"}));
}

// An unquoted path with a space is two words: the command refuses the word
// it would not read, and writes nothing.
TEST(WindowsProgram, WordsACommandDoesNotReadAreRefused) {
  Scratch scratch;
  const std::vector<std::vector<std::string>> cases = {
      {"doctor", "--out", "mein", "bericht.json"},
      {"validate", "--input", fixture, "--out", "mein", "bericht.json"},
      {"analyze", "anchor", "--exe", program_a, "--build", "demo@1", "--product", "demo", "--rva", "0x1025",
       "--out", "mein", "bericht.json"},
      {"profiles", "list", "--out", "mein", "bericht.json"},
  };
  for (const std::vector<std::string>& c : cases) {
    SCOPED_TRACE(c[0] + " " + c[1]);
    std::vector<std::string> args = c;
    args.push_back("--json");
    const json::Value answer = parsed(scratch.run(args));
    EXPECT_EQ(code_of(answer), "ARGUMENT_INVALID");
    EXPECT_NE(text_at(answer, {"error", "message"}).find("unexpected 'bericht.json'"), std::string::npos);
    EXPECT_NE(text_at(answer, {"error", "details", "nextAction"}).find("quote"), std::string::npos);
  }
  EXPECT_EQ(entries(scratch.dir()), fresh_scratch);
  // A command that reads one word still takes it.
  RunResult shown = scratch.run({"templates", "show", "runtime-profile", "--json"});
  EXPECT_EQ(shown.status, 0) << shown.out;
}

}  // namespace
}  // namespace kelbrin::e2e
