// Failures that concern one file say which: a missing input, an unknown
// operation, a damaged store file, an executable that cannot be read, an
// input or stored file of the wrong kind, a destination in a read-only
// folder and a full disk each name the path in `details.path`.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include "committed_inputs.h"
#include "core/sha256.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

struct ErrorPathHome {
  Scratch scratch;
  std::string home = (scratch.dir() / "home").string();

  std::string at(std::string_view relative) const { return (scratch.dir() / relative).string(); }
  json::Value run(Texts args, const std::string& on = "") const {
    args.insert(args.end(), {"--home", on.empty() ? home : on, "--json"});
    return parsed(scratch.run(args));
  }
  // A recipe saved for build b1.
  void fill() const {
    scratch.write("Game.exe", "MZ error paths executable");
    scratch.write("cap.json", R"({"schema":"kelbrin.capability.v1","id":"cap.one","name":"Cap"})");
    const json::Value saved = run({"recipes", "import", "cap.json", "--build", "b1", "--exe", "Game.exe"});
    ASSERT_EQ(code_of(saved), "none") << json::to_compact_string(saved);
  }
};

const json::Value& error_member(const json::Value& answer) {
  static const json::Value none;
  const json::Value* error = answer.find("error");
  return error != nullptr ? *error : none;
}

std::string error_message_text(const json::Value& answer) {
  const json::Value* message = error_member(answer).find("message");
  return message != nullptr && message->is_string() ? message->as_string() : "(none)";
}

std::string error_detail(const json::Value& answer, std::string_view key) {
  const json::Value* details = error_member(answer).find("details");
  const json::Value* value = details != nullptr ? details->find(key) : nullptr;
  return value != nullptr && value->is_string() ? value->as_string() : "(none)";
}

// The first file under `folder` in name order.
std::string first_file_in(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.is_regular_file()) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  EXPECT_FALSE(files.empty()) << folder;
  return files.empty() ? std::string() : files.front();
}

// The first quote of the file becomes "#": the JSON text no longer parses.
void damage_first_quote(const std::string& path) {
  std::string bytes = slurp(path);
  bytes[bytes.find('"')] = '#';
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(ErrorPaths, AMissingInputOrUnknownIdNamesTheFile) {
  ErrorPathHome h;
  h.fill();
  const json::Value missing = h.run({"assets", "import", "--input", "missing.txt", "--id", "m"});
  EXPECT_EQ(code_of(missing), "IO_ERROR");
  EXPECT_EQ(error_detail(missing, "path"), "missing.txt") << json::to_compact_string(missing);

  const json::Value unknown = h.run({"resolutions", "resume", "no-such-operation"});
  EXPECT_EQ(code_of(unknown), "OPERATION_NOT_FOUND");
  EXPECT_EQ(error_detail(unknown, "id"), "no-such-operation");
  EXPECT_TRUE(error_detail(unknown, "path").starts_with(h.home + "/v2/operations/")) << json::to_compact_string(unknown);

  // An --exe that names no file: the identity is missing, and the answer
  // says which path gave none; a link that names nothing is refused as a
  // link, like a live one.
  const json::Value absent = h.run({"builds", "import", "--exe", "absent.exe", "--build", "b2"});
  EXPECT_EQ(code_of(absent), "BUILD_IDENTITY_REQUIRED");
  EXPECT_EQ(error_detail(absent, "path"), "absent.exe");
  fs::create_symlink("absent.exe", h.scratch.dir() / "dangling.exe");
  const json::Value dangling = h.run({"builds", "import", "--exe", "dangling.exe", "--build", "b2"});
  EXPECT_EQ(code_of(dangling), "ASSET_PATH_ESCAPE");
  EXPECT_EQ(error_message_text(dangling), "symlinks and reparse points are refused: " + h.at("dangling.exe"));
}

// The kinds of bad file an input path may name.
enum class BadFile { missing, unreadable, folder, fifo, dangling };

const char* bad_file_name(BadFile kind) {
  switch (kind) {
    case BadFile::missing: return "missing";
    case BadFile::unreadable: return "unreadable";
    case BadFile::folder: return "folder";
    case BadFile::fifo: return "fifo";
    case BadFile::dangling: return "dangling";
  }
  return "?";
}

// Makes `path` a bad file of that kind (nothing for a missing one).
void make_bad_file(const fs::path& path, BadFile kind) {
  switch (kind) {
    case BadFile::missing: break;
    case BadFile::unreadable:
      std::ofstream(path) << "{}";
      fs::permissions(path, fs::perms::none);
      break;
    case BadFile::folder: fs::create_directory(path); break;
    case BadFile::fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno); break;
    case BadFile::dangling: fs::create_symlink("nothing-here", path); break;
  }
}

// Whether the answer names `path`: `details.path` is the path as given or
// made absolute.
bool names_path(const json::Value& answer, const ErrorPathHome& h, const std::string& path) {
  const std::string named = error_detail(answer, "path");
  return named == path || named == h.at(path);
}

// Root reads a file whatever its mode. The unreadable rows then run the
// program without the capabilities that let it (through setpriv), or are
// skipped, saying why. Returns the program to run, "" for the usual one,
// none to skip.
std::optional<std::string> unreadable_runner(const ErrorPathHome& h) {
  const fs::path probe = h.scratch.dir() / "probe-unreadable";
  make_bad_file(probe, BadFile::unreadable);
  const bool readable = ::access(probe.c_str(), R_OK) == 0;
  // Without those capabilities the probe must be refused, and the rest work.
  const std::string drop = "/usr/bin/setpriv --bounding-set -dac_override,-dac_read_search ";
  const bool dropped = readable && fs::exists("/usr/bin/setpriv") &&
                       std::system((drop + "/bin/true").c_str()) == 0 &&
                       std::system((drop + "/bin/cat '" + probe.string() + "' >/dev/null 2>&1").c_str()) != 0;
  fs::remove(probe);
  if (!readable) return std::string();
  if (!dropped) return std::nullopt;
  const fs::path wrapper = h.scratch.dir() / "without-read-override.sh";
  std::ofstream(wrapper) << "#!/bin/sh\nexec /usr/bin/setpriv --bounding-set -dac_override,-dac_read_search '"
                         << kelbrin_binary() << "' \"$@\"\n";
  fs::permissions(wrapper, fs::perms::owner_all);
  return wrapper.string();
}

// Every input a command reads from a path the user gave, met missing,
// unreadable, as a folder, a FIFO or a link that names nothing: the refusal
// names that path.
TEST(ErrorPaths, EveryBadInputFileIsNamed) {
  ErrorPathHome h;
  h.fill();
  h.scratch.write("r.json", R"({"schema":"kelbrin.recipe.v2","id":"r"})");
  const std::optional<std::string> unreadable = unreadable_runner(h);
  if (!unreadable) {
    std::cout << "the unreadable rows are skipped: running as root, where a mode of 000 does not stop a "
                 "read, and setpriv cannot drop that right\n";
  }
  const BadFile all[] = {BadFile::missing, BadFile::unreadable, BadFile::folder, BadFile::fifo,
                         BadFile::dangling};
  // "@" stands for the bad file; `wrong_kind` is the code for a folder or a FIFO.
  const struct {
    Texts args;
    std::string wrong_kind;
  } commands[] = {
      {{"assets", "import", "--input", "@", "--id", "x"}, "ASSET_SOURCE_INVALID"},
      {{"assets", "compress", "@"}, "ASSET_SOURCE_INVALID"},
      {{"recipes", "save", "--input", "r.json", "--exe", "@", "--build", "b9"}, "ASSET_SOURCE_INVALID"},
      {{"recipes", "save", "--input", "r.json", "--exe", "Game.exe", "--build", "b9", "--file", "@"},
       "ASSET_SOURCE_INVALID"},
      {{"recipes", "save", "--input", "r.json", "--exe", "Game.exe", "--build", "b9", "--module-file", "a.dll=@"},
       "ASSET_SOURCE_INVALID"},
      {{"recipes", "import", "cap.json", "--build", "b2", "--exe", "@"}, "ASSET_SOURCE_INVALID"},
      {{"builds", "import", "--exe", "@", "--build", "b3"}, "ASSET_SOURCE_INVALID"},
      {{"builds", "import", "--exe", "Game.exe", "--build", "b3", "--file", "@"}, "ASSET_SOURCE_INVALID"},
      // A folder given to recipes import is a bundle to import.
      {{"recipes", "import", "@"}, "MANIFEST_INVALID"},
      // A script entry is refused before the session starts: a FIFO is
      // never waited on.
      {{"memory", "exec", "--script", "@", "--fixture", std::string(KELBRIN_SOURCE_DIR) + "/examples/player-fixture.json"},
       "IO_ERROR"},
  };
  int n = 0;
  for (const auto& command : commands) {
    for (BadFile kind : all) {
      if (command.args.size() == 3 && command.args[1] == "import" && kind == BadFile::folder) continue;
      if (kind == BadFile::unreadable && !unreadable) continue;
      // The program run without the read override is a wrapper, beside
      // which there is no script host to run an unreadable script with.
      if (kind == BadFile::unreadable && command.args[0] == "memory") continue;
      const std::string bad = std::string(bad_file_name(kind)) + "-" + std::to_string(n++);
      make_bad_file(h.scratch.dir() / bad, kind);
      Texts args = command.args;
      for (std::string& a : args) {
        if (const auto at = a.find('@'); at != std::string::npos) a.replace(at, 1, bad);
      }
      SCOPED_TRACE(args[0] + " " + args[1] + " " + bad);
      if (kind == BadFile::unreadable) h.scratch.set_binary(*unreadable);
      const json::Value answer = h.run(args);
      h.scratch.set_binary("");
      // A declared evidence file that is absent leaves the save waiting for
      // it, the file named in `missingFiles`.
      if (const json::Value* waiting = answer.find("missingFiles")) {
        EXPECT_EQ(json::to_compact_string(*waiting), "[\"" + bad + "\"]");
        EXPECT_TRUE(kind == BadFile::missing || kind == BadFile::dangling) << json::to_compact_string(answer);
        continue;
      }
      EXPECT_NE(code_of(answer), "none") << json::to_compact_string(answer);
      EXPECT_TRUE(names_path(answer, h, bad)) << json::to_compact_string(answer);
      if (kind == BadFile::folder || kind == BadFile::fifo) {
        EXPECT_EQ(code_of(answer), command.wrong_kind) << json::to_compact_string(answer);
      }
    }
  }
}

// Store files that are not regular files (a stored asset, an operation, a
// record made FIFOs), and an unknown operation or migration id: the answer
// names the file, or the id and where it was looked for.
TEST(ErrorPaths, BadStoreFilesAndUnknownIdsAreNamed) {
  ErrorPathHome h;
  h.fill();
  const std::string exe_asset = h.home + "/assets/sha256/" + sha256_hex("MZ error paths executable");
  h.scratch.write("home/assets/sha256/" + sha256_hex("MZ error paths executable"), "MZ error paths executable");
  ASSERT_EQ(code_of(h.run({"bundles", "save", "set", "cap.one"})), "none");
  struct Case {
    std::string name;
    std::string fifo;  // the store file made a FIFO, "" for none
    Texts args;
    std::string code;
  };
  const std::string operation = first_file_in(h.home + "/v2/operations");
  const std::string revision = first_file_in(h.home + "/v2/revisions");
  std::string bundle;
  for (const auto& entry : fs::directory_iterator(h.home + "/v2/records")) {
    if (slurp(entry.path()).find("\"kind\": \"bundle\"") != std::string::npos) bundle = entry.path().string();
  }
  ASSERT_FALSE(bundle.empty());
  const Case cases[] = {
      {"recipes export", exe_asset, {"recipes", "export", "cap.one", "exported"}, "ASSET_SOURCE_INVALID"},
      {"bundles export", exe_asset, {"bundles", "export", "set", "--out", "bundled"}, "ASSET_SOURCE_INVALID"},
      {"operation", operation, {"recipes", "status"}, "MANIFEST_INVALID"},
      {"revision", revision, {"recipes", "show", "cap.one"}, "MANIFEST_INVALID"},
      {"bundle record", bundle, {"bundles", "audit", "set"}, "MANIFEST_INVALID"},
      {"migrated operation", operation, {"home", "migrate", "--target", "moved-home"}, "HOME_MIGRATION_PATH_INVALID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string copy = h.at("copy-" + std::to_string(&c - cases));
    fs::copy(h.home, copy, fs::copy_options::recursive);
    const std::string fifo = copy + c.fifo.substr(h.home.size());
    fs::remove(fifo);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const json::Value answer = h.run(c.args, copy);
    EXPECT_EQ(code_of(answer), c.code) << json::to_compact_string(answer);
    EXPECT_EQ(error_detail(answer, "path"), fifo) << json::to_compact_string(answer);
  }

  // An index that cannot be opened.
  if (const std::optional<std::string> runner = unreadable_runner(h)) {
    const std::string copy = h.at("copy-index");
    fs::copy(h.home, copy, fs::copy_options::recursive);
    fs::permissions(copy + "/v2/index.sqlite", fs::perms::none);
    h.scratch.set_binary(*runner);
    const json::Value answer = h.run({"recipes", "list"}, copy);
    h.scratch.set_binary("");
    EXPECT_EQ(code_of(answer), "INDEX_ERROR") << json::to_compact_string(answer);
    EXPECT_EQ(error_detail(answer, "path"), copy + "/v2/index.sqlite") << json::to_compact_string(answer);
  } else {
    std::cout << "the unreadable index is skipped: running as root, where a mode of 000 does not stop a "
                 "read, and setpriv cannot drop that right\n";
  }

  const struct {
    Texts args;
    std::string code;
    std::string folder;  // where the record was looked for
  } unknown[] = {
      {{"recipes", "migrate-status", "--id", "nope"}, "OPERATION_NOT_FOUND", h.home + "/v2/operations/"},
      {{"resolutions", "status", "--id", "nope"}, "OPERATION_NOT_FOUND", h.home + "/v2/operations/"},
      {{"recipes", "status", "--operation-id", "nope"}, "OPERATION_NOT_FOUND", h.home + "/v2/operations/"},
      {{"resolutions", "resume", "nope"}, "OPERATION_NOT_FOUND", h.home + "/v2/operations/"},
      {{"resolutions", "restart", "nope"}, "OPERATION_NOT_FOUND", h.home + "/v2/operations/"},
      {{"recipes", "resume", "--operation-id", "nope"}, "OPERATION_NOT_FOUND", h.home + "/v2/operations/"},
      {{"investigations", "status", "nope"}, "OPERATION_NOT_FOUND", h.home + "/v2/operations/"},
      {{"investigations", "request-state", "nope"}, "OPERATION_NOT_FOUND", h.home + "/v2/operations/"},
      {{"bundles", "audit", "nope"}, "RECORD_NOT_FOUND", h.home + "/v2/records/"},
      {{"bundles", "export", "nope", "--out", "nope-export"}, "RECORD_NOT_FOUND", h.home + "/v2/records/"},
      {{"home", "migration-status", "--id", "nope"}, "HOME_MIGRATION_NOT_FOUND", ""},
      {{"home", "recover", "--id", "nope"}, "HOME_MIGRATION_NOT_FOUND", ""},
  };
  for (const auto& c : unknown) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const json::Value answer = h.run(c.args);
    EXPECT_EQ(code_of(answer), c.code) << json::to_compact_string(answer);
    EXPECT_EQ(error_detail(answer, "id"), "nope");
    EXPECT_TRUE(error_message_text(answer).ends_with(": nope")) << json::to_compact_string(answer);
    EXPECT_TRUE(error_detail(answer, "path").starts_with(c.folder)) << json::to_compact_string(answer);
    EXPECT_NE(error_detail(answer, "nextAction"), "(none)");
  }
}

// A destination in a read-only folder (a file system mounted read-only for
// the test), and a destination that is an existing folder: the refusal
// names the destination the user gave, never a temporary beside it.
TEST(ErrorPaths, ARefusedDestinationIsNamedAsGiven) {
  ErrorPathHome h;
  h.fill();
  h.scratch.write("notes.txt", "retained notes");
  const json::Value compressed = h.run({"assets", "compress", "notes.txt"});
  ASSERT_EQ(code_of(compressed), "none") << json::to_compact_string(compressed);
  const std::string descriptor = compressed.find("sha256")->as_string();
  h.scratch.write("home/assets/sha256/" + sha256_hex("MZ error paths executable"), "MZ error paths executable");
  ASSERT_EQ(code_of(h.run({"bundles", "save", "set", "cap.one"})), "none");

  fs::create_directory(h.scratch.dir() / "existing");
  const json::Value onto_folder =
      h.run({"assets", "materialize", "--sha256", descriptor, "--target", "existing"});
  EXPECT_EQ(code_of(onto_folder), "ASSET_SOURCE_INVALID");
  EXPECT_TRUE(names_path(onto_folder, h, "existing")) << json::to_compact_string(onto_folder);
  EXPECT_EQ(error_detail(onto_folder, "reason"), "the destination exists and is not a regular file");

  const fs::path ro = h.scratch.dir() / "ro";
  fs::create_directory(ro);
  if (::mount("tmpfs", ro.c_str(), "tmpfs", MS_RDONLY, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a read-only file system here: " << std::strerror(errno);
  }
  const struct {
    Texts args;
    std::string destination;
  } cases[] = {
      {{"assets", "materialize", "--sha256", descriptor, "--target", "ro/notes.out"}, "ro/notes.out"},
      {{"recipes", "export", "cap.one", "ro/exported"}, "ro/exported"},
      {{"bundles", "export", "set", "--out", "ro/bundled"}, "ro/bundled"},
      {{"templates", "show", "recipe", "--out", "ro/template.json"}, "ro/template.json"},
      {{"recipes", "list", "--out", "ro/list.json"}, "ro/list.json"},
      {{"home", "migrate", "--target", "ro/moved-home"}, "ro/moved-home"},
  };
  std::vector<json::Value> answers;
  for (const auto& c : cases) answers.push_back(h.run(c.args));
  ::umount(ro.c_str());
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(cases[i].destination);
    EXPECT_NE(code_of(answers[i]), "none") << json::to_compact_string(answers[i]);
    EXPECT_TRUE(names_path(answers[i], h, cases[i].destination)) << json::to_compact_string(answers[i]);
  }
}

// A store on a read-only medium (a file system mounted read-only for the
// test; root writes through a mode of 0444): the commands that read answer
// from it as they do from a writable one, a write refuses naming the store,
// and an index that disagrees with the documents is refused with the step
// that mends it rather than answered from.
TEST(ErrorPaths, AReadOnlyStoreIsReadAndNamedByAWrite) {
  ErrorPathHome h;
  h.fill();
  ASSERT_EQ(code_of(h.run({"recipes", "list"})), "none");
  const fs::path ro = h.scratch.dir() / "ro";
  fs::create_directory(ro);
  if (::mount("tmpfs", ro.c_str(), "tmpfs", 0, "size=16m") != 0) {
    GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
  }
  const std::string sound = (ro / "sound").string();
  const std::string stale = (ro / "stale").string();
  fs::copy(h.home, sound, fs::copy_options::recursive);
  fs::copy(h.home, stale, fs::copy_options::recursive);
  ASSERT_EQ(std::system(("sqlite3 '" + stale + "/v2/index.sqlite' 'DELETE FROM revisions;'").c_str()), 0);
  const std::string unlisted = first_file_in(stale + "/v2/revisions");
  h.scratch.write("note.txt", "a note");
  const Texts reads[] = {
      {"recipes", "list"},        {"recipes", "show", "cap.one"}, {"database", "status"},
      {"recipes", "check"},       {"recipes", "history", "cap.one"}, {"recipes", "path"},
      {"builds", "list"},         {"bundles", "audit", "none"},   {"recipes", "status"},
      {"assets", "status"},       {"assets", "cleanup"},          {"assets", "budget"},
      {"recipes", "history", "cap.one", "--with-inputs"},
  };
  // Writes, one that stages its input before it takes the lock among them.
  const Texts writes[] = {
      {"recipes", "rebuild"},
      {"assets", "import", "--input", "note.txt", "--id", "note"},
  };
  // A module kept before the medium turns read-only needs no write: an
  // analysis of it answers, saying it is kept. One not kept yet answers
  // and says why it could not be kept.
  const Texts search = {"analyze", "search", "--exe", program_a, "--build", "demo@1", "--pattern", "48 8d 0d"};
  const Texts unkept = {"analyze", "search", "--exe", program_b, "--build", "demo@2", "--pattern", "48 8d 0d"};
  const Texts anchor = {"analyze", "index", "--exe", program_a, "--build", "demo@1"};
  ASSERT_EQ(code_of(h.run(search, sound)), "none");
  const Texts exports[] = {{"recipes", "export", "cap.one", h.at("exported")},
                           {"bundles", "export", "set", "--out", h.at("bundled")}};
  ASSERT_EQ(code_of(h.run({"bundles", "save", "set", "cap.one"}, sound)), "none");
  std::vector<json::Value> answers;
  std::vector<json::Value> written;
  std::string remounted = "read-only";
  if (::mount(nullptr, ro.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) remounted = std::strerror(errno);
  for (const Texts& args : reads) answers.push_back(h.run(args, sound));
  for (const Texts& args : writes) written.push_back(h.run(args, sound));
  const json::Value stale_list = h.run({"recipes", "list"}, stale);
  const json::Value searched = h.run(search, sound);
  const json::Value searched_unkept = h.run(unkept, sound);
  const json::Value indexed = h.run(anchor, sound);
  std::vector<json::Value> exported;
  for (const Texts& args : exports) exported.push_back(h.run(args, sound));
  ::umount(ro.c_str());
  ASSERT_EQ(remounted, "read-only");
  EXPECT_EQ(code_of(searched), "none") << json::to_compact_string(searched);
  ASSERT_NE(searched.find("hits"), nullptr) << json::to_compact_string(searched);
  EXPECT_FALSE(searched.find("hits")->as_array().empty());
  EXPECT_EQ(searched.find("moduleRetention"), nullptr) << "kept already: " << json::to_compact_string(searched);
  EXPECT_EQ(code_of(indexed), "none") << json::to_compact_string(indexed);
  EXPECT_EQ(code_of(searched_unkept), "none") << json::to_compact_string(searched_unkept);
  const json::Value* retention = searched_unkept.find("moduleRetention");
  ASSERT_NE(retention, nullptr) << json::to_compact_string(searched_unkept);
  EXPECT_EQ(*retention->find("kept"), json::Value(false));
  EXPECT_EQ(*retention->find("error")->find("code"), json::Value("STORE_READ_ONLY"));
  for (const json::Value& answer : exported) {
    EXPECT_EQ(code_of(answer), "none") << json::to_compact_string(answer);
  }
  EXPECT_TRUE(fs::is_directory(h.at("exported")));
  EXPECT_TRUE(fs::is_directory(h.at("bundled")));
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(reads[i][0] + " " + reads[i][1]);
    const std::string code = code_of(answers[i]);
    EXPECT_TRUE(code == "none" || code.ends_with("_NOT_FOUND")) << json::to_compact_string(answers[i]);
  }
  EXPECT_EQ(json::to_compact_string(*answers[3].find("ok")), "true") << json::to_compact_string(answers[3]);
  for (std::size_t i = 0; i < written.size(); ++i) {
    SCOPED_TRACE(writes[i][0] + " " + writes[i][1]);
    EXPECT_EQ(code_of(written[i]), "STORE_READ_ONLY") << json::to_compact_string(written[i]);
    EXPECT_EQ(error_message_text(written[i]), "the store is read-only: " + sound);
    EXPECT_EQ(error_detail(written[i], "path"), sound);
    EXPECT_NE(error_detail(written[i], "nextAction"), "(none)");
  }
  EXPECT_EQ(code_of(stale_list), "INDEX_ERROR") << json::to_compact_string(stale_list);
  EXPECT_EQ(error_detail(stale_list, "path"), unlisted);
  EXPECT_NE(error_detail(stale_list, "nextAction").find("recipes rebuild"), std::string::npos);
}

// A store on a full disk (a small file system filled up for the test):
// the commands that read answer from it as they do on a read-only medium,
// an analysis of a kept module among them, and so do exports outside it.
TEST(ErrorPaths, AFullDiskStoreIsRead) {
  ErrorPathHome h;
  h.fill();
  const fs::path small = h.scratch.dir() / "small";
  fs::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=16m") != 0) {
    GTEST_SKIP() << "cannot mount a file system here: " << std::strerror(errno);
  }
  const std::string home = (small / "home").string();
  fs::copy(h.home, home, fs::copy_options::recursive);
  const Texts search = {"analyze", "search", "--exe", program_a, "--build", "demo@1", "--pattern", "48 8d 0d"};
  const std::string kept = code_of(h.run(search, home));
  for (const char* name : {"v2/index.sqlite-wal", "v2/index.sqlite-shm"}) fs::remove(fs::path(home) / name);
  {
    std::ofstream fill(small / "fill", std::ios::binary);
    const std::string block(1 << 16, 'x');
    while (fill.write(block.data(), block.size())) {}
  }
  const Texts reads[] = {{"recipes", "list"},  {"recipes", "show", "cap.one"}, {"recipes", "status"},
                         {"recipes", "check"}, {"builds", "list"},             {"assets", "status"},
                         {"database", "status"}, search,
                         {"recipes", "export", "cap.one", h.at("exported")}};
  std::vector<json::Value> answers;
  for (const Texts& args : reads) answers.push_back(h.run(args, home));
  ::umount(small.c_str());
  ASSERT_EQ(kept, "none");
  for (std::size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(reads[i][0] + " " + reads[i][1]);
    EXPECT_EQ(code_of(answers[i]), "none") << json::to_compact_string(answers[i]);
  }
}

// A store whose files may not be written by the user who runs the program
// (chmod -R a-w; root runs without the right that overrides it): reads
// answer, a write names the store.
TEST(ErrorPaths, AStoreWithoutWriteRightsIsReadAndNamedByAWrite) {
  ErrorPathHome h;
  h.fill();
  const std::optional<std::string> runner = unreadable_runner(h);
  if (!runner) GTEST_SKIP() << "running as root, and setpriv cannot drop the right that writes past a mode";
  const std::string locked = h.at("locked");
  fs::copy(h.home, locked, fs::copy_options::recursive);
  h.scratch.write("note.txt", "a note");
  ASSERT_EQ(std::system(("chmod -R a-w '" + locked + "'").c_str()), 0);
  h.scratch.set_binary(*runner);
  std::vector<json::Value> reads;
  for (const Texts& args : {Texts{"recipes", "status"}, Texts{"assets", "status"}, Texts{"recipes", "check"}}) {
    reads.push_back(h.run(args, locked));
  }
  const json::Value written = h.run({"assets", "import", "--input", "note.txt", "--id", "note"}, locked);
  h.scratch.set_binary("");
  ASSERT_EQ(std::system(("chmod -R u+w '" + locked + "'").c_str()), 0);
  for (const json::Value& read : reads) EXPECT_EQ(code_of(read), "none") << json::to_compact_string(read);
  EXPECT_EQ(code_of(written), "STORE_READ_ONLY") << json::to_compact_string(written);
  EXPECT_EQ(error_detail(written, "path"), locked);
}

// A store file whose text no longer parses: the command that reads it names it.
TEST(ErrorPaths, ADamagedStoreFileIsNamed) {
  ErrorPathHome h;
  h.fill();
  const struct {
    std::string folder;
    Texts reading;
  } cases[] = {{"records", {"recipes", "check"}}, {"operations", {"recipes", "status"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const std::string copy = h.at("damaged-" + c.folder);
    fs::copy(h.home, copy, fs::copy_options::recursive);
    const std::string file = first_file_in(copy + "/v2/" + c.folder);
    damage_first_quote(file);
    const json::Value checked = h.run(c.reading, copy);
    EXPECT_EQ(code_of(checked), "JSON_INVALID") << json::to_compact_string(checked);
    EXPECT_EQ(error_detail(checked, "path"), file) << json::to_compact_string(checked);
  }
}

// A full disk (a small file system mounted for the test): the failed write
// names the file it was writing.
TEST(ErrorPaths, AFullDiskNamesTheFileBeingWritten) {
  ErrorPathHome h;
  const fs::path small = h.scratch.dir() / "small";
  fs::create_directory(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here: " << std::strerror(errno);
  }
  h.scratch.write("big.bin", std::string(3 << 20, 'b'));
  const std::string home = (small / "home").string();
  const json::Value imported = h.run({"assets", "import", "--input", "big.bin", "--id", "big"}, home);
  ::umount(small.c_str());
  EXPECT_EQ(code_of(imported), "IO_ERROR");
  EXPECT_EQ(error_message_text(imported), "No space left on device (os error 28)");
  EXPECT_TRUE(error_detail(imported, "path").starts_with(home + "/")) << json::to_compact_string(imported);
}

}  // namespace
}  // namespace kelbrin::e2e
