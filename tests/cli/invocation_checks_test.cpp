#include "cli/invocation_checks.h"

#include <gtest/gtest.h>

namespace kelbrin::cli {
namespace {

CommandInvocation invocation_of(std::string path, std::vector<std::string> items,
                                std::vector<std::pair<std::string, std::string>> options = {}) {
  CommandInvocation invocation;
  invocation.path = std::move(path);
  invocation.items = std::move(items);
  for (auto& [id, value] : options) invocation.options[id].push_back(value);
  return invocation;
}

// A next action pasted as printed is refused wherever its placeholder lands;
// a value that only contains one, or is no placeholder of ours, passes.
TEST(InvocationChecks, PlaceholdersPastedAsValues) {
  struct Case {
    CommandInvocation invocation;
    std::string message;  // empty when accepted
    std::string located;  // "option" or "item" member of the details
  };
  const Case cases[] = {
      {invocation_of("recipes migrate", {"r"}, {{"target-build", "<build key of this executable>"}}),
       "--target-build holds the placeholder <build key of this executable> as printed; put the build "
       "key of the target executable, PRODUCT@VERSION (the --build its builds import or builds capture "
       "was given) there",
       "option"},
      {invocation_of("recipes migrate", {"r"}, {{"target-exe", "<path of the target executable>"}}),
       "--target-exe holds the placeholder <path of the target executable> as printed; put the path of "
       "the target executable file there",
       "option"},
      {invocation_of("recipes migrate", {"r"}, {{"module-file", "lib.dll=<path of lib.dll>"}}),
       "--module-file holds the placeholder <path of lib.dll> as printed; put the path of that module's "
       "file on disk there",
       "option"},
      {invocation_of("resolutions resume", {"op"}, {{"source-manifest", "m=<source-manifest.json>"}}),
       "--source-manifest holds the placeholder <source-manifest.json> as printed; put the path of the "
       "source build's runtime-capture manifest.json there",
       "option"},
      {invocation_of("recipes finalize", {"<recipe-id>"}),
       "argument 1 holds the placeholder <recipe-id> as printed; put the recipe's id (recipes list shows "
       "them) there",
       "item"},
      {invocation_of("recipes migrate", {"r"}, {{"target-build", "demo@2"}, {"module-file", "a=b/a.dll"}}), "", ""},
      {invocation_of("memory scan", {}, {{"text", "a <value> b"}}), "", ""},
      {invocation_of("memory scan", {}, {{"text", "<html>"}}), "", ""},
      {invocation_of("recipes export", {"cap.one", "dest"}), "", ""},
  };
  for (const Case& c : cases) {
    Result<void> checked = check_invocation_words(c.invocation);
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked) << c.message;
    EXPECT_EQ(checked.error().code, "ARGUMENT_INVALID");
    EXPECT_EQ(checked.error().message, c.message);
    EXPECT_NE(checked.error().details.find(c.located), nullptr) << c.message;
    EXPECT_NE(checked.error().details.find("replaceWith"), nullptr) << c.message;
  }
}

TEST(InvocationChecks, PositionalWordsBeyondWhatACommandTakes) {
  struct Case {
    CommandInvocation invocation;
    std::string message;  // empty when accepted
  };
  const Case cases[] = {
      {invocation_of("skill install", {"extra"}), "skill install takes no positional argument; unexpected 'extra'"},
      {invocation_of("skill status", {"a", "b"}), "skill status takes no positional argument; unexpected 'a'"},
      {invocation_of("doctor", {"x"}), "doctor takes no positional argument; unexpected 'x'"},
      {invocation_of("describe", {"recipes", "save"}), "describe takes at most 1 positional argument; unexpected 'save'"},
      // A value written without its option would otherwise scan every value in silence.
      {invocation_of("memory scan", {"1250"}, {{"type", "u32"}}),
       "memory scan takes no positional argument; unexpected '1250'"},
      {invocation_of("home show", {"a b"}), "home show takes no positional argument; unexpected 'a b'"},
      {invocation_of("home set", {"/h", "/i"}), "home set takes at most 1 positional argument; unexpected '/i'"},
      {invocation_of("home set", {"/h"}), ""},
      {invocation_of("describe", {"recipes"}), ""},
      {invocation_of("memory exec", {"reader.mjs"}), ""},
      {invocation_of("templates show", {"recipe"}), ""},
      {invocation_of("skill install", {}), ""},
      // Commands whose handler decides how many words it reads are not limited here.
      {invocation_of("recipes export", {"cap.one", "dest"}), ""},
      {invocation_of("resolutions restart", {"a", "b", "c"}), ""},
  };
  for (const Case& c : cases) {
    Result<void> checked = check_invocation_words(c.invocation);
    if (c.message.empty()) {
      EXPECT_TRUE(checked) << c.invocation.path << ": " << checked.error().message;
      continue;
    }
    ASSERT_FALSE(checked) << c.message;
    EXPECT_EQ(checked.error().code, "ARGUMENT_INVALID");
    EXPECT_EQ(checked.error().message, c.message);
    EXPECT_EQ(checked.error().details.find("items")->as_array().size(), c.invocation.items.size());
  }
}

}  // namespace
}  // namespace kelbrin::cli
