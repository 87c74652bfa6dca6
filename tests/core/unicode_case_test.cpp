// Full Unicode lower-casing, against texts lowered by python3's str.lower()
// (the same mapping: special casings and the final sigma included).
#include "core/unicode_case.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace kelbrin {
namespace {

TEST(UnicodeLower, AgreesWithAnOutsideLowerCasing) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},
      {"ABC xyz 019", "abc xyz 019"},
      {"ÀÉÎÕÜ", "àéîõü"},
      {"İstanbul", "i̇stanbul"},
      {"ΣΑΣ", "σας"},
      {"ΌΣΟΣ ΟΔΟΣ", "όσος οδος"},
      {"AΣ", "aς"},
      {"AΣ.", "aς."},
      {"AΣB", "aσb"},
      {"Σ", "σ"},
      {"Straße", "straße"},
      {"ẞ", "ß"},
      {"ǅǄǈ", "ǆǆǉ"},
      {"ＡＢＣ", "ａｂｃ"},
      {"Ω K Å", "ω k å"},
      {"ПРИВЕТ Мир", "привет мир"},
      {"ԱԲԳ", "աբգ"},
      {"𐐀𐐁", "𐐨𐐩"},
      {"ⒶⒷ", "ⓐⓑ"},
      {"ᲐᲑ", "აბ"},
      {"I ı İ", "i ı i̇"},
      {"ΑΪ́", "αΐ"},
      {"Ⅻ", "ⅻ"},
      {"RecipeMAIN-Ϋ́", "recipemain-ΰ"},
  };
  for (const auto& [text, lowered] : cases) EXPECT_EQ(unicode_lower(text), lowered) << text;
}

TEST(UnicodeLower, BytesThatAreNotUtf8BecomeReplacementCharacters) {
  EXPECT_EQ(unicode_lower("A\xff"
                          "B"),
            "a\xef\xbf\xbd"
            "b");
  EXPECT_EQ(unicode_lower("\xc3"), "\xef\xbf\xbd");
}

TEST(UnicodeLower, ALongTextIsLoweredWhole) {
  std::string text;
  std::string lowered;
  for (int i = 0; i < 100000; ++i) {
    text += "ÀΣ ";
    lowered += "àς ";
  }
  EXPECT_EQ(unicode_lower(text), lowered);
}

}  // namespace
}  // namespace kelbrin
