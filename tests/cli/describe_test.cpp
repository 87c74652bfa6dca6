#include "cli/commands/describe.h"

#include <gtest/gtest.h>

#include <set>

#include "json/writer.h"

namespace kelbrin::cli {
namespace {

const json::Value& at(const json::Value& v, std::initializer_list<std::string_view> keys) {
  const json::Value* cur = &v;
  for (std::string_view k : keys) {
    cur = cur->find(k);
    if (cur == nullptr) throw std::runtime_error("missing " + std::string(k));
  }
  return *cur;
}

TEST(Describe, CompactRoot) {
  auto answer = describe_commands(std::nullopt, false);
  ASSERT_TRUE(answer);
  EXPECT_EQ(at(*answer, {"cli", "command"}), json::Value("kelbrin"));
  EXPECT_EQ(at(*answer, {"cli", "mode"}), json::Value("compact"));
  EXPECT_EQ(at(*answer, {"cli", "options"}), json::Value::array());
  EXPECT_EQ(at(*answer, {"cli", "definition", "name"}), json::Value("kelbrin"));
  EXPECT_EQ(at(*answer, {"cli", "definition", "options"}), json::Value::array());
  EXPECT_EQ(at(*answer, {"cli", "definition", "commands"}).as_array().size(), 25u);
  EXPECT_EQ(at(*answer, {"discoveryVersion"}), json::Value(2));
  EXPECT_EQ(at(*answer, {"ok"}), json::Value(true));
  EXPECT_EQ(at(*answer, {"version"}), json::Value("2.1.2"));
  EXPECT_EQ(at(*answer, {"script", "protocol"}), json::Value("kelbrin.script-bridge.v1"));
  EXPECT_EQ(at(*answer, {"script", "primitives"}).as_array().size(), 31u);
  EXPECT_EQ(at(*answer, {"cli"}).find("commands"), nullptr);
  for (std::string_view text : {"", "   ", "kelbrin"}) {
    auto same = describe_commands(std::string(text), false);
    ASSERT_TRUE(same);
    EXPECT_EQ(*same, *answer) << text;
  }
}

TEST(Describe, PathTextsSelectTheSameLeaf) {
  auto a = describe_commands("kelbrin recipes run", false);
  auto b = describe_commands("recipes   run", false);
  auto c = describe_commands("\trecipes\xe3\x80\x80run kelbrin\n", false);
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(*a, *b);
  EXPECT_EQ(*a, *c);
  EXPECT_EQ(at(*a, {"cli", "command"}), json::Value("kelbrin recipes run"));
  const json::Value& definition = at(*a, {"cli", "definition"});
  EXPECT_EQ(at(definition, {"command"}), json::Value("kelbrin recipes run"));
  EXPECT_EQ(at(definition, {"name"}), json::Value("run"));
  EXPECT_EQ(at(*a, {"cli", "options"}), at(definition, {"options"}));
  EXPECT_FALSE(at(definition, {"options"}).as_array().empty());
}

TEST(Describe, UnknownWordsFail) {
  for (std::string text : {"recipes bogus", "recipes run more", "Recipes"}) {
    auto answer = describe_commands(text, false);
    ASSERT_FALSE(answer) << text;
    EXPECT_EQ(answer.error(), new_error("COMMAND_UNKNOWN", "unknown command: " + text));
  }
}

TEST(Describe, CompactLeafCarriesPathSpecificHelp) {
  auto answer = describe_commands("recipes list", false);
  ASSERT_TRUE(answer);
  bool seen = false;
  for (const json::Value& option : at(*answer, {"cli", "options"}).as_array()) {
    if (at(option, {"name"}) == json::Value("all")) {
      seen = true;
      EXPECT_EQ(at(option, {"summary"}), json::Value("Include retained recipe history"));
    }
  }
  EXPECT_TRUE(seen);
}

TEST(Describe, AllModeListsLeavesAndADeduplicatedCatalog) {
  auto answer = describe_commands(std::nullopt, true);
  ASSERT_TRUE(answer);
  const json::Value& cli = at(*answer, {"cli"});
  EXPECT_EQ(at(cli, {"mode"}), json::Value("all"));
  const json::Array& commands = at(cli, {"commands"}).as_array();
  EXPECT_EQ(commands.size(), 129u);
  const json::Object& definitions = at(cli, {"optionDefinitions"}).as_object();
  const json::Object& groups = at(cli, {"optionGroups"}).as_object();
  EXPECT_EQ(groups.size(), 7u);
  for (const json::Value& command : commands) {
    EXPECT_EQ(at(command, {"options"}), json::Value::array());
    for (const json::Value& ref : at(command, {"optionRefs"}).as_array()) {
      EXPECT_TRUE(definitions.contains(ref.as_string())) << ref.as_string();
    }
    for (const auto& member : at(command, {"optionSemantics"}).as_object()) {
      EXPECT_NE(member.value,
                at(definitions.find(member.key) ? *definitions.find(member.key) : json::Value(),
                   {"summary"}));
    }
  }
  for (const auto& group : groups) {
    for (const json::Value& id : group.value.as_array()) {
      EXPECT_TRUE(definitions.contains(id.as_string())) << id.as_string();
    }
  }
  EXPECT_EQ(at(*definitions.find("all"), {"summary"}),
            json::Value("Command-specific value; see the command constraints and template"));
}

TEST(Describe, AllModeOfOneLeaf) {
  auto answer = describe_commands("query", true);
  ASSERT_TRUE(answer);
  const json::Array& commands = at(*answer, {"cli", "commands"}).as_array();
  ASSERT_EQ(commands.size(), 1u);
  EXPECT_EQ(json::to_compact_string(at(commands[0], {"optionGroups"})),
            R"(["output","store","store","runtime","budget","profile","fields"])");
  EXPECT_EQ(json::to_compact_string(at(commands[0], {"optionRefs"})), R"(["recipe","revision"])");
  EXPECT_EQ(at(commands[0], {"optionSemantics"}), json::Value::object());
  auto map = describe_commands("analyze map", true);
  ASSERT_TRUE(map);
  const json::Value& semantics =
      at(at(*map, {"cli", "commands"}).as_array()[0], {"optionSemantics"});
  std::set<std::string> keys;
  for (const auto& m : semantics.as_object()) keys.insert(m.key);
  EXPECT_EQ(keys, (std::set<std::string>{"from", "kind", "size", "value"}));
}

TEST(Describe, GroupTree) {
  auto answer = describe_commands("assets", false);
  ASSERT_TRUE(answer);
  const json::Value& definition = at(*answer, {"cli", "definition"});
  const json::Array& subs = at(definition, {"commands"}).as_array();
  const json::Value& lock = subs.back();
  EXPECT_EQ(at(lock, {"name"}), json::Value("lock"));
  EXPECT_EQ(at(lock, {"summary"}), json::Value("Discover subcommands in this command group"));
  EXPECT_EQ(at(lock, {"commands"}).as_array().size(), 2u);
  EXPECT_EQ(lock.find("options"), nullptr);
  EXPECT_EQ(at(subs[0], {"commands"}), json::Value::array());
}

}  // namespace
}  // namespace kelbrin::cli
