// An index file another program holds open is told as in use, naming it,
// for writing and reading connections alike; once it is let go the index
// opens again. Where the system knows no such state the index just opens.
#include <gtest/gtest.h>

#include "platform/os_error.h"
#include "store/index_database.h"
#include "store_test_support.h"
#include "support/unshared_file.h"

namespace kelbrin::store {
namespace {

TEST(IndexInUse, AHeldIndexFileIsNamedAsInUse) {
  testing::TempHome dir;
  Store store = testing::open_or_die(dir.path());
  ASSERT_TRUE(open_index(store));
  const std::string path = store.path(layout::index);
  {
    kelbrin::testing::UnsharedFile holder(path);
    for (IndexAccess access : {IndexAccess::write, IndexAccess::read}) {
      Result<IndexConnection> opened = open_index(store, access);
      if (!holder.held()) {
        EXPECT_TRUE(opened) << opened.error().message;
        continue;
      }
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().code, "IO_ERROR");
      EXPECT_TRUE(opened.error().message.starts_with(platform::file_in_use_message)) << opened.error().message;
      const json::Value* named = opened.error().details.find("path");
      ASSERT_NE(named, nullptr);
      EXPECT_EQ(named->as_string(), path);
    }
  }
  EXPECT_TRUE(open_index(store, IndexAccess::read));
}

}  // namespace
}  // namespace kelbrin::store
