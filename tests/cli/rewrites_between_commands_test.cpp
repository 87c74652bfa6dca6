// An input written again through a shared mapping between two commands
// keeps every time stamp it had (the page is writable already, so no fault
// updates them): each command still names the digest of the bytes it read,
// and the home keeps only copies whose bytes hash to their names.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_main.h"
#include "cli/cli_test_files.h"
#include "core/sha256.h"
#include "core/utf8_path.h"
#include "platform/files.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;
using test_files::slurp;

/// Bytes appended to the fixture PE: its digest changes, the PE does not.
constexpr std::size_t overlay_bytes = 256 * 1024;

/// The whole file mapped shared and writable, as a writer that keeps an
/// executable mapped does.
class SharedMapping {
 public:
  explicit SharedMapping(const std::string& path) : fd_(::open(path.c_str(), O_RDWR)) {
    size_ = static_cast<std::size_t>(fs::file_size(path));
    void* at = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    data_ = at == MAP_FAILED ? nullptr : static_cast<char*>(at);
  }
  ~SharedMapping() {
    if (data_ != nullptr) ::munmap(data_, size_);
    if (fd_ >= 0) ::close(fd_);
  }
  SharedMapping(const SharedMapping&) = delete;
  SharedMapping& operator=(const SharedMapping&) = delete;

  bool ok() const { return data_ != nullptr; }
  char& back() { return data_[size_ - 1]; }
  std::string bytes() const { return std::string(data_, size_); }

 private:
  int fd_;
  std::size_t size_ = 0;
  char* data_ = nullptr;
};

class RewritesBetweenCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(KELBRIN_BINARY_DIR) / "tests/rewrites-between-commands-tmp" /
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    exe_ = (dir_ / "program.exe").string();
  }
  void TearDown() override { fs::remove_all(dir_); }

  void write_input() const {
    std::string bytes = slurp(fs::path(KELBRIN_SOURCE_DIR) / "tests/fixtures/pe/versioned_program_a.exe");
    for (std::size_t i = 0; i < overlay_bytes; ++i) bytes.push_back(static_cast<char>((i * 131) >> 7));
    std::ofstream(exe_, std::ios::binary | std::ios::trunc) << bytes;
  }

  std::string home() const { return (dir_ / "home").string(); }

  /// A recipe of one method whose source is the input with digest `sha`.
  std::string write_recipe(const std::string& sha) const {
    const std::string recipe = (dir_ / "recipe.json").string();
    std::ofstream(recipe, std::ios::trunc)
        << R"({"schema":"kelbrin.recipe.v2","id":"r","methods":[{"schema":"kelbrin.locator.v2",)"
           R"("id":"banner","version":1,"moduleName":"program.exe","dependsOn":[],)"
           R"("output":{"dereference":false,"kind":"module_rva","signed":false,"width":64},)"
           R"("source":{"identity":{"product":"demo","buildKey":"demo@1","executableSha256":")"
        << sha << R"("},"moduleIdentity":{"name":"program.exe","sha256":")" << sha
        << R"("},"rva":4133,"value":"0x3020"},"steps":[{"domain":{"kind":"executable"},)"
           R"("id":"match","kind":"bytes","pattern":"48 8d 0d ?? ?? ?? ?? eb ??"},{"addend":0,)"
           R"("id":"output","input":"match","instruction":0,"kind":"extract","operand":"rip"}]}]})";
    return recipe;
  }

  RunOutput run(std::vector<std::string> words) const {
    words.insert(words.end(), {"--home", home(), "--json"});
    return run_command_line(words);
  }

  /// Every kept copy holds the bytes its name says.
  void expect_copies_named_by_their_bytes() const {
    const fs::path kept = dir_ / "home/assets/sha256";
    if (!fs::exists(kept)) return;
    for (const fs::directory_entry& entry : fs::directory_iterator(kept)) {
      EXPECT_EQ(sha256_hex(slurp(entry.path())), entry.path().filename().string()) << entry.path();
    }
  }

  fs::path dir_;
  std::string exe_;
};

struct AnalyzeCase {
  const char* command;
  std::vector<std::string> words;
};

const AnalyzeCase analyze_cases[] = {
    {"search", {"analyze", "search", "--pattern", "48 8d 0d"}},
    {"index", {"analyze", "index"}},
    {"anchor", {"analyze", "anchor", "--rva", "4133", "--instructions", "2", "--kind", "rip"}},
};

TEST_F(RewritesBetweenCommands, EachAnalyzeAnswerNamesTheBytesItRead) {
  for (const AnalyzeCase& c : analyze_cases) {
    SCOPED_TRACE(c.command);
    fs::remove_all(dir_ / "home");
    write_input();
    SharedMapping mapping(exe_);
    ASSERT_TRUE(mapping.ok());
    std::vector<std::string> words = c.words;
    words.insert(words.end(), {"--exe", exe_, "--build", "demo@1"});
    std::string earlier;
    for (int write = 1; write <= 3; ++write) {
      SCOPED_TRACE(write);
      mapping.back() = static_cast<char>(mapping.back() ^ write);
      const std::string sha = sha256_hex(mapping.bytes());
      // Older than any check a command begun now would make of it.
      std::this_thread::sleep_for(std::chrono::milliseconds(120));
      const RunOutput answer = run(words);
      EXPECT_EQ(answer.status, 0) << answer.out << answer.err;
      EXPECT_NE(answer.out.find(sha), std::string::npos) << answer.out.substr(0, 400);
      if (!earlier.empty()) {
        EXPECT_EQ(answer.out.find(earlier), std::string::npos);
      }
      earlier = sha;
      expect_copies_named_by_their_bytes();
    }
  }
}

// Saves of an executable rewritten through a shared mapping between them:
// each save names the digest of the bytes then on disk, in its answer and
// in the revision it archives, and keeps a copy that holds them.
TEST_F(RewritesBetweenCommands, EachSaveNamesTheBytesItRead) {
  write_input();
  SharedMapping mapping(exe_);
  ASSERT_TRUE(mapping.ok());
  std::string earlier;
  for (int write = 0; write <= 2; ++write) {
    SCOPED_TRACE(write);
    if (write > 0) mapping.back() = static_cast<char>(mapping.back() ^ write);
    const std::string sha = sha256_hex(mapping.bytes());
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const RunOutput saved = run({"recipes", "save", "--input", write_recipe(sha), "--exe", exe_, "--build", "demo@1"});
    ASSERT_EQ(saved.status, 0) << saved.out.substr(0, 600) << saved.err;
    EXPECT_NE(saved.out.find(R"("executableSha256":")" + sha + "\""), std::string::npos) << saved.out.substr(0, 600);
    const RunOutput shown = run({"recipes", "show", "r"});
    ASSERT_EQ(shown.status, 0) << shown.out.substr(0, 600);
    EXPECT_NE(shown.out.find(R"("executableSha256":")" + sha + "\""), std::string::npos) << shown.out.substr(0, 600);
    if (!earlier.empty()) {
      EXPECT_EQ(saved.out.find(earlier), std::string::npos) << saved.out.substr(0, 600);
    }
    earlier = sha;
    EXPECT_EQ(slurp(dir_ / "home/assets/sha256" / sha), mapping.bytes());
    expect_copies_named_by_their_bytes();
  }
}

// A migration onto a target rewritten through a shared mapping between two
// runs: each run names the target's digest as its bytes are then, and the
// copy it keeps holds those bytes.
TEST_F(RewritesBetweenCommands, AMigrationNamesTheTargetBytesItRead) {
  write_input();
  const std::string source_sha = sha256_hex(slurp(exe_));
  const std::string recipe = write_recipe(source_sha);
  const RunOutput saved = run({"recipes", "save", "--input", recipe, "--exe", exe_, "--build", "demo@1"});
  ASSERT_EQ(saved.status, 0) << saved.out << saved.err;

  fs::create_directories(dir_ / "b");
  const std::string target = (dir_ / "b/program.exe").string();
  fs::copy_file(exe_, target);
  SharedMapping mapping(target);
  ASSERT_TRUE(mapping.ok());
  std::string earlier;
  for (int write = 1; write <= 2; ++write) {
    SCOPED_TRACE(write);
    mapping.back() = static_cast<char>(mapping.back() ^ write);
    const std::string sha = sha256_hex(mapping.bytes());
    std::this_thread::sleep_for(std::chrono::milliseconds(120));
    const RunOutput migrated = run({"recipes", "migrate", "r", "--target-exe", target, "--target-build",
                                    "demo@" + std::to_string(write + 1)});
    EXPECT_NE(migrated.out.find(sha), std::string::npos) << migrated.out.substr(0, 600) << migrated.err;
    if (!earlier.empty()) {
      EXPECT_EQ(migrated.out.find(earlier), std::string::npos);
    }
    earlier = sha;
    expect_copies_named_by_their_bytes();
  }
}

// A home made by an earlier version keeps a record of checked digests in
// v2/cache; an entry that names other bytes for the input, with the stamp
// the input shows, is not believed.
TEST_F(RewritesBetweenCommands, AnOldRecordOfCheckedDigestsIsNotBelieved) {
  write_input();
  const std::string sha = sha256_hex(slurp(exe_));
  std::string wrong = sha;
  wrong[0] = wrong[0] == '0' ? '1' : '0';
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  ASSERT_EQ(run({"analyze", "index", "--exe", exe_, "--build", "demo@1"}).status, 0);

  auto opened = platform::File::open_read_regular(exe_);
  ASSERT_TRUE(opened && *opened);
  const auto identity = (*opened)->identity();
  const auto attributes = platform::file_attributes(exe_, platform::LinkMode::follow);
  ASSERT_TRUE(identity && attributes && *attributes);
  const std::uint64_t checked = identity->last_write_time + 600'000'000;  // a minute later
  fs::create_directories(dir_ / "home/v2/cache");
  std::ofstream(dir_ / "home/v2/cache/checked-digests", std::ios::binary | std::ios::trunc)
      << "kelbrin checked digests 1\n"
      << wrong << ' ' << identity->size << ' ' << identity->last_write_time << ' ' << identity->volume_serial
      << ' ' << identity->file_index << ' ' << (*attributes)->change_time << ' ' << checked << ' '
      << fs::canonical(exe_).string() << '\n';
  for (const char* command : {"index", "search"}) {
    SCOPED_TRACE(command);
    std::vector<std::string> words{"analyze", command, "--exe", exe_, "--build", "demo@1"};
    if (std::string(command) == "search") words.insert(words.end(), {"--pattern", "48 8d 0d"});
    const RunOutput answer = run(words);
    EXPECT_EQ(answer.status, 0) << answer.out << answer.err;
    EXPECT_NE(answer.out.find(sha), std::string::npos);
    EXPECT_EQ(answer.out.find(wrong), std::string::npos);
  }
  expect_copies_named_by_their_bytes();
}

}  // namespace
}  // namespace kelbrin::cli
