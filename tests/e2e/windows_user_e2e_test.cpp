// The program as a Windows user meets it: names in any script, one spelling
// per path, inputs as Windows editors save them, and refusals that say what
// to do. Each case runs against the Linux program too; kelbrin.exe under
// Wine is what they were written for (KELBRIN_WINDOWS_PROGRAM).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "committed_inputs.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "live_client.h"
#include "run_kelbrin.h"
#include "skill_sources.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;

// The separator a user of the program's system types.
std::string sep() { return windows_program() ? "\\" : "/"; }

std::string text_at(const json::Value& value, std::initializer_list<std::string_view> keys) {
  const json::Value* at = &value;
  for (std::string_view key : keys) {
    at = at->find(key);
    if (at == nullptr || at->is_null()) return "(absent)";
  }
  return at->is_string() ? at->as_string() : "(not text)";
}

// The entries of a folder as the Linux side sees them (UTF-8 names).
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder))
    names.insert(reinterpret_cast<const char*>(entry.path().filename().u8string().c_str()));
  return names;
}

TEST(WindowsProgram, NamesInAnyScriptNameTheFilesTheySay) {
  // Latin with diacritics, Cyrillic, CJK and an emoji (a UTF-16 surrogate pair).
  const std::vector<std::string> names = {"Zähler-ü", "Счётчик", "計数器", "spiel-🎮"};
  Scratch scratch;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const fs::path folder = scratch.dir() / fs::path(std::u8string(name.begin(), name.end()));
    fs::create_directories(folder);
    fs::copy_file(profile, folder / "spieler.json");
    fs::copy_file(fixture, folder / "fx.json");
    fs::copy_file(program_a, folder / "game.exe");
    const std::string in = name + sep();

    RunResult lint = scratch.run({"profiles", "lint", "--profile", in + "spieler.json", "--json"});
    EXPECT_EQ(lint.status, 0) << lint.out << lint.err;
    RunResult query = scratch.run({"query", "--profile", in + "spieler.json", "--fixture", in + "fx.json",
                                   "--record", in + "aufnahme-ü.json", "--out", in + "antwort-ä.json",
                                   "--json"});
    EXPECT_EQ(query.status, 0) << query.out << query.err;
    RunResult replay = scratch.run({"query", "--profile", in + "spieler.json", "--replay",
                                    in + "aufnahme-ü.json", "--json"});
    EXPECT_EQ(replay.status, 0) << replay.out << replay.err;
    RunResult imported = scratch.run({"builds", "import", "--exe", in + "game.exe", "--build",
                                      "demo@1", "--product", "demo", "--home", "home", "--json"});
    EXPECT_EQ(imported.status, 0) << imported.out << imported.err;

    EXPECT_EQ(entries(folder), (std::set<std::string>{"spieler.json", "fx.json", "game.exe",
                                                      "aufnahme-ü.json", "antwort-ä.json"}));
  }
  std::set<std::string> expected(names.begin(), names.end());
  expected.insert({"home", ".io"});
  EXPECT_EQ(entries(scratch.dir()), expected) << "no other spelling of a name may appear";
}

// Paths the program makes itself from what the system or its store tells
// it, in a folder of each script: the client's executable as the process
// reports it, the home's stored executable that a save finalizes on, and a
// migration's target executable.
TEST(WindowsProgram, PathsTheProgramBuildsKeepEveryScript) {
  Scratch scratch;
  for (std::string_view script : script_names) {
    const std::string name(script);
    SCOPED_TRACE(name);
    const fs::path folder = scratch.dir() / fs::path(std::u8string(name.begin(), name.end()));
    const std::string in = name + sep();
    const std::vector<std::string> home = {"--home", in + "home", "--json"};
    auto with_home = [&](std::vector<std::string> args) {
      args.insert(args.end(), home.begin(), home.end());
      return scratch.run(args);
    };

    LiveClient client;
    if (std::string why = client.start(ClientKind::wine, folder / "client"); why.empty()) {
      RunResult target = with_home({"target", "--pid", std::to_string(client.target_pid())});
      EXPECT_EQ(target.status, 0) << target.out << target.err;
      EXPECT_EQ(host_path(text_at(parsed(target), {"identity", "executablePath"})), folder / "client" / "Wow.exe");
      RunResult read = with_home({"memory", "read", "--pid", std::to_string(client.target_pid()), "--address",
                                  json::hex_address(client.address("scalars") + 8), "--type", "u32"});
      EXPECT_EQ(read.status, 0) << read.out << read.err;
      EXPECT_TRUE(client.stop());
    }  // else no Wine here: the stored paths below are still checked

    fs::create_directories(folder / "A");
    fs::create_directories(folder / "B");
    fs::copy_file(program_a, folder / "A" / "game.exe");
    fs::copy_file(program_b, folder / "B" / "game.exe");
    RunResult anchored = scratch.run({"analyze", "anchor", "--exe", in + "A" + sep() + "game.exe", "--build",
                                      "demo@1", "--product", "demo", "--rva", "0x1025", "--instructions", "2",
                                      "--out", in + "anchor.json", "--json"});
    ASSERT_EQ(anchored.status, 0) << anchored.out << anchored.err;
    json::Value method = parsed_text(slurp(folder / "anchor.json"));
    method.as_object().set("id", json::Value("banner"));
    method.find("source")->as_object().set("value", json::Value("0x3020"));
    scratch.write(fs::path(std::u8string(name.begin(), name.end())) / "recipe.json",
                  json::to_pretty_string(json::make_object({{"schema", json::Value("kelbrin.recipe.v2")},
                                                            {"id", json::Value("banner-recipe")},
                                                            {"methods", json::Value(json::Array{method})}})));
    RunResult saved = with_home({"recipes", "save", "--input", in + "recipe.json", "--exe",
                                 in + "A" + sep() + "game.exe", "--build", "demo@1", "--product", "demo"});
    ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
    EXPECT_EQ(text_at(parsed(saved), {"binaryVerification", "state"}), "finalized") << saved.out;
    RunResult finalized = with_home({"recipes", "finalize", "banner-recipe"});
    EXPECT_EQ(finalized.status, 0) << finalized.out << finalized.err;

    RunResult migrated = with_home({"recipes", "migrate", "banner-recipe", "--target-exe",
                                    in + "B" + sep() + "game.exe", "--target-build", "demo@2", "--product", "demo"});
    EXPECT_EQ(code_of(parsed(migrated)), "none") << migrated.out << migrated.err;
  }
}

TEST(WindowsProgram, AHomeHasOneSpellingHoweverItIsWritten) {
  Scratch scratch;
  const std::string linux_home = (scratch.dir() / "home").string();
  const std::string expected = windows_program() ? "Z:" + std::string(linux_home) : linux_home;
  std::string windows_home = expected;
  if (windows_program()) {
    for (char& c : windows_home) c = c == '/' ? '\\' : c;
  }
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  };
  std::vector<Case> cases = {
      {{"--home", linux_home}, {}},
      {{}, {{"KELBRIN_HOME", linux_home}}},
  };
  if (windows_program()) {
    cases.push_back({{"--home", "z:" + linux_home}, {}});
    cases.push_back({{"--home", windows_home}, {}});
    cases.push_back({{}, {{"KELBRIN_HOME", "z:" + linux_home}}});
  }
  for (const Case& c : cases) {
    std::vector<std::string> args = {"home", "show", "--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult shown = scratch.run(args, "", c.env);
    ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
    EXPECT_EQ(text_at(parsed(shown), {"home"}), windows_home) << shown.out;
  }
}

TEST(WindowsProgram, JsonInputsAsWindowsEditorsSaveThem) {
  Scratch scratch;
  const std::string text = slurp(profile);
  scratch.write("bom.json", "\xEF\xBB\xBF" + text);
  RunResult bom = scratch.run({"profiles", "lint", "--profile", "bom.json", "--json"});
  EXPECT_EQ(bom.status, 0) << bom.out << bom.err;
  RunResult bom_query = scratch.run({"query", "--profile", "bom.json", "--fixture", fixture, "--out",
                                     "answer.json", "--json"});
  EXPECT_EQ(bom_query.status, 0) << bom_query.out << bom_query.err;
  EXPECT_FALSE(scratch.read("answer.json").starts_with("\xEF\xBB\xBF")) << "never written with a BOM";
  EXPECT_EQ(scratch.read("answer.json").find('\r'), std::string::npos) << "documents keep LF";

  // UTF-16 with a byte-order mark each way, and without one (the NUL bytes show it).
  auto utf16 = [&](bool little, bool mark) {
    std::string out = mark ? (little ? "\xFF\xFE" : "\xFE\xFF") : "";
    for (char c : text) {
      out += little ? std::string{c, '\0'} : std::string{'\0', c};
    }
    return out;
  };
  struct Case {
    const char* file;
    std::string bytes;
    const char* encoding;
  };
  const Case cases[] = {
      {"le.json", utf16(true, true), "UTF-16LE"},
      {"be.json", utf16(false, true), "UTF-16BE"},
      {"le-bare.json", utf16(true, false), "UTF-16LE"},
  };
  for (const Case& c : cases) {
    scratch.write(c.file, c.bytes);
    const json::Value answer = parsed(scratch.run({"profiles", "lint", "--profile", c.file, "--json"}));
    EXPECT_EQ(code_of(answer), "JSON_INVALID") << c.file;
    const std::string message = text_at(answer, {"error", "message"});
    EXPECT_NE(message.find(c.encoding), std::string::npos) << message;
    EXPECT_NE(message.find("UTF-8"), std::string::npos) << message;
  }
}

TEST(WindowsProgram, AScriptWithoutNodeSaysHowToGiveItOne) {
  Scratch scratch;
  scratch.write("r.mjs", "export default async (ctx) => { await ctx.emit(1); };\n");
  const json::Value answer = parsed(scratch.run(
      {"memory", "exec", "--script", "r.mjs", "--fixture", fixture, "--json"}, "",
      {{"KELBRIN_NODE", (scratch.dir() / "no-node" / "node").string()}},
      {"KELBRIN_PACKAGE_ROOT"}));  // the program's own package, whose bin/ holds the script host
  ASSERT_EQ(code_of(answer), "NODE_UNAVAILABLE");
  EXPECT_NE(text_at(answer, {"error", "message"}), "(absent)");
  EXPECT_EQ(text_at(answer, {"error", "details", "needs"}), "Node.js");
  EXPECT_NE(text_at(answer, {"error", "details", "hint"}).find("KELBRIN_NODE"), std::string::npos);
}

// The program installs the skill it was built with, with no package folder
// around it to find the skill in.
TEST(WindowsProgram, TheProgramCarriesItsSkill) {
  Scratch scratch;
  const std::vector<std::string> unset = {"KELBRIN_PACKAGE_ROOT"};
  RunResult install = scratch.run({"skill", "install", "--skill-home", "skills", "--json"}, "", {}, unset);
  ASSERT_EQ(install.status, 0) << install.out << install.err;
  EXPECT_EQ(scratch.read("skills/kelbrin/SKILL.md"), slurp(skill_root / "SKILL.md"));
  EXPECT_EQ(scratch.read("skills/kelbrin/references/v2/migration.md"),
            slurp(skill_root / "references" / "v2" / "migration.md"));
  const json::Value status =
      parsed(scratch.run({"skill", "status", "--skill-home", "skills", "--json"}, "", {}, unset));
  EXPECT_EQ(text_at(status, {"status"}), "matched");
}

// The package a Windows user copies whole: the program, its scripts and the
// skill, in one folder, also zipped.
TEST(WindowsProgram, ThePackageZipHoldsProgramScriptsAndSkill) {
  if (!windows_program()) GTEST_SKIP() << "the zip is made with kelbrin.exe";
  const fs::path zip = fs::path(kelbrin_binary()).parent_path() / "package.zip";
  ASSERT_TRUE(fs::exists(zip)) << zip;
  const std::string bytes = slurp(zip);
  for (const char* entry : {"kelbrin/bin/kelbrin.exe", "kelbrin/bin/script-host.mjs",
                            "kelbrin/bin/script-loader.mjs", "kelbrin/skills/kelbrin/SKILL.md",
                            "kelbrin/skills/kelbrin/references/v2/migration.md"}) {
    EXPECT_NE(bytes.find(entry), std::string::npos) << entry;  // names stand uncompressed in a zip
  }
}

TEST(WindowsProgram, TextForAConsoleShowsEveryName) {
  // A terminal (util-linux `script` gives the program one): Wine makes it the
  // program's console, whose code page is no UTF-8 one. (No character beyond
  // the BMP: Wine's terminal console shows a surrogate pair as two U+FFFD.)
  if (std::system("script --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "needs util-linux script";
  Scratch scratch;
  const std::string command = "cd '" + scratch.dir().string() + "' && LANG=C.UTF-8 script -qec \"'" +
                              kelbrin_binary() +
                              "' query --profile Zähler-фыва-計数 --fixture " + fixture +
                              "\" /dev/null > console.txt 2>&1";
  ASSERT_EQ(std::system(command.c_str()) == -1, false);
  const std::string shown = scratch.read("console.txt");
  EXPECT_NE(shown.find("PROFILE_NOT_FOUND: Zähler-фыва-計数"), std::string::npos) << shown;
}

}  // namespace
}  // namespace kelbrin::e2e
