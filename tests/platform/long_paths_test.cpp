// The file calls of the platform layer past the 260 characters Windows
// once allowed a path: absolute, relative, with "." and ".." and either
// separator (here and under Wine), and the names Windows keeps for devices.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/path.h"
#include "temp_folder.h"

namespace kelbrin::platform {
namespace {

using testing::TempFolder;
using testing::write_bytes;

// Five folders of 60 characters below `base`.
std::vector<std::string> deep_folders(const std::string& base) {
  std::vector<std::string> folders;
  std::string at = base;
  for (int i = 0; i < 5; ++i) {
    at = join_path(at, "Berichte 報告 " + std::string(44, 'x') + std::to_string(i));
    folders.push_back(at);
  }
  return folders;
}

TEST(LongPaths, EveryFileCallWorksPastTheOldLimit) {
  TempFolder dir;
  const std::vector<std::string> folders = deep_folders(dir.path());
  const std::string& deep = folders.back();
  ASSERT_GT(deep.size(), 300u);
  ASSERT_TRUE(create_directories(deep));
  ASSERT_TRUE(create_directory(join_path(deep, "x")));

  const std::string a = join_path(deep, "a.json");
  write_bytes(a, "eins");
  auto found = file_attributes(a, LinkMode::no_follow);
  ASSERT_TRUE(found && *found) << (found ? "" : found.error().message);
  EXPECT_EQ((*found)->size, 4u);
  EXPECT_TRUE(names_regular_file(a));
  auto read = read_whole_file(a, 100);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, "eins");
  auto opened = File::open_read(a);
  ASSERT_TRUE(opened) << opened.error().message;
  auto final_path = opened->final_path();
  ASSERT_TRUE(final_path) << final_path.error().message;
  EXPECT_EQ(path_spelling(*final_path), path_spelling(canonical_path(a).value_or("")));
  EXPECT_TRUE(opened->close());

  // "." and ".." and a "/" in the path are resolved before it is handed on.
  const std::string b = deep + "/x/../." + std::string(1, path_separator()) + "b.json";
  write_bytes(join_path(deep, "new.json"), "zwei");
  ASSERT_TRUE(replace_file(join_path(deep, "new.json"), b));
  ASSERT_TRUE(link_new(a, join_path(deep, "c.json")));
  ASSERT_TRUE(rename_new(join_path(deep, "c.json"), join_path(join_path(deep, "x"), "d.json")));
  EXPECT_EQ(read_whole_file(join_path(deep, "b.json"), 100).value_or(""), "zwei");

  auto listed = list_directory(deep);
  ASSERT_TRUE(listed) << listed.error().message;
  std::vector<std::string> names;
  for (const DirectoryEntry& entry : *listed) names.push_back(entry.name);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.json", "b.json", "x"}));

  for (const std::string& file : {a, join_path(deep, "b.json"), join_path(join_path(deep, "x"), "d.json")})
    EXPECT_TRUE(remove_file(file)) << file;
  EXPECT_TRUE(remove_directory(join_path(deep, "x")));
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) EXPECT_TRUE(remove_directory(*it)) << *it;
}

TEST(PathNameFaults, DeviceNamesAndQuotesAreFaultsOnWindowsOnly) {
  const bool windows = path_separator() == '\\';
  struct Case {
    const char* path;
    std::optional<NameFault> fault;  // on Windows
    const char* component;
  };
  const Case cases[] = {
      {"CON", NameFault::reserved_device, "CON"},
      {"C:\\Berichte\\nul.txt", NameFault::reserved_device, "nul.txt"},
      {"aux .json", NameFault::reserved_device, "aux .json"},
      {"prn\\a.json", NameFault::reserved_device, "prn"},
      {"COM9", NameFault::reserved_device, "COM9"},
      {"lpt1.tar.gz", NameFault::reserved_device, "lpt1.tar.gz"},
      {"CONOUT$", NameFault::reserved_device, "CONOUT$"},
      {"Berichte\" --json", NameFault::quote, "\" --json"},
      {"C:\\Daten\\aux.home", NameFault::reserved_device, "aux.home"},
      {"Berichte\\antwort.", NameFault::trailing_dot_or_space, "antwort."},
      {"Berichte \\antwort.json", NameFault::trailing_dot_or_space, "Berichte "},
      {"C:\\Heim\\..\\x.json", std::nullopt, ""},
      {".\\x.json", std::nullopt, ""},
      {"CONSOLE.json", std::nullopt, ""},
      {"com10", std::nullopt, ""},
      {"nul-bericht.json", std::nullopt, ""},
      {"\\\\?\\C:\\x\\CON", std::nullopt, ""},
      {"\\\\.\\NUL", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<PathNameFault> fault = path_name_fault(c.path);
    if (!windows || !c.fault) {
      EXPECT_FALSE(fault.has_value());
      continue;
    }
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->fault, *c.fault);
    EXPECT_EQ(fault->component, c.component);
  }
}

}  // namespace
}  // namespace kelbrin::platform
