// The crash-point machinery shared by every sweep: a driver process run with
// KELBRIN_TEST_KILL_AT set so that it kills itself at the N-th mutating file
// call, the choice of points to try, home copies, and the checks any home
// must pass once it was reopened after a kill.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "json/writer.h"
#include "platform/file_hooks.h"
#include "schema/document_validation.h"
#include "store/index_database.h"
#include "store/recipe_manifest.h"
#include "store/records.h"
#include "store/leftover_temporaries.h"
#include "store/mutation_lock.h"
#include "store/reindex.h"
#include "support/sweep_points.h"
#include "store/revisions.h"
#include "store/store.h"
#include "store/store_files.h"
#include "store/store_integrity.h"

extern char** environ;

namespace kelbrin::store::testing {

using kelbrin::test_support::crash_points;
using kelbrin::test_support::full_sweep;

/// The driver program the test binary was given (KELBRIN_CRASH_DRIVER).
inline std::string crash_driver() {
  const char* path = std::getenv("KELBRIN_CRASH_DRIVER");
  return path != nullptr ? path : "";
}

/// Runs the driver with `args`, killed at call `kill_at` (0: never); the exit
/// status as waitpid reports it. Standard output goes to `out` when given.
inline int run_driver(const std::vector<std::string>& args, std::uint64_t kill_at, const std::string& out) {
  std::vector<std::string> env_texts;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with(platform::kill_at_variable)) continue;
    env_texts.emplace_back(*e);
  }
  if (kill_at != 0) env_texts.push_back(std::string(platform::kill_at_variable) + "=" + std::to_string(kill_at));
  std::vector<char*> env;
  for (std::string& t : env_texts) env.push_back(t.data());
  env.push_back(nullptr);
  std::vector<std::string> argv_texts = {crash_driver()};
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& t : argv_texts) argv.push_back(t.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.empty() ? "/dev/null" : out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

inline bool killed_by_crash_point(int status) { return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL; }

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void copy_home(const std::string& from, const std::string& to) {
  std::filesystem::remove_all(to);
  std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
}

/// What the index says, for comparing the live index with a rebuild.
inline std::pair<std::vector<RevisionSummary>, std::set<std::pair<std::string, std::string>>> index_view(
    const Store& store) {
  auto revisions = list_recipe_revisions(store, true);
  EXPECT_TRUE(revisions) << revisions.error().message;
  auto records = list_records(store, std::nullopt);
  EXPECT_TRUE(records) << records.error().message;
  std::set<std::pair<std::string, std::string>> keys;
  if (records) {
    for (const StoredRecord& r : *records) keys.emplace(r.kind, r.id);
  }
  return {revisions ? *revisions : std::vector<RevisionSummary>{}, keys};
}

/// Temporaries left in `home`, found by their names: "." + name + "-" +
/// UUID + ".tmp" anywhere but v2/cache, and UUID + ".tmp", ".gz" or
/// ".claim" in v2/staging.
inline std::vector<std::string> temporaries_in(const std::string& home) {
  static const std::string uuid = "[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}";
  static const std::regex sibling("\\..+-" + uuid + "\\.tmp");
  static const std::regex staged(uuid + "\\.(tmp|gz|claim)");
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home)) {
    const std::string relative = std::filesystem::relative(entry.path(), home).generic_string();
    if (!entry.is_regular_file() || relative.starts_with("v2/cache/")) continue;
    const std::string name = entry.path().filename().string();
    const bool in_staging = relative.starts_with("v2/staging/");
    if (std::regex_match(name, sibling) || (in_staging && std::regex_match(name, staged))) found.push_back(relative);
  }
  return found;
}

/// Temporaries swept by `check_home` so far in this process.
inline std::uint64_t temporaries_swept = 0;

/// The checks every crash point must pass once the home was reopened: no
/// marker left, every document readable and valid, every manifest's
/// revision verified, the integrity check clean, the index equal to a
/// fresh rebuild, and whatever temporaries the kill left taken by the
/// cleanup's sweep.
inline void check_home(const std::string& home, const std::string& context) {
  SCOPED_TRACE(context);
  auto store = open_store(home);
  ASSERT_TRUE(store) << store.error().message;
  for (std::string_view marker : {layout::recovery_marker, layout::index_dirty_marker}) {
    EXPECT_FALSE(std::filesystem::exists(store->path(marker))) << marker;
  }
  for (std::string_view folder : {layout::revisions, layout::operations, layout::records}) {
    const auto files = list_json_files_sorted(store->path(folder));
    ASSERT_TRUE(files);
    for (const std::string& file : *files) {
      auto value = read_bounded_json_file(file);
      ASSERT_TRUE(value) << file << ": " << value.error().message;
      EXPECT_TRUE(schema::validate_current_asset(*value)) << file;
    }
  }
  const auto manifests = list_json_files_sorted(store->path(layout::revisions));
  ASSERT_TRUE(manifests);
  for (const std::string& file : *manifests) {
    auto manifest = read_recipe_manifest(file);
    ASSERT_TRUE(manifest) << file;
    EXPECT_TRUE(verify_manifest_revision(*manifest)) << file;
  }
  auto integrity = check_store_integrity(*store);
  ASSERT_TRUE(integrity) << integrity.error().message;
  EXPECT_TRUE(integrity->issues.empty()) << json::to_compact_string(integrity_report_to_json(*integrity));
  auto live = index_view(*store);
  ASSERT_TRUE(reindex_store(*store));
  auto rebuilt = index_view(*store);
  EXPECT_EQ(live.first, rebuilt.first);
  EXPECT_EQ(live.second, rebuilt.second);

  const std::vector<std::string> left = temporaries_in(home);
  auto lock = MutationLock::acquire(*store);
  ASSERT_TRUE(lock);
  auto swept = remove_leftover_temporaries(*store, lock->token());
  ASSERT_TRUE(swept) << swept.error().message;
  EXPECT_EQ(swept->files, left.size());
  EXPECT_EQ(temporaries_in(home), std::vector<std::string>{});
  temporaries_swept += swept->files;
}

}  // namespace kelbrin::store::testing
