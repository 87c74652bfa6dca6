#include "platform/child_process.h"
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace kelbrin::platform {
namespace {

using namespace std::chrono_literals;

// The next line of a stream; a failure to read shows as a test failure.
std::optional<std::string> next_line(ChildProcess& child, ChildStream stream) {
  auto line = child.read_line(stream, 10000);
  if (!line) {
    ADD_FAILURE() << line.error().code << ": " << line.error().message;
    return "<no line>";
  }
  return *line;
}

ChildOptions shell(std::string script) {
  ChildOptions options;
  options.program = "/bin/sh";
  options.arguments = {"-c", std::move(script)};
  return options;
}

TEST(ChildProcess, PipesAndExitCodes) {
  auto options = shell("read line; echo \"got $line $KELBRIN_CHILD_VAR\"; echo err >&2; exit 7");
  options.extra_environment = {{"KELBRIN_CHILD_VAR", "env-ok"}};
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child) << child.error().message;
  ASSERT_TRUE(child->write_stdin("hello\n"));
  EXPECT_EQ(next_line(*child, ChildStream::stdout_stream), "got hello env-ok");
  EXPECT_EQ(next_line(*child, ChildStream::stderr_stream), "err");
  EXPECT_EQ(next_line(*child, ChildStream::stdout_stream), std::nullopt);
  auto exit = child->wait();
  ASSERT_TRUE(exit);
  EXPECT_EQ(*exit, (ChildExit{7, 0}));
}

TEST(ChildProcess, WorkingDirectoryAndEndOfInput) {
  auto options = shell("pwd; cat; echo done");
  options.working_directory = "/";
  auto child = ChildProcess::spawn(options);
  ASSERT_TRUE(child);
  EXPECT_EQ(next_line(*child, ChildStream::stdout_stream), "/");
  child->close_stdin();
  EXPECT_EQ(next_line(*child, ChildStream::stdout_stream), "done");
  EXPECT_EQ(child->wait(), (ChildExit{0, 0}));
}

TEST(ChildProcess, TimeoutKillAndMissingProgram) {
  auto child = ChildProcess::spawn(shell("sleep 60"));
  ASSERT_TRUE(child);
  auto line = child->read_line(ChildStream::stdout_stream, 100);
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().code, "CHILD_TIMEOUT");
  auto running = child->try_wait();
  ASSERT_TRUE(running);
  EXPECT_EQ(*running, std::nullopt);
  ASSERT_TRUE(child->kill());
  EXPECT_EQ(child->wait(), (ChildExit{0, SIGKILL}));

  ChildOptions missing;
  missing.program = "/nonexistent/program";
  auto failed = ChildProcess::spawn(missing);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), error_from_os(ENOENT, "No such file or directory"));
}

TEST(ChildProcess, WritingToAChildThatStoppedReadingFails) {
  auto child = ChildProcess::spawn(shell("exec 0<&-; echo closed; exec sleep 60"));
  ASSERT_TRUE(child);
  EXPECT_EQ(next_line(*child, ChildStream::stdout_stream), "closed");
  // Without care the first write would raise SIGPIPE and end the test run.
  auto written = child->write_stdin("lost\n");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), error_from_os(EPIPE, "Broken pipe"));
  sigset_t pending;
  sigpending(&pending);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
}

bool process_gone(pid_t pid) {
  // A killed child of a dead parent may linger as a zombie until reaped.
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'Z';
}

TEST(ChildProcess, EndsWithItsParent) {
  // A middle process starts a sleeper and is then killed; the sleeper dies too.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  pid_t middle = ::fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    auto sleeper = ChildProcess::spawn(shell("exec sleep 60"));
    pid_t pid = sleeper ? static_cast<pid_t>(sleeper->pid()) : -1;
    (void)!::write(report[1], &pid, sizeof pid);
    for (;;) ::pause();
  }
  ::close(report[1]);
  pid_t sleeper = -1;
  ASSERT_EQ(::read(report[0], &sleeper, sizeof sleeper), static_cast<ssize_t>(sizeof sleeper));
  ::close(report[0]);
  ASSERT_GT(sleeper, 0);
  EXPECT_FALSE(process_gone(sleeper));
  ::kill(middle, SIGKILL);
  int status;
  ::waitpid(middle, &status, 0);
  auto end = std::chrono::steady_clock::now() + 10s;
  while (!process_gone(sleeper) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process_gone(sleeper));
}

TEST(ChildProcess, DestructorEndsTheWholeGroup) {
  pid_t grandchild = -1;
  {
    auto child = ChildProcess::spawn(shell("sleep 60 & echo $!; wait"));
    ASSERT_TRUE(child);
    auto line = next_line(*child, ChildStream::stdout_stream);
    ASSERT_TRUE(line);
    grandchild = std::stoi(*line);
  }
  auto end = std::chrono::steady_clock::now() + 10s;
  while (!process_gone(grandchild) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(process_gone(grandchild));
}

}  // namespace
}  // namespace kelbrin::platform

namespace kelbrin::platform {
namespace {

// A write the child never takes gives up at its deadline; without one the
// same write would wait for ever.
TEST(ChildProcess, AWriteTheChildNeverTakesEndsAtItsDeadline) {
  auto child = ChildProcess::spawn(shell("exec sleep 60"));
  ASSERT_TRUE(child);
  const std::string bytes(1 << 20, 'x');
  auto written = child->write_stdin(bytes, monotonic_nanos() + 200'000'000);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, "CHILD_TIMEOUT");
  EXPECT_EQ(written.error().message, "child did not take its input in time");
  EXPECT_TRUE(child->end_and_wait());
}

// What left the child's group (its own session) and outlived its parent is
// adopted and ended with the child; without end_descendants it is not ours.
TEST(ChildProcess, EndingAChildEndsWhatLeftItsGroup) {
  for (const bool contained : {true, false}) {
    SCOPED_TRACE(contained);
    // The detached shell speaks once it has its own session.
    ChildOptions options =
        shell("setsid sh -c 'echo $$; exec sleep 60 </dev/null >/dev/null 2>&1' & exec sleep 60");
    options.end_descendants = contained;
    auto child = ChildProcess::spawn(options);
    ASSERT_TRUE(child);
    auto line = next_line(*child, ChildStream::stdout_stream);
    ASSERT_TRUE(line);
    const pid_t detached = std::stoi(*line);
    EXPECT_TRUE(child->end_and_wait());
    if (contained) {
      EXPECT_TRUE(process_gone(detached));
    } else {
      EXPECT_FALSE(process_gone(detached));
      ::kill(detached, SIGKILL);
    }
  }
}

}  // namespace
}  // namespace kelbrin::platform
