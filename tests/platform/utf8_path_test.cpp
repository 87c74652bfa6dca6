// std::filesystem paths made from the program's UTF-8 text, and read back
// as text, name the files the platform layer names by that text (on Windows
// both go through one UTF-16 conversion; here and under Wine).
#include "core/utf8_path.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <type_traits>

#include "core/text.h"
#include "temp_folder.h"

namespace kelbrin::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;
using testing::write_bytes;

// Windows names files in UTF-16; Linux in bytes.
constexpr bool utf16_names = std::is_same_v<fs::path::value_type, wchar_t>;

TEST(Utf8Path, NamesInEveryScriptNameTheFilesThePlatformLayerMade) {
  TempFolder dir;
  // Latin with umlauts, Cyrillic, CJK, and an emoji (a surrogate pair) with a space.
  const std::set<std::string> names = {"Spiele Zähler", "Счётчик", "計數器", "🎮 game"};
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    write_bytes(dir / name, name);
    const fs::path path = utf8_path(dir / name);
    std::error_code ec;
    EXPECT_TRUE(fs::is_regular_file(path, ec)) << ec.message();
    EXPECT_EQ(fs::file_size(path, ec), name.size()) << ec.message();
    EXPECT_EQ(path_utf8(path), dir / name);
    EXPECT_EQ(path_utf8(path.filename()), name);
  }
  // The names std::filesystem lists, read back as text, are the same names.
  std::set<std::string> listed;
  for (const fs::directory_entry& entry : fs::directory_iterator(utf8_path(dir.path())))
    listed.insert(path_utf8(entry.path().filename()));
  EXPECT_EQ(listed, names);
}

TEST(Utf8Path, TextNoNameCanHoldBecomesTheReplacementCharacterAndNeverThrows) {
  for (const std::string text : {"a\xFF" "b", "\xC0\x80", "\xED\xA0\x80", "Z\xC3"}) {
    // Linux names are bytes: any bytes come back as they were.
    EXPECT_EQ(path_utf8(utf8_path(text)), utf16_names ? to_valid_utf8(text) : text);
  }
  if (utf16_names) {
    // An unpaired surrogate, which a Windows name may hold.
    const fs::path lone(std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'});
    EXPECT_EQ(path_utf8(lone), "a\xEF\xBF\xBD" "b");
  }
}

}  // namespace
}  // namespace kelbrin::platform
