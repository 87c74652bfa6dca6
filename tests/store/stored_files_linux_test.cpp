// Stored files that must be regular files: a FIFO where one belongs is
// refused up front, as a folder is, and never read or waited on.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <optional>

#include "core/sha256.h"
#include "store/home_migration.h"
#include "store/operations.h"
#include "store/records.h"
#include "store/store_identity.h"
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

}  // namespace
}  // namespace kelbrin::store
