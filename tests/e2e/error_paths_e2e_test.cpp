// Failures that concern one file say which: a missing input, an unknown
// operation, a damaged store file, an executable that cannot be read and a
// full disk each name the path in `details.path`.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>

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
  EXPECT_EQ(code_of(unknown), "IO_ERROR");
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
