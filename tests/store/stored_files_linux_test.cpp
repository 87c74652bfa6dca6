// Stored files that must be regular files: a FIFO where one belongs is
// refused up front, as a folder is, and never read or waited on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <map>
#include <optional>

#include "core/sha256.h"
#include "store/asset_retention.h"
#include "store/asset_store.h"
#include "store/home_migration.h"
#include "store/operations.h"
#include "store/records.h"
#include "store/store_identity.h"
#include "store/store_integrity.h"
#include "store/store_values.h"
#include "json/writer.h"
#include "store_test_support.h"

namespace kelbrin::store {
namespace {

using testing::TempHome;

template <class T>
std::optional<Error> failure_of(const Result<T>& result) {
  return result ? std::nullopt : std::optional<Error>(result.error());
}

TEST(StoredFiles, AFifoWhereAStoredFileBelongsIsRefusedUpFront) {
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  HomeRequest request;
  request.environment = EnvironmentMap{{"APPDATA", dir / "app"}};
  const std::string sha = sha256_hex("asset");
  struct Case {
    std::string name;
    std::string path;
    std::function<std::optional<Error>()> read;
    std::string code;
    std::string message;
  };
  const Case cases[] = {
      {"operation", operation_path(store, "op"),
       [&] { return failure_of(read_operation(store, "op")); }, "MANIFEST_INVALID",
       "operation must be a regular file"},
      {"record", record_path(store, "build", "b"),
       [&] { return failure_of(read_record(store, "build", "b")); },
       "MANIFEST_INVALID", "manifest is not a bounded regular file"},
      {"migration record", *home_migration_record_path(request, "m"),
       [&] { return failure_of(load_home_migration("m", request)); },
       "MANIFEST_INVALID", "manifest is not a bounded regular file"},
      {"asset", store.path("assets/sha256/" + sha),
       [&] { return failure_of(read_asset_bytes(store, sha, 100)); },
       "ASSET_SOURCE_INVALID", "asset must be a regular file"},
  };
  std::filesystem::create_directories(dir / "app/kelbrin/migrations");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(::mkfifo(c.path.c_str(), 0600), 0) << c.path;
    std::optional<Error> error = c.read();
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, c.code);
    EXPECT_EQ(error->message, c.message);
  }
}

// The integrity check reads no name of a document folder that holds no
// regular file, and reports each with its path; an operation that cannot be
// read is an issue too, and every other document is still checked.
TEST(StoredFiles, TheIntegrityCheckReportsDocumentsThatAreNoRegularFile) {
  TempHome dir;
  Store store = testing::open_or_die(dir.path());
  ASSERT_TRUE(put_record(store, "note", "kept", json::Value::object(), {}));
  const std::string fifo_operation = operation_path(store, "fifo");
  const std::string folder_operation = operation_path(store, "folder");
  const std::string broken_operation = operation_path(store, "broken");
  const std::string dangling_record = record_path(store, "note", "dangling");
  const std::string fifo_record = record_path(store, "note", "fifo");
  const std::string folder_revision = store.path("v2/revisions/folder.json");
  ASSERT_EQ(::mkfifo(fifo_operation.c_str(), 0600), 0);
  std::filesystem::create_directory(folder_operation);
  testing::write_file(broken_operation, "{");
  std::filesystem::create_symlink(dir / "nowhere.json", dangling_record);
  ASSERT_EQ(::mkfifo(fifo_record.c_str(), 0600), 0);
  std::filesystem::create_directory(folder_revision);

  auto report = check_store_integrity(store);
  ASSERT_TRUE(report) << report.error().message;
  std::map<std::string, std::string> issues;  // path: code
  for (const json::Value& issue : report->issues) {
    ASSERT_NE(issue.find("file"), nullptr) << json::to_compact_string(issue);
    const std::string& path = issue.find("file")->as_string();
    issues[path] = issue.find("error")->find("code")->as_string();
    if (path != broken_operation) {
      EXPECT_NE(issue.find("error")->find("message")->as_string().find(path), std::string::npos);
    }
  }
  const std::map<std::string, std::string> expected = {
      {fifo_operation, "MANIFEST_INVALID"}, {folder_operation, "MANIFEST_INVALID"},
      {broken_operation, "JSON_INVALID"},   {dangling_record, "MANIFEST_INVALID"},
      {fifo_record, "MANIFEST_INVALID"},    {folder_revision, "MANIFEST_INVALID"},
  };
  EXPECT_EQ(issues, expected) << json::to_compact_string(integrity_report_to_json(*report));
  EXPECT_EQ(report->checkedRevisions, 0u);
}

// A damaged index that was a FIFO is kept aside in v2/cache: what walks the
// cache counts it as no bytes and never opens it, and a home migration
// leaves it out.
TEST(StoredFiles, AFifoKeptInTheCacheBreaksNoWalk) {
  TempHome dir;
  Store store = testing::open_or_die(dir / "home");
  testing::write_file(store.path("v2/cache/corrupt-index-a"), "12345");
  ASSERT_EQ(::mkfifo(store.path("v2/cache/corrupt-index-b").c_str(), 0600), 0);
  auto bytes = measure_tree_bytes(store.path("v2/cache"));
  ASSERT_TRUE(bytes) << bytes.error().message;
  EXPECT_EQ(*bytes, 5u);
  auto usage = asset_storage_status(store);
  ASSERT_TRUE(usage) << usage.error().message;
  EXPECT_EQ(usage->cacheBytes, 5u);
  EXPECT_TRUE(check_asset_budget(store, 1));
  std::vector<MigrationFile> files;
  ASSERT_TRUE(collect_home_files(store.root(), store.root(), files));
  std::vector<std::string> cached;
  for (const MigrationFile& file : files) {
    if (file.path.starts_with("v2/cache/")) cached.push_back(file.path);
  }
  EXPECT_EQ(cached, std::vector<std::string>{"v2/cache/corrupt-index-a"});
}

}  // namespace
}  // namespace kelbrin::store
