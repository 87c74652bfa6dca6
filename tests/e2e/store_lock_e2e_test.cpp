// The store's lock as the commands meet it: a holder that is stopped is
// waited on for a bounded time by every command and named in STORE_BUSY;
// a marker it left is never waited on; a write beside `home migrate` lands
// in the home in use or fails saying so.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "committed_inputs.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/file_hooks.h"
#include "run_kelbrin.h"

namespace kelbrin::e2e {
namespace {

namespace fs = std::filesystem;
using Texts = std::vector<std::string>;

/// The lowered wait of the test runs, milliseconds.
constexpr int test_wait_millis = 300;
/// A run that has not answered after this long waits without a bound, seconds.
constexpr int hung_after_seconds = 30;

// A process holding the home's mutation lock, stopped as a writer stopped
// midway is. Killed at the end, which releases the lock.
class StoppedHolder {
 public:
  explicit StoppedHolder(const fs::path& lock_file) {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
      if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
      // Stopped until killed: a hangup or a continue sent to its process
      // group (one left orphaned, say) must not let the lock go.
      ::signal(SIGHUP, SIG_IGN);
      for (;;) ::raise(SIGSTOP);
    }
    int status = 0;
    stopped_ = pid_ > 0 && ::waitpid(pid_, &status, WUNTRACED) == pid_ && WIFSTOPPED(status);
  }
  ~StoppedHolder() { end(); }
  StoppedHolder(const StoppedHolder&) = delete;
  StoppedHolder& operator=(const StoppedHolder&) = delete;

  bool stopped() const { return stopped_; }
  pid_t pid() const { return pid_; }
  /// Kills it, as a writer killed while it held the lock.
  void end() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  bool stopped_ = false;
};

std::string lock_test_quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

struct BoundedAnswer {
  json::Value value;  // null when it printed no JSON
  int status = -1;
  double seconds = 0;
};

// Runs kelbrin in `dir` with stdin empty, killed when it has not answered
// after `hung_after_seconds`; safe to call from several threads, each run
// with its own `slot` for its output.
BoundedAnswer run_bounded(const fs::path& dir, const Texts& args, int slot, const std::map<std::string, std::string>& env) {
  const fs::path out = dir / (".lock-out-" + std::to_string(slot));
  std::string command = "cd " + lock_test_quoted(dir.string()) +
                        " && unset KELBRIN_HOME KELBRIN_RECIPE_HOME KELBRIN_SKILL_HOME USERPROFILE && export";
  for (const auto& [k, v] : env) command += " " + lock_test_quoted(k + "=" + v);
  command += " && exec timeout -s KILL " + std::to_string(hung_after_seconds) + " " + lock_test_quoted(kelbrin_binary());
  for (const std::string& a : args) command += " " + lock_test_quoted(a);
  command += " </dev/null >" + lock_test_quoted(out.string()) + " 2>/dev/null";
  const auto start = std::chrono::steady_clock::now();
  const int waited = std::system(command.c_str());
  BoundedAnswer answer;
  answer.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  answer.status = WIFEXITED(waited) ? WEXITSTATUS(waited) : -1;
  if (auto parsed_value = json::parse_json(slurp(out))) answer.value = std::move(*parsed_value);
  return answer;
}

// Every command path of the catalog `describe` prints.
void collect_command_paths(const json::Value& commands, const std::string& prefix, std::vector<std::string>& paths) {
  for (const json::Value& command : commands.as_array()) {
    const std::string path = prefix + (prefix.empty() ? "" : " ") + command.find("name")->as_string();
    const json::Value* inner = command.find("commands");
    if (inner != nullptr && !inner->as_array().empty()) {
      collect_command_paths(*inner, path, paths);
    } else {
      paths.push_back(path);
    }
  }
}

Texts command_words(const std::string& path) {
  Texts words;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t space = path.find(' ', start);
    if (space == std::string::npos) space = path.size();
    words.push_back(path.substr(start, space - start));
    start = space + 1;
  }
  return words;
}

// A home with one recipe, one bundle and the fixture program kept.
struct StoreLockHome {
  Scratch scratch;
  std::string home = (scratch.dir() / "store").string();
  Texts with_home(Texts args) const {
    args.insert(args.end(), {"--home", home, "--json"});
    return args;
  }
  std::string fill() const {
    scratch.write("Game.exe", "MZ lock test executable");
    scratch.write("cap.json", R"({"schema":"kelbrin.capability.v1","id":"cap.one","name":"Cap"})");
    scratch.write("cap2.json", R"({"schema":"kelbrin.capability.v1","id":"cap.two","name":"Cap"})");
    for (const Texts& args : {Texts{"recipes", "import", "cap.json", "--build", "b1", "--exe", "Game.exe"},
                              Texts{"bundles", "save", "set", "cap.one"},
                              Texts{"analyze", "search", "--exe", program_a, "--build", "demo@1", "--pattern", "48 8d 0d"}}) {
      const std::string code = code_of(parsed(scratch.run(with_home(args))));
      if (code != "none") return args[0] + " " + args[1] + ": " + code;
    }
    return "";
  }
};

// Arguments that take a command past its own checks to the store.
const std::map<std::string, Texts> store_reaching_arguments = {
    {"recipes show", {"cap.one"}},
    {"recipes history", {"cap.one"}},
    {"recipes export", {"cap.one", "exported"}},
    {"recipes import", {"cap2.json", "--build", "b1", "--exe", "Game.exe"}},
    {"bundles export", {"set", "--out", "bundled"}},
    {"bundles save", {"other", "cap.one"}},
    {"analyze search", {"--exe", program_a, "--build", "demo@1", "--pattern", "48 8d 0d"}},
    {"analyze index", {"--exe", program_a, "--build", "demo@1"}},
    {"analyze inspect", {"--exe", program_a, "--build", "demo@1", "--rva", "0x1008"}},
    {"analyze xrefs", {"--exe", program_a, "--build", "demo@1", "--rva", "0x1008"}},
    {"analyze anchor", {"--exe", program_b, "--build", "demo@2", "--rva", "0x1008", "--kind", "rip"}},
    {"assets import", {"--input", "cap2.json", "--id", "note"}},
};

// With a holder of the lock stopped, every command of the catalog answers
// within the bound, and each one that waits for the lock names the holder.
// The commands that must reach the lock (a read that shares it, a write,
// an analysis of a module not kept yet) answer STORE_BUSY; a read that
// needs no lock, and an analysis of a module kept already, answer. With
// the marker of a publication stopped midway, opening the store needs the
// lock: every read answers STORE_BUSY within the bound; once the holder is
// dead the marker is recovered.
TEST(StoreLock, EveryCommandAnswersWithinTheBoundBesideAStoppedHolder) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "the lock's wait is lowered only in test builds";
  StoreLockHome h;
  ASSERT_EQ(h.fill(), "");
  std::vector<std::string> paths;
  collect_command_paths(*parsed(h.scratch.run({"describe", "--json"})).find("cli")->find("definition")->find("commands"), "",
                paths);
  ASSERT_GT(paths.size(), 100u);
  const std::map<std::string, std::string> env = {
      {"HOME", h.scratch.home().string()},
      {"KELBRIN_PACKAGE_ROOT", "/kelbrin-package-root"},
      {"KELBRIN_TEST_LOCK_WAIT_MILLIS", std::to_string(test_wait_millis)},
  };
  const fs::path marker = fs::path(h.home) / "v2" / "index-dirty";
  for (bool marked : {false, true}) {
    SCOPED_TRACE(marked ? "a publication's marker left" : "no marker");
    StoppedHolder holder(fs::path(h.home) / "v2" / "mutation.lock");
    ASSERT_TRUE(holder.stopped());
    if (marked) h.scratch.write(marker, "recipe publication pending");
    std::vector<BoundedAnswer> answers(paths.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> workers;
    for (int slot = 0; slot < 4; ++slot) {
      workers.emplace_back([&, slot] {
        for (std::size_t i = next++; i < paths.size(); i = next++) {
          Texts args = command_words(paths[i]);
          if (auto extra = store_reaching_arguments.find(paths[i]); extra != store_reaching_arguments.end()) {
            args.insert(args.end(), extra->second.begin(), extra->second.end());
          }
          answers[i] = run_bounded(h.scratch.dir(), h.with_home(args), slot, env);
        }
      });
    }
    for (std::thread& worker : workers) worker.join();
    std::map<std::string, std::string> codes;
    for (std::size_t i = 0; i < paths.size(); ++i) {
      SCOPED_TRACE(paths[i]);
      const BoundedAnswer& a = answers[i];
      EXPECT_NE(a.status, 137) << "still waiting after " << hung_after_seconds << " s";
      // The bridge speaks its own framing, never a JSON answer.
      if (paths[i] != "bridge") {
        EXPECT_FALSE(a.value.is_null()) << "no JSON answer, status " << a.status;
      }
      codes[paths[i]] = code_of(a.value);
      if (codes[paths[i]] != "STORE_BUSY") continue;
      const json::Value* details = a.value.find("error")->find("details");
      ASSERT_NE(details, nullptr);
      ASSERT_NE(details->find("holderPid"), nullptr) << json::to_compact_string(a.value);
      EXPECT_EQ(*details->find("holderPid"), json::Value(static_cast<std::uint64_t>(holder.pid())));
      EXPECT_EQ(*details->find("waitedMillis"), json::Value(static_cast<std::uint64_t>(test_wait_millis)));
    }
    std::set<std::string> busy = {"recipes check", "recipes export", "bundles export", "recipes import",
                                  "assets status", "recipes status", "analyze anchor", "bundles save",
                                  "assets import"};
    std::set<std::string> answered = {"home show", "analyze search", "analyze index", "analyze xrefs"};
    if (marked) {
      for (const char* read : {"recipes list", "recipes show", "builds list", "database status",
                               "database lock status", "assets lock recover", "recipes resume"}) {
        busy.insert(read);
      }
      answered = {"home show"};
    } else {
      answered.insert({"recipes list", "recipes show", "builds list", "database status"});
    }
    for (const std::string& path : busy) EXPECT_EQ(codes[path], "STORE_BUSY") << path;
    for (const std::string& path : answered) EXPECT_EQ(codes[path], "none") << path;
    if (marked) {
      holder.end();
      EXPECT_EQ(code_of(parsed(h.scratch.run(h.with_home({"recipes", "list"})))), "none");
      EXPECT_FALSE(fs::exists(marker)) << "a dead writer's marker is recovered";
    }
  }
}

// A home chosen by the saved configuration, with a recipe and a few
// megabytes of kept files, so that moving it takes a moment.
struct SavedHome {
  Scratch scratch;
  std::map<std::string, std::string> env{{"HOME", scratch.home().string()},
                                         {"APPDATA", (scratch.dir() / "appdata").string()},
                                         {"KELBRIN_PACKAGE_ROOT", "/kelbrin-package-root"}};
  std::string old_home = (scratch.dir() / "old").string();
  std::string new_home = (scratch.dir() / "new").string();

  BoundedAnswer run(const Texts& args, int slot = 0, std::map<std::string, std::string> extra = {}) const {
    Texts with_json = args;
    with_json.push_back("--json");
    std::map<std::string, std::string> variables = env;
    for (const auto& [k, v] : extra) variables[k] = v;
    return run_bounded(scratch.dir(), with_json, slot, variables);
  }
  bool fill() const {
    scratch.write("Game.exe", "MZ lock test executable");
    scratch.write("cap.json", R"({"schema":"kelbrin.capability.v1","id":"cap.one","name":"Cap"})");
    scratch.write("cap2.json", R"({"schema":"kelbrin.capability.v1","id":"cap.two","name":"Cap"})");
    if (code_of(run({"home", "set", old_home}).value) != "none") return false;
    for (int i = 0; i < 4; ++i) {
      const std::string bytes(2'000'000 + i, static_cast<char>('a' + i));
      scratch.write("old/assets/sha256/" + sha256_hex(bytes), bytes);
    }
    return code_of(run({"recipes", "import", "cap.json", "--build", "b1", "--exe", "Game.exe"}).value) == "none";
  }
  // The recipe ids the home in use lists.
  std::set<std::string> recipes() const {
    std::set<std::string> ids;
    const json::Value listed = run({"recipes", "list"}).value;
    const json::Value* recipes = listed.is_object() ? listed.find("recipes") : nullptr;
    if (recipes == nullptr) return ids;
    for (const json::Value& recipe : recipes->as_array()) {
      if (const json::Value* id = recipe.find("id"); id != nullptr && id->is_string()) ids.insert(id->as_string());
    }
    return ids;
  }
};

const Texts second_import = {"recipes", "import", "cap2.json", "--build", "b1", "--exe", "Game.exe"};

// A write started beside `home migrate` lands in the home in use, or fails
// saying the home moved (or that the lock stayed busy): never a success
// into the folder left behind.
TEST(StoreLock, AWriteBesideHomeMigrateLandsInTheHomeInUse) {
  std::map<std::string, int> outcomes;
  for (int delay : {0, 5, 15, 30, 60}) {
    SCOPED_TRACE("the write starts " + std::to_string(delay) + " ms after the migration");
    SavedHome h;
    ASSERT_TRUE(h.fill());
    BoundedAnswer migrated;
    std::thread migration([&] { migrated = h.run({"home", "migrate", "--target", h.new_home}, 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    const BoundedAnswer written = h.run(second_import, 1);
    migration.join();
    ASSERT_EQ(code_of(migrated.value), "none") << json::to_compact_string(migrated.value);
    ASSERT_EQ(code_of(h.run({"home", "show"}).value), "none");
    const std::string code = code_of(written.value);
    ++outcomes[code];
    const std::set<std::string> listed = h.recipes();
    EXPECT_TRUE(listed.contains("cap.one"));
    if (code == "none") {
      EXPECT_TRUE(listed.contains("cap.two")) << "the write answered, so the home in use holds it";
    } else {
      EXPECT_TRUE(code == "HOME_MOVED" || code == "STORE_BUSY") << json::to_compact_string(written.value);
    }
  }
  for (const auto& [code, count] : outcomes) std::cout << code << ": " << count << "\n";
}

// `home migrate` killed at a spread of its disk changes, then `home
// recover` with a write beside it: whatever the recovery answers, a write
// that answered is in the home in use, and one that lost the race says so.
TEST(StoreLock, AWriteBesideTheRecoveryOfAKilledMigrateIsKept) {
  if (!platform::file_hooks_enabled) GTEST_SKIP() << "file hooks are off in this build";
  int recovered_beside = 0;
  for (int stop : {3, 9, 16, 24, 33}) {
    SCOPED_TRACE("killed at change " + std::to_string(stop));
    SavedHome h;
    ASSERT_TRUE(h.fill());
    const BoundedAnswer killed =
        h.run({"home", "migrate", "--target", h.new_home}, 0, {{"KELBRIN_TEST_KILL_AT", std::to_string(stop)}});
    const fs::path records = h.scratch.dir() / "appdata/kelbrin/migrations";
    if (killed.status == 0 || !fs::exists(records) || fs::is_empty(records)) continue;
    auto record = json::parse_json(slurp(fs::directory_iterator(records)->path()));
    ASSERT_TRUE(record);
    BoundedAnswer recovered;
    std::thread recovery(
        [&] { recovered = h.run({"home", "recover", "--operation-id", record->find("id")->as_string()}, 0); });
    std::this_thread::sleep_for(std::chrono::milliseconds(15));
    const BoundedAnswer written = h.run(second_import, 1);
    recovery.join();
    const std::string recovery_code = code_of(recovered.value);
    EXPECT_TRUE(recovery_code == "none" || recovery_code == "HOME_MIGRATION_CONFLICT")
        << json::to_compact_string(recovered.value);
    recovered_beside += recovery_code == "none" ? 1 : 0;
    const std::set<std::string> listed = h.recipes();
    EXPECT_TRUE(listed.contains("cap.one"));
    const std::string code = code_of(written.value);
    if (code == "none") {
      EXPECT_TRUE(listed.contains("cap.two")) << "the write answered, so the home in use holds it";
    } else {
      EXPECT_TRUE(code == "HOME_MOVED" || code == "STORE_BUSY") << json::to_compact_string(written.value);
    }
  }
  EXPECT_GT(recovered_beside, 0) << "no recovery ran beside a write";
}

}  // namespace
}  // namespace kelbrin::e2e
