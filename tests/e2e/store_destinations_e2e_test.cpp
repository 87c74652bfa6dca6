// Where the commands that write folders and files outside the store may
// write: never into a home's store, a bare relative name is a name in the
// current folder, a link out of the tree is refused before anything is
// made, a killed export leaves nothing half-written under its name, and
// what killed commands leave beside their destinations and in the store is
// taken by the cleanup.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>

#include "core/sha256.h"
#include "json/reader.h"
#include "platform/file_hooks.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

constexpr std::string_view destinations_exe_bytes = "MZ destinations e2e executable";

struct DestinationScratch {
  Scratch scratch;

  std::string at(std::string_view relative) const { return (scratch.dir() / relative).string(); }
  RunResult raw(Texts args, const std::map<std::string, std::string>& env = {}) const {
    args.insert(args.end(), {"--home", at("home"), "--json"});
    std::map<std::string, std::string> variables = env;
    variables["APPDATA"] = at("appdata");
    return scratch.run(args, "", variables);
  }
  json::Value run(Texts args) const {
    RunResult result = raw(std::move(args));
    EXPECT_EQ(result.status, 0) << result.out << result.err;
    auto value = json::parse_json(result.out);
    EXPECT_TRUE(value) << result.out << result.err;
    return value ? *value : json::Value();
  }
  std::string code(Texts args) const {
    RunResult result = raw(std::move(args));
    auto value = json::parse_json(result.out);
    if (!value || value->find("error") == nullptr) return "<none>";
    return value->find("error")->find("code")->as_string();
  }
  // A recipe "cap.one", a bundle "set" holding it and an encoded asset
  // (its descriptor's hash returned).
  std::string fill_home() const {
    scratch.write("in/Game.exe", std::string(destinations_exe_bytes));
    scratch.write("in/cap.json", R"({"schema":"kelbrin.capability.v1","id":"cap.one","name":"Cap"})");
    run({"recipes", "import", at("in/cap.json"), "--build", "b1", "--exe", at("in/Game.exe")});
    scratch.write("home/assets/sha256/" + sha256_hex(destinations_exe_bytes), std::string(destinations_exe_bytes));
    run({"bundles", "save", "set", "cap.one"});
    scratch.write("in/notes.txt", "retained notes");
    run({"assets", "import", "--input", at("in/notes.txt"), "--id", "notes"});
    return run({"assets", "compress", at("in/notes.txt")}).find("sha256")->as_string();
  }
};

// The temporaries a killed command may leave under `root`, found by their
// names: a hidden "-<uuid>.tmp" sibling of a published file (a decoded
// file's ".decode-<uuid>.tmp" included), "<uuid>.tmp", ".gz" or ".claim" in
// v2/staging, and a ".kelbrin-export-<uuid>" folder, counted once.
std::vector<std::string> temporaries_under(const fs::path& root) {
  static const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
  static const std::regex sibling("\\..+-" + uuid + "\\.tmp");
  static const std::regex staged(uuid + "\\.(tmp|gz|claim)");
  static const std::regex export_folder("\\.kelbrin-export-" + uuid);
  std::vector<std::string> found;
  if (!fs::exists(root)) return found;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = it->path().filename().string();
    const std::string relative = fs::relative(it->path(), root).generic_string();
    if (it->is_directory() && std::regex_match(name, export_folder)) {
      found.push_back(relative);
      it.disable_recursion_pending();
    } else if (it->is_regular_file() &&
               (std::regex_match(name, sibling) ||
                (it->path().parent_path().filename() == "staging" && std::regex_match(name, staged)))) {
      found.push_back(relative);
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

std::uint64_t files_of(const json::Value& answer, std::string_view member) {
  const json::Value* usage = answer.find(member);
  const json::Value* files = usage != nullptr ? usage->find("files") : nullptr;
  return files != nullptr && files->is_u64() ? files->as_u64() : ~std::uint64_t{0};
}

// The scratch folder is the current folder of every run.
TEST(StoreDestinationsE2e, ABareRelativeNameIsANameInTheCurrentFolder) {
  DestinationScratch s;
  const std::string descriptor = s.fill_home();
  s.run({"recipes", "export", "cap.one", "exported"});
  EXPECT_TRUE(fs::exists(s.at("exported/bundle.json")));
  s.run({"assets", "materialize", "--sha256", descriptor, "--target", "notes.out"});
  EXPECT_EQ(s.scratch.read("notes.out"), "retained notes");
}

// The home is saved as text: a name that is not UTF-8 is refused before a
// store is laid out under it.
TEST(StoreDestinationsE2e, AHomeNamedWithoutTextIsRefusedBeforeItIsLaidOut) {
  DestinationScratch s;
  RunResult run = s.scratch.run({"home", "set", "--path", "lib\xff", "--json"}, "",
                                {{"APPDATA", s.at("appdata")}});
  auto answer = json::parse_json(run.out);
  ASSERT_TRUE(answer) << run.out << run.err;
  EXPECT_EQ(code_of(*answer), "JSON_INVALID") << run.out;
  EXPECT_FALSE(fs::exists(s.scratch.dir() / "lib\xff"));
  EXPECT_FALSE(fs::exists(s.at("appdata/kelbrin")));
}

std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Every destination is named in answers as JSON text: one that is not
// UTF-8, or is empty, is refused by every command that writes one, before
// anything is made, and the refusal names it.
TEST(StoreDestinationsE2e, ADestinationWithoutTextIsRefusedBeforeAnythingIsWritten) {
  DestinationScratch s;
  const std::string descriptor = s.fill_home();
  const std::vector<std::string> before = names_in(s.scratch.dir());
  const struct {
    std::string code;
    std::string shown;  // details.path
    Texts args;
  } cases[] = {
      {"JSON_INVALID", "dest\uFFFD", {"assets", "materialize", "--sha256", descriptor, "--target", "dest\xff"}},
      {"JSON_INVALID", "dest\uFFFD", {"recipes", "export", "cap.one", "dest\xff"}},
      {"JSON_INVALID", "dest\uFFFD", {"bundles", "export", "set", "--out", "dest\xff"}},
      {"JSON_INVALID", "dest\uFFFD", {"workspace", "init", "--workspace", "dest\xff"}},
      {"JSON_INVALID", "dest\uFFFD/kelbrin", {"skill", "install", "--skill-home", "dest\xff"}},
      {"JSON_INVALID", "dest\uFFFD.json", {"templates", "show", "recipe", "--out", "dest\xff.json"}},
      {"PATH_INVALID", "", {"workspace", "init", "--workspace", ""}},
      {"PATH_INVALID", "", {"templates", "show", "recipe", "--out", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1] + " " + c.args.back());
    RunResult run = s.raw(c.args);
    EXPECT_EQ(run.status, 1) << run.out << run.err;
    const json::Value answer = parsed(run);
    EXPECT_EQ(code_of(answer), c.code) << run.out;
    const json::Value* details = answer.find("error") ? answer.find("error")->find("details") : nullptr;
    ASSERT_NE(details, nullptr) << run.out;
    EXPECT_EQ(*details->find("path"), json::Value(c.shown)) << run.out;
    EXPECT_EQ(names_in(s.scratch.dir()), before) << run.out;
  }
}

TEST(StoreDestinationsE2e, ALinkOutOfTheTreeIsRefusedBeforeAnythingIsMade) {
  DestinationScratch s;
  s.fill_home();
  fs::create_directories(s.at("in"));
  fs::create_directories(s.at("outside"));
  fs::create_directory_symlink(s.at("outside"), s.at("in/link"));
  const fs::file_time_type untouched = fs::last_write_time(s.at("outside"));
  EXPECT_EQ(s.code({"bundles", "export", "set", "--out", s.at("in/link/exp")}), "ASSET_PATH_ESCAPE");
  // Not even a temporary folder came and went there.
  EXPECT_TRUE(fs::is_empty(s.at("outside")));
  EXPECT_EQ(fs::last_write_time(s.at("outside")), untouched);
}

// Killed at each mutating call in turn, an export leaves either nothing
// under its name or the whole folder; run again, it completes.
TEST(StoreDestinationsE2e, AKilledBundleExportLeavesNoPartialFolder) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  DestinationScratch s;
  s.fill_home();
  const Texts exporting = {"bundles", "export", "set", "--out", s.at("out/set")};
  int killed_runs = 0;
  for (int stop = 1; stop < 200; ++stop) {
    SCOPED_TRACE("killed at change " + std::to_string(stop));
    fs::remove_all(s.at("out"));
    RunResult killed = s.raw(exporting, {{"KELBRIN_TEST_KILL_AT", std::to_string(stop)}});
    if (killed.status == 0) break;  // finished before the crash point
    ++killed_runs;
    ASSERT_EQ(killed.status, 137) << killed.out << killed.err;
    if (fs::exists(s.at("out/set"))) {
      EXPECT_TRUE(fs::exists(s.at("out/set/bundle.json")));
      continue;
    }
    s.run(exporting);
    EXPECT_TRUE(fs::exists(s.at("out/set/bundle.json")));
  }
  EXPECT_GT(killed_runs, 3);
}

/// Mutating calls between two crash points of the cleanup sweep, count:
/// temporaries live across many calls (created, written, flushed,
/// published, removed), so every few calls still meets each kind, while
/// the test stays within a few kills per command.
constexpr int leftover_stop_stride = 8;

// Each command that writes temporaries, killed at every few mutating calls
// on a fresh copy of one home: what it left is what the cleanup plan (and
// "assets status") counts, the plan removing nothing, and what "assets
// cleanup --execute" removes, leaving no temporary behind.
TEST(StoreDestinationsE2e, CleanupTakesWhatKilledCommandsLeft) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  DestinationScratch s;
  const std::string descriptor = s.fill_home();
  s.scratch.write("in/big.bin", std::string(300000, 'b'));
  fs::copy(s.at("home"), s.at("template"), fs::copy_options::recursive);
  const Texts commands[] = {
      {"assets", "import", "--input", s.at("in/big.bin"), "--id", "big"},
      {"assets", "compress", s.at("in/big.bin")},
      {"assets", "materialize", "--sha256", descriptor, "--target", s.at("out/notes.out")},
      {"recipes", "export", "cap.one", s.at("out/exp")},
      {"bundles", "export", "set", "--out", s.at("out/set")},
  };
  auto temporaries = [&] {
    std::vector<std::string> all = temporaries_under(s.at("home"));
    for (const std::string& out : temporaries_under(s.at("out"))) all.push_back("out/" + out);
    return all;
  };
  for (const Texts& command : commands) {
    SCOPED_TRACE(command[0] + " " + command[1]);
    int with_leftovers = 0;
    for (int stop = 1; stop < 400 && !::testing::Test::HasFailure(); stop += leftover_stop_stride) {
      SCOPED_TRACE("killed at change " + std::to_string(stop));
      fs::remove_all(s.at("home"));
      fs::remove_all(s.at("out"));
      fs::copy(s.at("template"), s.at("home"), fs::copy_options::recursive);
      RunResult killed = s.raw(command, {{"KELBRIN_TEST_KILL_AT", std::to_string(stop)}});
      if (killed.status == 0) break;  // finished before the crash point
      ASSERT_EQ(killed.status, 137) << killed.out << killed.err;
      const std::vector<std::string> left = temporaries();
      const json::Value plan = s.run({"assets", "cleanup"});
      EXPECT_EQ(files_of(plan, "staleTemporaries"), left.size());
      EXPECT_EQ(temporaries(), left) << "the plan removes nothing";
      if (!left.empty() && with_leftovers++ == 0) {
        const json::Value status = s.run({"assets", "status"});
        EXPECT_EQ(*status.find("staleTemporaries"), *plan.find("staleTemporaries"));
      }
      const json::Value cleaned = s.run({"assets", "cleanup", "--execute"});
      EXPECT_EQ(*cleaned.find("removedTemporaries"), *plan.find("staleTemporaries"));
      EXPECT_EQ(temporaries(), std::vector<std::string>{});
    }
    EXPECT_GT(with_leftovers, 0);
  }
}

// The commands that write outside the store refuse a destination inside
// a home's store folders, whichever home the command could use.
TEST(StoreDestinationsE2e, NothingIsWrittenIntoAStore) {
  DestinationScratch s;
  const std::string descriptor = s.fill_home();
  for (const std::string store_folder : {"home/v2", "home/assets"}) {
    const std::string inside = s.at(store_folder + "/out");
    const Texts refused[] = {
        {"recipes", "export", "cap.one", inside},
        {"bundles", "export", "set", "--out", inside},
        {"assets", "materialize", "--sha256", descriptor, "--target", inside},
        {"skill", "install", "--skill-home", inside},
        {"workspace", "init", "--workspace", inside},
    };
    for (const Texts& args : refused) {
      EXPECT_EQ(s.code(args), "OUTPUT_SOURCE_PROTECTED") << args[0] << " " << args[1];
      EXPECT_FALSE(fs::exists(inside)) << args[0] << " " << args[1];
    }
  }
}

}  // namespace
}  // namespace kelbrin::e2e
