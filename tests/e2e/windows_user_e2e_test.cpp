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

// Writes <folder>/recipe.json, `folder` (UTF-8) relative to the scratch
// folder: the recipe "banner-recipe" whose one method is anchored in
// <folder>/A/game.exe, a copy of build A of the fixture program.
::testing::AssertionResult write_banner_recipe(const Scratch& scratch, const std::string& folder) {
  const fs::path at = scratch.dir() / fs::path(std::u8string(folder.begin(), folder.end()));
  fs::create_directories(at / "A");
  fs::copy_file(program_a, at / "A" / "game.exe", fs::copy_options::overwrite_existing);
  const std::string in = folder + sep();
  RunResult anchored = scratch.run({"analyze", "anchor", "--exe", in + "A" + sep() + "game.exe", "--build",
                                    "demo@1", "--product", "demo", "--rva", "0x1025", "--instructions", "2",
                                    "--out", in + "anchor.json", "--json"});
  if (anchored.status != 0) return ::testing::AssertionFailure() << anchored.out << anchored.err;
  json::Value method = parsed_text(slurp(at / "anchor.json"));
  method.as_object().set("id", json::Value("banner"));
  method.find("source")->as_object().set("value", json::Value("0x3020"));
  scratch.write(fs::path(std::u8string(folder.begin(), folder.end())) / "recipe.json",
                json::to_pretty_string(json::make_object({{"schema", json::Value("kelbrin.recipe.v2")},
                                                          {"id", json::Value("banner-recipe")},
                                                          {"methods", json::Value(json::Array{method})}})));
  return ::testing::AssertionSuccess();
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

    ASSERT_TRUE(write_banner_recipe(scratch, name));
    fs::create_directories(folder / "B");
    fs::copy_file(program_b, folder / "B" / "game.exe");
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
  const std::string windows_home = program_path(scratch.dir() / "home");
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

// A first use by a user whose folders are named in four scripts, with no
// --home and no KELBRIN_HOME: the home is the default one in the user folder
// (USERPROFILE), `home set` saves its configuration in the application-data
// folder (APPDATA) and later commands use the saved home, and a home given in
// KELBRIN_HOME is taken as written. In each, a recipe is saved, finalized and
// listed.
TEST(WindowsProgram, HomesFromTheUserFolderAndEnvironmentKeepEveryScript) {
  Scratch scratch(four_scripts_name);
  const fs::path user = scratch.dir() / "user";
  const fs::path appdata = user / "AppData" / "Roaming";
  fs::create_directories(appdata);
  auto run = [&](std::vector<std::string> args, const std::map<std::string, std::string>& env = {}) {
    args.push_back("--json");
    std::map<std::string, std::string> variables = {{"USERPROFILE", program_path(user)},
                                                    {"APPDATA", program_path(appdata)}};
    for (const auto& [name, value] : env) variables[name] = value;
    return scratch.run(args, "", variables);
  };
  ASSERT_TRUE(write_banner_recipe(scratch, "docs"));
  const fs::path config = appdata / "kelbrin" / "home.json";

  // The home the commands must use, as the host names it, and what they
  // must say it came from.
  auto uses_home = [&](const fs::path& home, std::string_view source,
                       const std::map<std::string, std::string>& env = {}) {
    SCOPED_TRACE(std::string(source));
    RunResult shown = run({"home", "show"}, env);
    ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
    EXPECT_EQ(text_at(parsed(shown), {"source"}), source) << shown.out;
    EXPECT_EQ(text_at(parsed(shown), {"home"}), program_path(home)) << shown.out;
    EXPECT_EQ(text_at(parsed(shown), {"configFile"}), program_path(config)) << shown.out;

    RunResult saved = run({"recipes", "save", "--input", "docs" + sep() + "recipe.json", "--exe",
                           "docs" + sep() + "A" + sep() + "game.exe", "--build", "demo@1", "--product", "demo"},
                          env);
    ASSERT_EQ(saved.status, 0) << saved.out << saved.err;
    EXPECT_EQ(text_at(parsed(saved), {"binaryVerification", "state"}), "finalized") << saved.out;
    EXPECT_TRUE(fs::is_directory(home / "v2" / "revisions")) << home;

    RunResult listed = run({"recipes", "list"}, env);
    ASSERT_EQ(listed.status, 0) << listed.out << listed.err;
    const json::Value list = parsed(listed);
    const json::Value* recipes = list.find("recipes");
    ASSERT_TRUE(recipes != nullptr && recipes->is_array()) << listed.out;
    ASSERT_EQ(recipes->as_array().size(), 1u) << listed.out;
    EXPECT_EQ(text_at(recipes->as_array()[0], {"id"}), "banner-recipe") << listed.out;
  };

  uses_home(user / ".kelbrin", "default");
  EXPECT_FALSE(fs::exists(config)) << "only home set writes the configuration";

  const std::string library = "Bibliothek Zähler Счётчик 計數器 🎮 game";
  const fs::path saved_home = scratch.dir() / fs::path(std::u8string(library.begin(), library.end()));
  RunResult set = run({"home", "set", library});
  ASSERT_EQ(set.status, 0) << set.out << set.err;
  EXPECT_EQ(text_at(parsed(set), {"configFile"}), program_path(config)) << set.out;
  EXPECT_EQ(text_at(parsed_text(slurp(config)), {"home"}), program_path(saved_home));
  uses_home(saved_home, "saved");

  const std::string given = "Umgebung Jürgen Сергей 李明 🎮 home";
  const fs::path given_home = scratch.dir() / fs::path(std::u8string(given.begin(), given.end()));
  uses_home(given_home, "environment", {{"KELBRIN_HOME", program_path(given_home)}});

  // No other spelling of a folder appeared beside the ones named.
  EXPECT_EQ(entries(user), (std::set<std::string>{".kelbrin", "AppData"}));
  EXPECT_EQ(entries(appdata / "kelbrin"), (std::set<std::string>{"home.json"}));
  EXPECT_EQ(entries(scratch.dir()), (std::set<std::string>{"home", ".io", "docs", "user", library, given}));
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

// Paths as a Windows user types them in cmd.exe: folders deeper than the
// old path limit, names Windows keeps for devices, a quote that a final
// backslash escaped, destinations that are taken, and a path cut at its
// spaces.

fs::path utf8(const std::string& text) { return fs::path(std::u8string(text.begin(), text.end())); }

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
  if (!windows_program()) return;
  // A long-path prefix written with "/" after it names the same folders.
  std::string prefixed = "\\\\?\\" + absolute + "/lang/antwort-4.json";
  for (std::size_t i = 4; i < prefixed.size(); ++i)
    if (prefixed[i] == '\\') prefixed[i] = '/';
  RunResult run = scratch.run({"doctor", "--out", prefixed, "--json"});
  EXPECT_EQ(run.status, 0) << run.out << run.err;
  EXPECT_TRUE(fs::is_regular_file(host / "lang" / "antwort-4.json")) << prefixed;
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

// What Windows reads as a device, a name it would change, a quote cmd.exe
// kept: as an input, a home or a destination, each is refused before the
// command runs, naming the path, where it was given and what to do.
TEST(WindowsProgram, InputsAndHomesNoFileCanBeNamedAreRefused) {
  if (!windows_program()) GTEST_SKIP() << "only Windows keeps names for devices and drops final dots";
  Scratch scratch;
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string given;      // details.option, or details.variable
    std::string detail;     // a member of details
    std::string value;      // its value
  };
  const Case cases[] = {
      {{"validate", "--input", "CON"}, {}, "input", "reservedName", "CON"},
      {{"validate", "--input", "nul"}, {}, "input", "reservedName", "nul"},
      {{"validate", "--input", "con.json"}, {}, "input", "reservedName", "con.json"},
      {{"validate", "--input", "CONIN$"}, {}, "input", "reservedName", "CONIN$"},
      {{"query", "--profile", profile, "--replay", "CON"}, {}, "replay", "reservedName", "CON"},
      {{"explain", "--input", "AUX", "--field", "health"}, {}, "input", "reservedName", "AUX"},
      {{"recipes", "import", "CON"}, {}, "(absent)", "reservedName", "CON"},
      {{"home", "show"}, {{"KELBRIN_HOME", "NUL"}}, "KELBRIN_HOME", "reservedName", "NUL"},
      {{"home", "show", "--home", "LPT1"}, {}, "home", "reservedName", "LPT1"},
      {{"home", "show", "--home", "C:\\Daten\\aux.home"}, {}, "home", "reservedName", "aux.home"},
      {{"home", "set", "--path", "CON"}, {}, "path", "reservedName", "CON"},
      {{"home", "migrate", "--to", "C:\\Daten\\NUL"}, {}, "to", "reservedName", "NUL"},
      {{"home", "show"}, {{"KELBRIN_HOME", "\"C:\\Heim Ω\""}}, "KELBRIN_HOME", "path", "\"C:\\Heim Ω\""},
      {{"doctor", "--out", "Berichte\\antwort."}, {}, "out", "component", "antwort."},
      {{"doctor", "--out", "Berichte\\antwort "}, {}, "out", "component", "antwort "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args.back());
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    RunResult run = scratch.run(args, "", c.env);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const json::Value answer = parsed(run);
    EXPECT_EQ(code_of(answer), "PATH_INVALID") << run.out;
    EXPECT_EQ(text_at(answer, {"error", "details", c.env.empty() ? "option" : "variable"}), c.given) << run.out;
    EXPECT_EQ(text_at(answer, {"error", "details", c.detail}), c.value) << run.out;
    EXPECT_NE(text_at(answer, {"error", "details", "nextAction"}), "(absent)") << run.out;
  }
  // cmd.exe keeps the quotes of `set NAME="value"`: the answer says so.
  const json::Value quoted = parsed(scratch.run({"home", "show", "--json"}, "", {{"KELBRIN_HOME", "\"C:\\Heim Ω\""}}));
  EXPECT_NE(text_at(quoted, {"error", "message"}).find("cmd.exe keeps the quotes"), std::string::npos);
  EXPECT_NE(text_at(quoted, {"error", "details", "nextAction"}).find("set \"KELBRIN_HOME="), std::string::npos);
  // A home whose final backslash escaped its quote, typed in cmd.exe.
  for (const std::string line : {"home show --json --home \"Heim Ω\\\"", "home set --json --path \"Heim Ω\\\""}) {
    const json::Value escaped = parsed(run_typed(scratch, line));
    EXPECT_EQ(code_of(escaped), "PATH_INVALID") << line;
    EXPECT_EQ(text_at(escaped, {"error", "details", "path"}), "Heim Ω\"") << line;
    EXPECT_NE(text_at(escaped, {"error", "details", "nextAction"}).find("backslash"), std::string::npos) << line;
  }
  EXPECT_EQ(entries(scratch.dir()), fresh_scratch) << "nothing is made before the refusal";
}

// Every form in which Windows reads a path as a device, a stream or another
// name, and every missing drive or share, given as an input, a destination,
// a home, a skill home or a module file: refused before the command runs,
// by name, with what to do.
TEST(WindowsProgram, EveryPathIsAnsweredByName) {
  if (!windows_program()) GTEST_SKIP() << "devices, streams and drives are Windows names";
  Scratch scratch;
  fs::copy_file(fixture, scratch.dir() / "fx.json");
  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::string code;
    std::string detail;  // a member of details
    std::string value;   // its value
    std::string says;    // in the message
  };
  const std::string device = "reserves for a device";
  const Case cases[] = {
      {{"validate", "--input", "NUL:"}, {}, "PATH_INVALID", "reservedName", "NUL:", device},
      {{"validate", "--input", "CON:"}, {}, "PATH_INVALID", "reservedName", "CON:", device},
      {{"validate", "--input", "COM1:"}, {}, "PATH_INVALID", "reservedName", "COM1:", device},
      {{"validate", "--input", "aux:"}, {}, "PATH_INVALID", "reservedName", "aux:", device},
      {{"validate", "--input", "\\\\.\\NUL"}, {}, "PATH_INVALID", "reservedName", "NUL", device},
      {{"validate", "--input", "\\\\?\\NUL"}, {}, "PATH_INVALID", "reservedName", "NUL", device},
      {{"validate", "--input", "\\\\.\\pipe\\kelbrin"}, {}, "PATH_INVALID", "component", "\\\\.\\pipe",
       "names a device of the system"},
      {{"analyze", "verify", "--method", "CON"}, {}, "PATH_INVALID", "option", "method", device},
      {{"analyze", "verify", "--method", "NUL"}, {}, "PATH_INVALID", "reservedName", "NUL", device},
      {{"doctor", "--out", "NUL:"}, {}, "PATH_INVALID", "reservedName", "NUL:", device},
      {{"doctor", "--out", "\\\\.\\NUL"}, {}, "PATH_INVALID", "reservedName", "NUL", device},
      {{"query", "--profile", profile, "--fixture", fixture, "--record", "\\\\?\\NUL"},
       {}, "PATH_INVALID", "option", "record", device},
      {{"skill", "install", "--skill-home", "CON:"}, {}, "PATH_INVALID", "option", "skill-home", device},
      {{"skill", "install", "--skill-home", "\\\\.\\NUL"}, {}, "PATH_INVALID", "reservedName", "NUL", device},
      {{"home", "show", "--home", "aux:"}, {}, "PATH_INVALID", "reservedName", "aux:", device},
      {{"home", "show"}, {{"KELBRIN_HOME", "\\\\.\\NUL"}}, "PATH_INVALID", "variable", "KELBRIN_HOME", device},
      {{"home", "set", "--path", "COM1:"}, {}, "PATH_INVALID", "reservedName", "COM1:", device},
      {{"recipes", "save", "--module-file", "client.dll=NUL:"}, {}, "PATH_INVALID", "path", "NUL:", device},
      {{"recipes", "save", "--module-file", "client.dll=\\\\?\\NUL"}, {}, "PATH_INVALID", "option", "module-file",
       device},
      // A stream, a final dot or space on an input, a leading space.
      {{"doctor", "--out", "antwort.json:versteckt"}, {}, "PATH_INVALID", "component", "antwort.json:versteckt",
       "hidden stream"},
      {{"query", "--profile", profile, "--fixture", fixture, "--record", "aufnahme:s"},
       {}, "PATH_INVALID", "component", "aufnahme:s", "hidden stream"},
      {{"validate", "--input", "fx.json."}, {}, "PATH_INVALID", "component", "fx.json.", "ends in a dot or a space"},
      {{"validate", "--input", "fx.json "}, {}, "PATH_INVALID", "component", "fx.json ", "ends in a dot or a space"},
      {{"home", "show", "--home", " C:\\Heim"}, {}, "PATH_INVALID", "component", " C:", "begins with a space"},
      {{"home", "set", "--path", " C:\\Heim"}, {}, "PATH_INVALID", "component", " C:", "begins with a space"},
      // A drive or share that does not exist, for inputs too.
      {{"validate", "--input", "Q:\\x.json"}, {}, "PATH_INVALID", "root", "Q:", "Q: does not exist here"},
      {{"analyze", "inspect", "--exe", "Q:\\Spiel\\game.exe"}, {}, "PATH_INVALID", "root", "Q:",
       "Q: does not exist here"},
      {{"validate", "--input", "\\\\nosuchserver\\share\\x.json"}, {}, "PATH_INVALID", "root",
       "\\\\nosuchserver\\share", "does not exist here"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    RunResult run = scratch.run(args, "", c.env);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const json::Value answer = parsed(run);
    EXPECT_EQ(code_of(answer), c.code) << run.out;
    EXPECT_EQ(text_at(answer, {"error", "details", c.detail}), c.value) << run.out;
    EXPECT_NE(text_at(answer, {"error", "message"}).find(c.says), std::string::npos) << run.out;
    EXPECT_NE(text_at(answer, {"error", "details", "path"}), "(absent)") << run.out;
    EXPECT_NE(text_at(answer, {"error", "details", "nextAction"}), "(absent)") << run.out;
  }
  EXPECT_EQ(entries(scratch.dir()), (std::set<std::string>{"home", ".io", "fx.json"}))
      << "nothing is made before the refusal";
}

// "C:Heim" is the folder Heim under drive C:'s current folder, as for
// `--out C:x.json`: never a folder named with a colon here.
TEST(WindowsProgram, ADriveRelativeHomeIsOnItsDrive) {
  if (!windows_program()) GTEST_SKIP() << "only Windows paths have drive-relative forms";
  Scratch scratch;
  for (const auto& [args, env] : std::vector<std::pair<std::vector<std::string>, std::map<std::string, std::string>>>{
           {{"home", "show", "--json"}, {{"KELBRIN_HOME", "C:Heim DR"}}},
           {{"home", "show", "--home", "C:Heim DR", "--json"}, {}}}) {
    RunResult shown = scratch.run(args, "", env);
    ASSERT_EQ(shown.status, 0) << shown.out << shown.err;
    const std::string home = text_at(parsed(shown), {"home"});
    EXPECT_TRUE(home.starts_with("C:\\") && home.ends_with("\\Heim DR")) << home;
    EXPECT_EQ(home.find(':', 2), std::string::npos) << home;
  }
  // A drive no volume has is named, not an unresolved component.
  const json::Value missing = parsed(scratch.run({"doctor", "--out", "Q:\\Berichte\\x.json", "--json"}));
  EXPECT_EQ(code_of(missing), "PATH_INVALID");
  EXPECT_EQ(text_at(missing, {"error", "details", "root"}), "Q:");
  EXPECT_NE(text_at(missing, {"error", "message"}).find("Q: does not exist here"), std::string::npos);
  // So is a share that cannot be reached, for a home and a destination.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"recipes", "list", "--home", "\\\\nosuchserver\\share\\heim"},
                                               std::vector<std::string>{"doctor", "--out", "\\\\nosuchserver\\share\\x.json"}}) {
    std::vector<std::string> with_json = args;
    with_json.push_back("--json");
    const json::Value unreachable = parsed(scratch.run(with_json));
    EXPECT_NE(text_at(unreachable, {"error", "message"}).find("\\\\nosuchserver"), std::string::npos)
        << json::to_compact_string(unreachable);
    EXPECT_NE(text_at(unreachable, {"error", "message"}).find("does not exist here"), std::string::npos)
        << json::to_compact_string(unreachable);
  }
}

// A folder given where a file is read, a file where a folder is made, and
// an output onto an input: each named, with what to do.
TEST(WindowsProgram, AFolderOrAFileWhereTheOtherBelongsIsNamed) {
  Scratch scratch;
  fs::create_directories(scratch.dir() / utf8("Ordner Ω"));
  scratch.write("datei.txt", "kein Ordner");
  fs::copy_file(fixture, scratch.dir() / "fx.json");
  struct Case {
    std::vector<std::string> args;
    std::string code, path, says;
  };
  const Case cases[] = {
      {{"validate", "--input", "Ordner Ω"}, "IO_ERROR", "Ordner Ω", "Ordner Ω is a folder, not a file"},
      {{"query", "--profile", profile, "--replay", "Ordner Ω"}, "IO_ERROR", "Ordner Ω", "Ordner Ω is a folder, not a file"},
      {{"skill", "install", "--skill-home", "datei.txt"}, "IO_ERROR", "(suffix)datei.txt", "is a file, not a folder"},
      {{"analyze", "inspect", "--exe", "Ordner Ω"}, "IO_ERROR", "Ordner Ω", "Ordner Ω is a folder, not a file"},
      {{"analyze", "anchor", "--exe", "Ordner Ω", "--build", "demo@1", "--product", "demo", "--rva", "0x1025"},
       "IO_ERROR", "Ordner Ω", "Ordner Ω is a folder, not a file"},
      {{"profiles", "lint", "--profile", "Ordner Ω"}, "IO_ERROR", "Ordner Ω", "Ordner Ω is a folder, not a file"},
      {{"recipes", "list", "--home", "datei.txt"}, "IO_ERROR", "datei.txt", "datei.txt is a file, not a folder"},
      {{"home", "show", "--home", "datei.txt"}, "IO_ERROR", "datei.txt", "datei.txt is a file, not a folder"},
      {{"query", "--profile", profile, "--fixture", "fx.json", "--out", "fx.json", "--overwrite"},
       "OUTPUT_SOURCE_PROTECTED", "fx.json", "--out must not replace a source input"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    std::vector<std::string> args = c.args;
    args.push_back("--json");
    RunResult run = scratch.run(args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const json::Value answer = parsed(run);
    EXPECT_EQ(code_of(answer), c.code) << run.out;
    const std::string path = text_at(answer, {"error", "details", "path"});
    if (c.path.starts_with("(suffix)")) {
      EXPECT_TRUE(path.ends_with(c.path.substr(8))) << run.out;
    } else {
      EXPECT_EQ(path, c.path) << run.out;
    }
    EXPECT_NE(text_at(answer, {"error", "message"}).find(c.says), std::string::npos) << run.out;
    EXPECT_NE(text_at(answer, {"error", "details", "nextAction"}), "(absent)") << run.out;
  }
  EXPECT_EQ(scratch.read("datei.txt"), "kein Ordner");
  EXPECT_TRUE(fs::is_empty(scratch.dir() / utf8("Ordner Ω")));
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
