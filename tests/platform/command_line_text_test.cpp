// Command lines to paste: each word quoted by the rules of the shell it is
// meant for, so that the shell hands the program the same words.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_line_text.h"

namespace kelbrin::platform {
namespace {

TEST(CommandLineText, QuotesEachWordByTheShellsRules) {
  struct Case {
    std::vector<std::string> words;
    const char* posix;
    const char* windows;
  };
  const Case cases[] = {
      {{"recipes", "run", "--id", "a.b@1"}, "kelbrin recipes run --id a.b@1",
       "kelbrin recipes run --id a.b@1"},
      {{"--target-exe", "Z:\\games\\Wow.exe"}, "kelbrin --target-exe 'Z:\\games\\Wow.exe'",
       "kelbrin --target-exe Z:\\games\\Wow.exe"},
      {{"--home", "C:\\Users\\Jo Ann\\.kelbrin"}, "kelbrin --home 'C:\\Users\\Jo Ann\\.kelbrin'",
       "kelbrin --home \"C:\\Users\\Jo Ann\\.kelbrin\""},
      {{""}, "kelbrin ''", "kelbrin \"\""},
      {{"it's"}, "kelbrin 'it'\\''s'", "kelbrin \"it's\""},
      {{"say \"hi\""}, "kelbrin 'say \"hi\"'", "kelbrin \"say \\\"hi\\\"\""},
      // Backslashes before a quote, or before the closing quote, are doubled.
      {{"a b\\"}, "kelbrin 'a b\\'", "kelbrin \"a b\\\\\""},
      {{"a\\\"b c"}, "kelbrin 'a\\\"b c'", "kelbrin \"a\\\\\\\"b c\""},
      {{"a&b|c", "50%"}, "kelbrin 'a&b|c' 50%", "kelbrin \"a&b|c\" \"50%\""},
      {{"Zähler\\spieler.json"}, "kelbrin 'Zähler\\spieler.json'", "kelbrin Zähler\\spieler.json"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(command_line_text(c.words, QuotingRules::posix_shell), c.posix) << c.posix;
    EXPECT_EQ(command_line_text(c.words, QuotingRules::windows), c.windows) << c.windows;
  }
}

}  // namespace
}  // namespace kelbrin::platform
