// A search in a home whose disk is full: the file calls that would put
// bytes on that disk fail as a full disk fails them (through the file-call
// hook), and the search still answers, saying the module was not kept.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/cli_main.h"
#include "cli/cli_test_files.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/file_hooks.h"
#include "platform/os_error.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;
using test_files::slurp;

// Fails every write, flush and commit under `folder` with ENOSPC while it lives.
class FullDisk {
 public:
  explicit FullDisk(std::string folder) : folder_(std::move(folder)) {
    platform::set_file_call_hook([this](platform::FileCall call, std::string_view path) -> Result<void> {
      const bool fills = call == platform::FileCall::write || call == platform::FileCall::flush ||
                         call == platform::FileCall::commit;
      if (!fills || !path.starts_with(folder_)) return {};
      ++refused;
      return fail(platform::io_error(ENOSPC));
    });
  }
  ~FullDisk() { platform::set_file_call_hook({}); }
  FullDisk(const FullDisk&) = delete;
  FullDisk& operator=(const FullDisk&) = delete;

  std::size_t refused = 0;

 private:
  std::string folder_;
};

TEST(FullDiskSearch, AnswersAndSaysTheModuleWasNotKept) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  const fs::path dir = fs::path(KELBRIN_BINARY_DIR) / "tests/full-disk-search-tmp";
  fs::remove_all(dir);
  fs::create_directories(dir);
  const std::string exe = (dir / "program.exe").string();
  fs::copy_file(fs::path(KELBRIN_SOURCE_DIR) / "tests/fixtures/pe/versioned_program_a.exe", exe);
  const std::string home = (dir / "home").string();
  // The home exists, with its index, before its disk fills.
  ASSERT_EQ(run_command_line(std::vector<std::string>{"recipes", "list", "--home", home, "--json"}).status, 0);
  const fs::path home_path = fs::canonical(home);

  const std::vector<std::string> search = {"analyze", "search", "--exe", exe, "--build", "demo@1",
                                           "--pattern", "48 8d 0d", "--home", home, "--json"};
  RunOutput answer;
  std::size_t refused = 0;
  {
    FullDisk full(home_path.string());
    answer = run_command_line(search);
    refused = full.refused;
  }
  ASSERT_EQ(answer.status, 0) << answer.out << answer.err;
  EXPECT_GT(refused, 0u);
  auto parsed = json::parse_json(answer.out);
  ASSERT_TRUE(parsed) << answer.out;
  ASSERT_NE(parsed->find("hits"), nullptr) << answer.out;
  EXPECT_FALSE(parsed->find("hits")->as_array().empty()) << answer.out;
  const json::Value* retention = parsed->find("moduleRetention");
  ASSERT_NE(retention, nullptr) << answer.out;
  EXPECT_EQ(*retention->find("kept"), json::Value(false));
  EXPECT_EQ(*retention->find("error")->find("code"), json::Value("IO_ERROR")) << answer.out;
  EXPECT_NE(retention->find("error")->find("message")->as_string().find("No space left on device"),
            std::string::npos)
      << answer.out;
  // Nothing half written was kept under the module's name.
  EXPECT_FALSE(fs::exists(home_path / "assets/sha256" / sha256_hex(slurp(exe))));

  // With room again the same search keeps the module and says nothing of it.
  const RunOutput again = run_command_line(search);
  ASSERT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_EQ(again.out.find("moduleRetention"), std::string::npos) << again.out;
  EXPECT_EQ(slurp(home_path / "assets/sha256" / sha256_hex(slurp(exe))), slurp(exe));
  fs::remove_all(dir);
}

}  // namespace
}  // namespace kelbrin::cli
