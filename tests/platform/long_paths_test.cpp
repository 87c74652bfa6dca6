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

// Every rule of the check as a pure function of the text: the Windows
// rules and the Linux ones, on either system.
TEST(PathNameFaults, WindowsRulesRefuseWhatWindowsWouldNotNameAndLinuxRulesNothing) {
  struct Case {
    const char* path;
    std::optional<NameFault> fault;  // under Windows rules
    const char* component;
  };
  const Case cases[] = {
      // Device names: bare, any case, with an extension, with a colon.
      {"CON", NameFault::reserved_device, "CON"},
      {"nul", NameFault::reserved_device, "nul"},
      {"C:\\Berichte\\nul.txt", NameFault::reserved_device, "nul.txt"},
      {"aux .json", NameFault::reserved_device, "aux .json"},
      {"prn\\a.json", NameFault::reserved_device, "prn"},
      {"COM9", NameFault::reserved_device, "COM9"},
      {"lpt1.tar.gz", NameFault::reserved_device, "lpt1.tar.gz"},
      {"CONOUT$", NameFault::reserved_device, "CONOUT$"},
      {"C:\\Daten\\aux.home", NameFault::reserved_device, "aux.home"},
      {"NUL:", NameFault::reserved_device, "NUL:"},
      {"CON:", NameFault::reserved_device, "CON:"},
      {"COM1:", NameFault::reserved_device, "COM1:"},
      {"aux:", NameFault::reserved_device, "aux:"},
      {"C:\\Daten\\nul:x", NameFault::reserved_device, "nul:x"},
      // ... and after the device and verbatim prefixes.
      {"\\\\.\\NUL", NameFault::reserved_device, "NUL"},
      {"\\\\?\\NUL", NameFault::reserved_device, "NUL"},
      {"//./con", NameFault::reserved_device, "con"},
      {"\\\\.\\COM1\\x", NameFault::reserved_device, "COM1"},
      {"\\\\.\\pipe\\kelbrin", NameFault::device_namespace, "\\\\.\\pipe"},
      {"\\\\?\\GLOBALROOT\\Device\\Null", NameFault::device_namespace, "\\\\?\\GLOBALROOT"},
      {"\\\\.\\UNC\\server\\share\\x", NameFault::device_namespace, "\\\\.\\UNC"},
      // Streams: a colon anywhere but after a drive letter.
      {"antwort.json:versteckt", NameFault::stream, "antwort.json:versteckt"},
      {"C:\\Daten\\a.json:s:$DATA", NameFault::stream, "a.json:s:$DATA"},
      {"Daten:x\\a.json", NameFault::stream, "Daten:x"},
      {"\\\\?\\C:\\Daten\\a.json:s", NameFault::stream, "a.json:s"},
      {"\\\\server\\share\\a:b", NameFault::stream, "a:b"},
      // A quote, a leading space, a final dot or space.
      {"Berichte\" --json", NameFault::quote, "\" --json"},
      {" C:\\Heim", NameFault::leading_space, " C:"},
      {"  heim", NameFault::leading_space, "  heim"},
      {"Berichte\\antwort.", NameFault::trailing_dot_or_space, "antwort."},
      {"Berichte\\antwort ", NameFault::trailing_dot_or_space, "antwort "},
      {"Berichte \\antwort.json", NameFault::trailing_dot_or_space, "Berichte "},
      {"C:\\Daten\\...", NameFault::trailing_dot_or_space, "..."},
      // Names that are files like any other.
      {"C:\\Heim\\..\\x.json", std::nullopt, ""},
      {".\\x.json", std::nullopt, ""},
      {"C:x.json", std::nullopt, ""},
      {"c:/Daten/x.json", std::nullopt, ""},
      {"\\\\server\\share\\x.json", std::nullopt, ""},
      {"Daten\\ leer.json", std::nullopt, ""},
      {"CONSOLE.json", std::nullopt, ""},
      {"com10", std::nullopt, ""},
      {"COM0", std::nullopt, ""},
      {"nul-bericht.json", std::nullopt, ""},
      {"\\\\?\\C:\\x\\CON", std::nullopt, ""},
      {"\\\\?\\C:\\x\\antwort.", std::nullopt, ""},
      {"\\\\?\\UNC\\server\\share\\x.json", std::nullopt, ""},
      {"\\\\.\\C:\\x.json", std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_FALSE(path_name_fault(c.path, PathRules::posix).has_value()) << "every byte but / and NUL names a file";
    const std::optional<PathNameFault> fault = path_name_fault(c.path, PathRules::windows);
    if (!c.fault) {
      EXPECT_FALSE(fault.has_value()) << fault->component;
      continue;
    }
    ASSERT_TRUE(fault.has_value());
    EXPECT_EQ(fault->fault, *c.fault);
    EXPECT_EQ(fault->component, c.component);
  }
  // The check without rules is the one of the system it runs on.
  EXPECT_EQ(native_path_rules(), path_separator() == '\\' ? PathRules::windows : PathRules::posix);
  EXPECT_EQ(path_name_fault("NUL:").has_value(), native_path_rules() == PathRules::windows);
}

}  // namespace
}  // namespace kelbrin::platform
