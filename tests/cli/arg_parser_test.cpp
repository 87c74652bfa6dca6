#include "cli/arg_parser.h"

#include <gtest/gtest.h>

#include "cli/command_invocation.h"

namespace kelbrin::cli {
namespace {

struct Parsed {
  std::string path;
  std::vector<std::string> items;
  std::map<std::string, std::vector<std::string>> values;
  std::set<std::string> flags;
};

std::expected<ParsedCommandLine, ParseStop> parse(std::vector<std::string> words) {
  static const CommandNode root = build_command_tree();
  return parse_command_line(root, words);
}

TEST(ArgParser, AcceptedCommandLines) {
  struct Case {
    std::vector<std::string> words;
    Parsed expected;
  };
  const Case cases[] = {
      {{"recipes", "list", "--json"}, {"recipes list", {}, {}, {"json"}}},
      {{"database"}, {"database", {}, {}, {}}},
      {{"query", "self-health", "--pid", "1234", "--field", "health", "--json"},
       {"query", {"self-health"}, {{"pid", {"1234"}}, {"field", {"health"}}}, {"json"}}},
      // A single-value option takes the next word whatever it begins with.
      {{"doctor", "--out", "--json"}, {"doctor", {}, {{"out", {"--json"}}}, {}}},
      {{"memory", "read", "--address", "-5"}, {"memory read", {}, {{"address", {"-5"}}}, {}}},
      {{"validate", "--input", "-"}, {"validate", {}, {{"input", {"-"}}}, {}}},
      // Repeats append, in order.
      {{"analyze", "index", "--max-instructions", "5", "--max-instructions", "7"},
       {"analyze index", {}, {{"max-instructions", {"5", "7"}}}, {}}},
      // A list option swallows the following words up to the next option.
      {{"recipes", "migrate", "--module-file", "a=a.dll", "self-health", "--json"},
       {"recipes migrate", {}, {{"module-file", {"a=a.dll", "self-health"}}}, {"json"}}},
      {{"query", "--field", "a", "-3", "--param", "x=1", "--field", "b"},
       {"query", {}, {{"field", {"a", "-3", "b"}}, {"param", {"x=1"}}}, {}}},
      {{"query", "--field=a", "b"}, {"query", {"b"}, {{"field", {"a"}}}, {}}},
      // Offsets are written with a sign: only a "--" word ends a list.
      {{"memory", "chain", "--offset", "-0x10", "-8", "0x20", "-x", "--json"},
       {"memory chain", {}, {{"offset", {"-0x10", "-8", "0x20", "-x"}}}, {"json"}}},
      {{"memory", "chain", "--offset", "-", "--offset", "-0X1f"},
       {"memory chain", {}, {{"offset", {"-", "-0X1f"}}}, {}}},
      {{"doctor", "-0x10"}, {"doctor", {"-0x10"}, {}, {}}},
      {{"describe", "--command=recipes run"}, {"describe", {}, {{"command", {"recipes run"}}}, {}}},
      {{"doctor", "--", "--json", "-x"}, {"doctor", {"--json", "-x"}, {}, {}}},
      {{"doctor", "-", "-7"}, {"doctor", {"-", "-7"}, {}, {}}},
      {{"assets", "lock", "status", "--id", "x"}, {"assets lock status", {}, {{"id", {"x"}}}, {}}},
      {{"doctor", "--overwrite", "--json", "--json"}, {"doctor", {}, {}, {"json", "overwrite"}}},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.words);
    ASSERT_TRUE(parsed) << c.words[0] << " " << c.words.size() << ": " << parsed.error().text;
    EXPECT_EQ(parsed->path, c.expected.path);
    EXPECT_EQ(parsed->items, c.expected.items) << c.expected.path;
    EXPECT_EQ(parsed->values, c.expected.values) << c.expected.path;
    EXPECT_EQ(parsed->flags, c.expected.flags) << c.expected.path;
  }
}

TEST(ArgParser, Stops) {
  struct Case {
    std::vector<std::string> words;
    ParseStopKind kind;
    std::string fragment;
  };
  const Case cases[] = {
      {{}, ParseStopKind::error, "Usage: kelbrin <COMMAND>"},
      {{"--help"}, ParseStopKind::help, "Commands:\n  describe"},
      {{"--version"}, ParseStopKind::version, "kelbrin 2.1.2\n"},
      {{"recipes", "--version"}, ParseStopKind::error, "unexpected argument '--version'"},
      {{"recipes", "--help"}, ParseStopKind::help, "Archive, execute and migrate"},
      {{"help", "recipes", "run"}, ParseStopKind::help, "Usage: kelbrin recipes run"},
      {{"recipes", "help"}, ParseStopKind::help, "Usage: kelbrin recipes <COMMAND>"},
      {{"help", "nothing"}, ParseStopKind::error, "unrecognized subcommand 'nothing'"},
      {{"recipes"}, ParseStopKind::error, "'kelbrin recipes' requires a subcommand"},
      {{"assets", "lock"}, ParseStopKind::error, "'kelbrin assets lock' requires a subcommand"},
      {{"database", "lock"}, ParseStopKind::error, "requires a subcommand"},
      {{"analyze", "matches"}, ParseStopKind::error, "requires a subcommand"},
      {{"recipes", "bogus"}, ParseStopKind::error, "unrecognized subcommand 'bogus'"},
      {{"Recipes", "list"}, ParseStopKind::error, "unrecognized subcommand 'Recipes'"},
      {{"recipes", "--json", "list"}, ParseStopKind::error, "unexpected argument '--json'"},
      {{"targets", "--pid", "1"}, ParseStopKind::error, "unexpected argument '--pid'"},
      {{"doctor", "--out"}, ParseStopKind::error, "a value is required for '--out <PATH>'"},
      {{"query", "--field", "--json"}, ParseStopKind::error, "a value is required for '--field"},
      {{"doctor", "-j"}, ParseStopKind::error, "unexpected argument '-j'"},
      {{"doctor", "--json=yes"}, ParseStopKind::error, "unexpected value 'yes'"},
      {{"doctor", "--length", "3"}, ParseStopKind::error, "unexpected argument '--length'"},
      {{"query", "--help"}, ParseStopKind::help, "Examples:\n  kelbrin query self-health"},
      {{"query", "--out", "x", "--help"}, ParseStopKind::help, "Usage: kelbrin query"},
  };
  for (const Case& c : cases) {
    auto parsed = parse(c.words);
    ASSERT_FALSE(parsed) << (c.words.empty() ? "(none)" : c.words[0]);
    EXPECT_EQ(parsed.error().kind, c.kind) << c.fragment;
    EXPECT_NE(parsed.error().text.find(c.fragment), std::string::npos)
        << parsed.error().text << "\n-- wanted: " << c.fragment;
    EXPECT_TRUE(parsed.error().text.ends_with("\n"));
  }
}

TEST(ArgParser, NegativeNumbers) {
  for (std::string_view w : {"-1", "-0", "-12.5", "-1e3", "-2E-4", "-.5", "-0x10", "-0XfF"}) {
    EXPECT_TRUE(is_negative_number(w)) << w;
  }
  for (std::string_view w :
       {"-", "--", "-x", "-1x", "-1e", "-e5", "5", "-1.2.3", "--5", "-0x", "-0xg", "-x10"}) {
    EXPECT_FALSE(is_negative_number(w)) << w;
  }
}

}  // namespace
}  // namespace kelbrin::cli
