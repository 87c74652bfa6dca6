#include "platform/file_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/files.h"
#include "platform/os_error.h"
#include "temp_folder.h"

namespace kelbrin::platform {
namespace {

using namespace std::chrono_literals;

// Acquires on a thread and reports when it holds the lock.
struct Waiter {
  std::atomic<bool> holds{false};
  std::optional<Result<FileLock>> lock;
  std::thread thread;
  explicit Waiter(std::string path)
      : thread([this, path] {
          lock.emplace(FileLock::acquire(path));
          holds = true;
        }) {}
  bool holds_within(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (!holds && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
    return holds;
  }
  ~Waiter() { thread.join(); }
};

TEST(FileLock, CreatesAnEmptyFileAndIsNotReentrant) {
  testing::TempFolder dir;
  const std::string path = dir / "mutation.lock";
  std::optional<Result<FileLock>> first(FileLock::acquire(path));
  ASSERT_TRUE(*first) << (*first).error().message;
  {
    Waiter second(path);  // same process, second open file: it waits
    EXPECT_FALSE(second.holds_within(300ms));
    first.reset();  // closing releases
    EXPECT_TRUE(second.holds_within(10s));
    ASSERT_TRUE(*second.lock);
  }
  auto attributes = file_attributes(path, LinkMode::follow);
  ASSERT_TRUE(attributes && attributes->has_value());
  EXPECT_EQ((*attributes)->size, 0u);
}

// Readers hold the lock side by side; the exclusive holder waits for the
// last of them, and a reader waits for the exclusive holder.
TEST(FileLock, SharedHoldersExcludeOnlyTheExclusiveOne) {
  testing::TempFolder dir;
  const std::string path = dir / "mutation.lock";
  auto first = FileLock::acquire_shared(path);
  auto second = FileLock::acquire_shared(path);
  ASSERT_TRUE(first && *first) << (first ? "none" : first.error().message);
  ASSERT_TRUE(second && *second) << (second ? "none" : second.error().message);
  {
    Waiter writer(path);
    EXPECT_FALSE(writer.holds_within(300ms));
    first->reset();
    EXPECT_FALSE(writer.holds_within(300ms));
    second->reset();
    EXPECT_TRUE(writer.holds_within(10s));
    ASSERT_TRUE(*writer.lock);
    std::atomic<bool> read{false};
    std::thread reader([&] {
      auto shared = FileLock::acquire_shared(path);
      read = shared && *shared;
    });
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(read);
    writer.lock.reset();  // the writer ends
    reader.join();
    EXPECT_TRUE(read);
  }
}

TEST(FileLock, KilledHolderReleasesIt) {
  testing::TempFolder dir;
  const std::string path = dir / "mutation.lock";
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t holder = ::fork();
  ASSERT_GE(holder, 0);
  if (holder == 0) {
    auto lock = FileLock::acquire(path);
    char c = lock ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    for (;;) ::pause();
  }
  ::close(ready[1]);
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  ASSERT_EQ(c, 'y');
  {
    Waiter second(path);
    EXPECT_FALSE(second.holds_within(300ms));
    ::kill(holder, SIGKILL);
    EXPECT_TRUE(second.holds_within(10s));
    ASSERT_TRUE(*second.lock);
  }
  int status;
  ::waitpid(holder, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
}

TEST(FileLock, FailsWhereTheFileCannotBeMade) {
  testing::TempFolder dir;
  auto lock = FileLock::acquire(dir / "missing/mutation.lock");
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error(), error_at_path(error_from_os(ENOENT, "No such file or directory"), dir / "missing/mutation.lock"));
}

}  // namespace
}  // namespace kelbrin::platform
