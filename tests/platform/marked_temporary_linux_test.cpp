#include "platform/marked_temporary.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/file_hooks.h"
#include "platform/file_lock.h"
#include "platform/files.h"
#include "platform/path.h"
#include "temp_folder.h"

namespace kelbrin::platform {
namespace {

namespace fs = std::filesystem;

std::span<const std::byte> text_bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

void put(const std::string& path, std::string_view bytes) {
  auto file = File::create_new(path);
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->write_all(text_bytes(bytes)));
}

TEST(MarkedTemporary, NamedAsAskedAndMarkedWhileOpen) {
  testing::TempFolder dir;
  auto made = create_marked_temporary(dir.path(), ".doc.json-", ".tmp");
  ASSERT_TRUE(made) << made.error().message;
  EXPECT_EQ(made->path, dir / (".doc.json-" + made->uuid + ".tmp"));
  ASSERT_TRUE(made->file.write_all(text_bytes("half")));
  // Written by a live writer: no sweep takes it, counting or removing.
  for (bool remove : {false, true}) {
    auto swept = sweep_unmarked_file(made->path, remove);
    ASSERT_TRUE(swept) << swept.error().message;
    EXPECT_FALSE(*swept);
    EXPECT_TRUE(fs::exists(made->path));
  }
  // Other handles still read what the writer wrote.
  EXPECT_EQ(read_whole_file(made->path, 100), Result<std::string>("half"));
  ASSERT_TRUE(made->file.close());
  auto counted = sweep_unmarked_file(made->path, false);
  ASSERT_TRUE(counted);
  EXPECT_EQ(*counted, std::optional<std::uint64_t>(4));
  EXPECT_TRUE(fs::exists(made->path));
  auto removed = sweep_unmarked_file(made->path, true);
  ASSERT_TRUE(removed);
  EXPECT_EQ(*removed, std::optional<std::uint64_t>(4));
  EXPECT_FALSE(fs::exists(made->path));
}

TEST(MarkedTemporary, ASweepTakesNothingButUnmarkedRegularFiles) {
  testing::TempFolder dir;
  put(dir / "left", "abc");
  fs::create_directory(dir / "folder");
  fs::create_symlink(dir / "left", dir / "link-to-left");
  for (std::string name : {"missing", "folder"}) {
    auto swept = sweep_unmarked_file(dir / name, true);
    ASSERT_TRUE(swept) << name << ": " << swept.error().message;
    EXPECT_FALSE(*swept) << name;
  }
  EXPECT_TRUE(fs::exists(dir / "folder"));
  auto swept = sweep_unmarked_file(dir / "left", true);
  ASSERT_TRUE(swept);
  EXPECT_EQ(*swept, std::optional<std::uint64_t>(3));
}

// A writer killed while it holds its temporary: the system drops the mark
// with the process, and the sweep then takes the file.
TEST(MarkedTemporary, AKilledWritersFileIsTakenOnceItIsGone) {
  testing::TempFolder dir;
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    auto made = create_marked_temporary(dir.path(), "", ".tmp");
    const bool ok = made && made->file.write_all(text_bytes("partial"));
    char c = ok ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(c, 'y');
  const std::vector<std::string> names = [&] {
    std::vector<std::string> out;
    for (const auto& entry : fs::directory_iterator(dir.path())) out.push_back(entry.path().string());
    return out;
  }();
  ASSERT_EQ(names.size(), 1u);
  auto live = sweep_unmarked_file(names[0], true);
  ASSERT_TRUE(live);
  EXPECT_FALSE(*live);
  ::kill(writer, SIGKILL);
  int status;
  ::waitpid(writer, &status, 0);
  auto left = sweep_unmarked_file(names[0], true);
  ASSERT_TRUE(left);
  EXPECT_EQ(*left, std::optional<std::uint64_t>(7));
  EXPECT_FALSE(fs::exists(names[0]));
}

// A sweep that spins on a writer's next name from the moment the writer is
// about to create it, so that it often takes the file between its creation
// and its mark: each writer still ends with its file under its name.
TEST(MarkedTemporary, AWriterKeepsItsFileAgainstASweepAtItsBirth) {
  if (!file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  testing::TempFolder dir;
  std::mutex mutex;
  std::string next;  // the name about to be created
  std::atomic<bool> done{false};
  std::atomic<int> taken{0};
  std::vector<std::string> sweep_errors;
  std::thread spinner([&] {
    while (!done) {
      std::string name;
      {
        std::lock_guard<std::mutex> guard(mutex);
        name = next;
      }
      // A sweep only looks at names it listed: ones that exist.
      if (name.empty() || !fs::exists(name)) continue;
      auto swept = sweep_unmarked_file(name, true);
      if (!swept) sweep_errors.push_back(swept.error().message);
      if (swept && *swept) ++taken;
    }
  });
  set_file_call_hook([&](FileCall call, std::string_view path) -> Result<void> {
    if (call == FileCall::create) {
      std::lock_guard<std::mutex> guard(mutex);
      next = std::string(path);
    }
    return {};
  });
  std::vector<MarkedTemporary> made;
  for (int i = 0; i < 300; ++i) {
    auto one = create_marked_temporary(dir.path(), "", ".tmp");
    if (!one) {
      ADD_FAILURE() << one.error().message;
      break;
    }
    made.push_back(std::move(*one));
  }
  done = true;
  spinner.join();
  set_file_call_hook({});
  EXPECT_TRUE(sweep_errors.empty()) << sweep_errors.front();
  for (const MarkedTemporary& one : made) {
    auto identity = one.file.identity();
    auto named = File::open_read(one.path);
    ASSERT_TRUE(identity && named) << one.path;
    EXPECT_EQ(named->identity()->file_index, identity->file_index) << one.path;
  }
  std::printf("files taken at their birth: %d\n", taken.load());
}

}  // namespace
}  // namespace kelbrin::platform
