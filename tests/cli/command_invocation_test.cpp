#include "cli/command_invocation.h"

#include <gtest/gtest.h>

#include "json/writer.h"

namespace kelbrin::cli {
namespace {

OptionMap params(std::vector<std::string> values) {
  return OptionMap{{"param", std::move(values)}};
}

TEST(CommandInvocation, FilledFromTheParserInTableOrder) {
  ParsedCommandLine parsed;
  parsed.path = "query";
  parsed.items = {"a", "b"};
  parsed.values = {{"max-results", {"5", "7"}}, {"pid", {"1"}}, {"empty", {}}};
  parsed.flags = {"overwrite", "json"};
  CommandInvocation inv = invocation_from_parse(parsed);
  EXPECT_EQ(inv.path, "query");
  EXPECT_EQ(inv.items, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(inv.options.size(), 2u);
  EXPECT_EQ(std::vector<std::string>(inv.flags.begin(), inv.flags.end()),
            (std::vector<std::string>{"json", "overwrite"}));
  EXPECT_EQ(option_value(inv.options, "max-results"), "7");
  EXPECT_EQ(option_values(inv.options, "max-results"), (std::vector<std::string>{"5", "7"}));
  EXPECT_EQ(option_values(inv.options, "absent"), std::vector<std::string>{});
  EXPECT_FALSE(option_value(inv.options, "absent"));
  EXPECT_TRUE(has_flag(inv.flags, "json"));
  EXPECT_FALSE(has_flag(inv.flags, "all"));
  CommandInvocation copy = clone_command_invocation(inv);
  copy.path = "recipes run";
  EXPECT_EQ(inv.path, "query");
  EXPECT_EQ(copy.options, inv.options);
}

TEST(CommandInvocation, RequiredArguments) {
  CommandInvocation inv;
  inv.path = "recipes show";
  auto item = required_item(inv);
  ASSERT_FALSE(item);
  EXPECT_EQ(item.error(), new_error("ARGUMENT_REQUIRED", "recipes show needs argument 1"));
  inv.items = {"first", "second"};
  EXPECT_EQ(required_item(inv), "first");
  auto field = required_option(inv.options, "field");
  ASSERT_FALSE(field);
  EXPECT_EQ(field.error(), new_error("ARGUMENT_REQUIRED", "--field is required"));
  inv.options["field"] = {"a", "b"};
  EXPECT_EQ(required_option(inv.options, "field"), "b");
}

TEST(CommandInvocation, NamedParameters) {
  struct Case {
    std::vector<std::string> values;
    std::string expected;  // compact JSON, or the error message
  };
  const Case cases[] = {
      {{}, "{}"},
      {{"a=1", "b=x=y"}, R"({"a":"1","b":"x=y"})"},
      {{"a="}, R"({"a":""})"},
      {{"a=1", "a=2"}, "duplicate or empty parameter: a"},
      {{"=3"}, "duplicate or empty parameter: "},
      {{"a=1", "novalue"}, "--param requires name=value"},
  };
  // What was given without "=" is echoed back.
  auto bare = named_parameters(params({"a=1", "slot 7"}));
  ASSERT_FALSE(bare);
  EXPECT_EQ(*bare.error().details.find("given"), json::Value("slot 7"));
  EXPECT_NE(bare.error().details.find("nextAction")->as_string().find("--param slot 7=VALUE"), std::string::npos);
  for (const Case& c : cases) {
    auto result = named_parameters(params(c.values));
    if (result) {
      EXPECT_EQ(json::to_compact_string(*result), c.expected);
    } else {
      EXPECT_EQ(result.error().code, "ARGUMENT_INVALID");
      EXPECT_EQ(result.error().message, c.expected);
    }
  }
}

}  // namespace
}  // namespace kelbrin::cli

namespace kelbrin::cli {
namespace {

TEST(CommandInvocation, OptionUnsigned) {
  OptionMap options{{"max-results", {"5", "7"}}, {"size", {"0x20"}}, {"bad", {"ten"}}};
  EXPECT_EQ(option_unsigned(options, "max-results", 1), 7u);
  EXPECT_EQ(option_unsigned(options, "size", 1), 32u);
  EXPECT_EQ(option_unsigned(options, "absent", 99), 99u);
  auto bad = option_unsigned(options, "bad", 1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), new_error("INTEGER_INVALID", "invalid unsigned integer: ten"));
}

}  // namespace
}  // namespace kelbrin::cli
