/*
 * Checks the path functions as pure text work under Linux rules: no path named here has to exist.
 * A table runs each path through splitting, parent and file name; the second test covers joining
 * and separators.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

namespace kelbrin::platform {
namespace {

TEST(Path, SplitJoinParentAndName) {
  struct Case {
    const char* path;
    const char* root;
    std::vector<std::string> components;
    std::optional<std::string> parent;
    const char* name;
  };
  const Case cases[] = {
      {"/", "/", {}, std::nullopt, ""},
      {"/a/b/c.json", "/", {"a", "b", "c.json"}, "/a/b", "c.json"},
      {"//a///b/", "/", {"a", "b"}, "//a", ""},
      {"/a/./b", "/", {"a", "b"}, "/a/.", "b"},
      {"a/../b", "", {"a", "..", "b"}, "a/..", "b"},
      {"name", "", {"name"}, std::nullopt, "name"},
      {"/top", "/", {"top"}, "/", "top"},
      {"", "", {}, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    PathParts parts = split_path(c.path);
    EXPECT_EQ(parts.root, c.root);
    EXPECT_EQ(parts.components, c.components);
    // Parents keep the text as written while components drop empty parts and ".": "//a///b/"
    // splits into a and b, its parent is "//a", and its name is empty because it ends in a
    // separator.
    EXPECT_EQ(parent_path(c.path), c.parent);
    EXPECT_EQ(path_file_name(c.path), c.name);
  }
}

TEST(Path, JoinAndAbsolute) {
  EXPECT_EQ(join_path("/a", "b"), "/a/b");
  EXPECT_EQ(join_path("/a/", "b"), "/a/b");
  // An absolute second part replaces the first.
  EXPECT_EQ(join_path("/a", "/b"), "/b");
  EXPECT_EQ(join_path("", "b"), "b");
  EXPECT_TRUE(is_absolute_path("/x"));
  EXPECT_FALSE(is_absolute_path("x/y"));
  EXPECT_FALSE(is_absolute_path(""));
  EXPECT_EQ(path_separator(), '/');
  EXPECT_FALSE(is_path_separator('\\'));
}

}  // namespace
}  // namespace kelbrin::platform
