#include "cli/commands/store_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "cli/dispatch.h"

namespace kelbrin::cli {
namespace {

namespace fs = std::filesystem;

CommandInvocation invocation(std::string path, OptionMap options = {}, std::vector<std::string> items = {}) {
  CommandInvocation inv;
  inv.path = std::move(path);
  inv.options = std::move(options);
  inv.items = std::move(items);
  return inv;
}

// The shared argument rules: which option wins, when an item counts, and
// what a missing argument says.
TEST(StoreCommandArguments, LookupOrderAndMissingArguments) {
  using Reader = Result<std::string> (*)(const CommandInvocation&);
  struct Case {
    std::string_view name;
    Reader reader;
    OptionMap options;
    std::vector<std::string> items;
    std::string_view expected;  // the value, or the ARGUMENT_REQUIRED message
    bool ok;
  };
  const Case cases[] = {
      {"input over source", input_path_from_command, {{"source", {"s"}}, {"input", {"i"}}}, {"x"}, "i", true},
      {"source over item", input_path_from_command, {{"source", {"s"}}}, {"x"}, "s", true},
      {"input from item", input_path_from_command, {}, {"x"}, "x", true},
      {"no input", input_path_from_command, {}, {}, "supply --input or an input path", false},
      {"last value counts", input_path_from_command, {{"input", {"a", "b"}}}, {}, "b", true},
      {"empty value is present", input_path_from_command, {{"input", {""}}}, {"x"}, "", true},
      {"id over recipe", recipe_selector_from_command, {{"recipe", {"r"}}, {"id", {"i"}}}, {}, "i", true},
      {"recipe from item", recipe_selector_from_command, {}, {"name"}, "name", true},
      {"no recipe", recipe_selector_from_command, {}, {}, "supply --id or a recipe name", false},
      {"target over out", destination_from_command, {{"out", {"o"}}, {"target", {"t"}}}, {}, "t", true},
      {"out over path", destination_from_command, {{"path", {"p"}}, {"out", {"o"}}}, {}, "o", true},
      {"to over export", destination_from_command, {{"export", {"e"}}, {"to", {"t"}}}, {}, "t", true},
      {"destination is item 2", destination_from_command, {}, {"recipe", "dest"}, "dest", true},
      {"item 1 is not a destination", destination_from_command, {}, {"recipe"},
       "supply --target for the destination", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CommandInvocation inv = invocation("x", c.options, c.items);
    auto got = c.reader(inv);
    if (c.ok) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.expected);
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().code, "ARGUMENT_REQUIRED");
      EXPECT_EQ(got.error().message, c.expected);
      EXPECT_TRUE(got.error().details.is_null());
    }
  }
}

// Refusals that come before any home is touched.
TEST(StoreCommands, HomeArgumentRefusals) {
  struct Case {
    CommandInvocation inv;
    std::string_view code;
    std::string_view message;
  };
  const Case cases[] = {
      {invocation("home bogus"), "COMMAND_UNSUPPORTED", "unknown home command"},
      {invocation("home set"), "ARGUMENT_REQUIRED", "supply a home directory"},
      {invocation("home set", {{"path", {""}}}, {"ignored"}), "HOME_PATH_INVALID", "home path cannot be empty"},
      {invocation("home recover"), "ARGUMENT_REQUIRED", "supply migration --id"},
      {invocation("home migration-status"), "ARGUMENT_REQUIRED", "supply migration --id"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.inv.path);
    auto outcome = dispatch_command(c.inv);
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().code, c.code);
    EXPECT_EQ(outcome.error().message, c.message);
  }
}

TEST(StoreCommands, OtherPathsOpenTheStoreFirst) {
  fs::path home = fs::path(KELBRIN_BINARY_DIR) / "tests/store-tmp/StoreCommands.OtherPaths";
  fs::remove_all(home);
  OptionMap options{{"home", {home.string()}}};

  auto unsupported = dispatch_store_command(invocation("assets bogus", options));
  ASSERT_FALSE(unsupported);
  EXPECT_EQ(unsupported.error().code, "COMMAND_UNSUPPORTED");
  EXPECT_EQ(unsupported.error().message, "store command unavailable: assets bogus");
  EXPECT_TRUE(fs::is_directory(home / "v2/records"));

  auto lock = dispatch_store_command(invocation("database lock status", options));
  ASSERT_TRUE(lock);
  EXPECT_EQ(*lock, *dispatch_store_command(invocation("assets lock status", options)));
  EXPECT_EQ(lock->find("file")->as_string(), (fs::canonical(home) / "v2/mutation.lock").string());
  fs::remove_all(home);
}

}  // namespace
}  // namespace kelbrin::cli
