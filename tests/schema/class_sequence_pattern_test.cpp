// The direct matcher against the regular-expression engine: wherever it
// takes a pattern, both give the same answer for every subject.
#include "schema/class_sequence_pattern.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "schema/pattern.h"
#include "schema/schema_catalog.h"

namespace kelbrin::schema {
namespace {

// Holds the direct matcher and the regular-expression engine to the same answers. One helper
// gathers pattern strings from the schema catalog, another builds a fixed list of texts, and
// expect_same_answers compiles a pattern both with the default engines and with regex_only and
// compares the results text by text. The tests feed it the catalog's patterns and a hand-written
// table of accepted and refused shapes; the last test pins repeat counts at their limits with
// known answers.
void collect_patterns(const json::Value& v, std::set<std::string>& out) {
  if (v.is_object()) {
    for (const auto& [key, child] : v.as_object()) {
      // A member named pattern whose value is an object is not taken as a pattern, but it is still
      // searched below. The set drops patterns that occur in several places.
      if (key == "pattern" && child.is_string()) out.insert(child.as_string());
      collect_patterns(child, out);
    }
  } else if (v.is_array()) {
    for (const json::Value& child : v.as_array()) collect_patterns(child, out);
  }
}

// Subjects near the shapes the patterns describe: digit runs of every
// length around their bounds, each class edge, case, prefixes, separators,
// a final line feed and bytes outside ASCII (valid and invalid UTF-8).
std::vector<std::string> subjects() {
  std::vector<std::string> out = {"", "\n", "0x", "0X", "-0x", "0x\n", "x", "é", "\xff", "/"};
  const std::string hex = "0123456789abcdefABCDEF";
  for (std::size_t n = 0; n <= 70; ++n) {
    std::string digits;
    // The step of 7 shares no factor with the 22 characters, so a long run visits each of them,
    // and n shifts the start: n = 3 gives "3aB".
    for (std::size_t i = 0; i < n; ++i) digits.push_back(hex[(i * 7 + n) % hex.size()]);
    for (std::string_view prefix : {"", "0x", "-0x", "0X", "recovery-group-", "A", "_"}) {
      const std::string head = std::string(prefix) + digits;
      out.push_back(head);
      out.push_back(head + "\n");
      out.push_back(head + "g");
      out.push_back(head + "é");
    }
    out.push_back(std::string(n, '7'));
    out.push_back(std::string(n, 'z'));
  }
  std::mt19937 random(18);
  // Holds the ends of the hexadecimal ranges and their neighbours: g and G follow f and F, and /
  // and : stand on either side of the digits in ASCII.
  const std::string alphabet = "09afgAFGxX-_/.:~\\ \n";
  for (int i = 0; i < 3000; ++i) {
    std::string s;
    const std::size_t n = random() % 24;
    for (std::size_t k = 0; k < n; ++k) s.push_back(alphabet[random() % alphabet.size()]);
    out.push_back(s);
  }
  return out;
}

// A failed ASSERT leaves only this helper, so the caller goes on with its next pattern. Both
// compilations must succeed, so callers may pass only patterns that the engine accepts.
void expect_same_answers(const std::string& source, const std::vector<std::string>& subjects) {
  Result<Pattern> direct = Pattern::compile(source);
  Result<Pattern> regex = Pattern::compile(source, PatternEngines::regex_only);
  ASSERT_TRUE(direct && regex) << source;
  for (const std::string& subject : subjects) {
    Result<bool> a = direct->search(subject);
    Result<bool> b = regex->search(subject);
    // An error counts as an answer too: both sides must fail together, and then with the same
    // code. A mismatch returns at once because the values are dereferenced next.
    ASSERT_EQ(a.has_value(), b.has_value()) << source << " on \"" << subject << '"';
    if (a) {
      EXPECT_EQ(*a, *b) << source << " on \"" << subject << '"';
    } else {
      EXPECT_EQ(a.error().code, b.error().code) << source;
    }
    // Where the direct matcher takes the pattern, it alone is exact.
    if (auto matcher = ClassSequencePattern::compile(source); matcher && b) {
      EXPECT_EQ(matcher->matches(subject), *b) << source << " on \"" << subject << '"';
    }
  }
}

TEST(ClassSequencePattern, AnswersAsTheEngineForEveryCatalogPattern) {
  std::set<std::string> patterns;
  collect_patterns(schema_catalog(), patterns);
  ASSERT_GT(patterns.size(), 10u);
  const std::vector<std::string> all = subjects();
  std::size_t taken = 0;
  for (const std::string& source : patterns) {
    if (ClassSequencePattern::compile(source)) ++taken;
    expect_same_answers(source, all);
  }
  // Most of the catalog's patterns are of the shape it takes.
  EXPECT_GT(taken * 2, patterns.size());
}

TEST(ClassSequencePattern, TakesDeterministicShapesAndLeavesTheRest) {
  struct Case {
    const char* source;
    bool taken;
  };
  // Among other things, the next character must settle whether a repeat goes on. After (?:ab)* a c
  // ends the run, but in (?:ab)*a the letter a could start another ab or be the last element, so
  // that pattern is refused.
  const Case cases[] = {
      {"^(?:[0-9a-fA-F]{2})*$", true},
      {"^(?:[0-9a-fA-F]{2})+$", true},
      {"^0x[0-9a-fA-F]{1,16}$", true},
      {"^-?0x[0-9a-fA-F]{1,16}$", true},
      {"^(?:[0-9a-fA-F]{64})?$", true},
      {"^[A-Za-z][A-Za-z0-9_]{0,63}$", true},
      {"^recovery-group-[0-9a-f]{24}$", true},
      {"^[0-9]{2,}$", true},
      {"^(?:ab)*c$", true},
      {"^$", true},
      {"^a*a$", false},                 // the run may have to give one back
      {"^[0-9]{1,3}-?[0-9]$", false},   // a skippable element hides the overlap
      {"^(?:ab)*a$", false},
      {"^a*?$", false},                 // lazy
      {"^a*+$", false},                 // possessive
      {"^[^a]$", false},                // negated class
      {"^(?:[0-9]+|0[xX][0-9a-fA-F]+)$", false},
      {"^(?:(?:ab)c)*$", false},        // nested group
      {"^(?:a*b)*$", false},            // a varying count inside a group
      {"^.*$", false},
      {"^\\d+$", false},
      {"^a{2,1}$", false},
      {"^a{,3}$", false},
      {"^a{70000}$", false},
      {"^[a-]$", false},
      {"^[]a]$", false},
      {"^/", false},                    // not anchored at the end
      {"0x[0-9a-f]+$", false},          // not anchored at the start
      {"^a$$", false},
  };
  std::vector<std::string> some = subjects();
  for (const Case& c : cases) {
    EXPECT_EQ(ClassSequencePattern::compile(c.source).has_value(), c.taken) << c.source;
    if (Pattern::compile(c.source, PatternEngines::regex_only)) expect_same_answers(c.source, some);
  }
}

TEST(ClassSequencePattern, CountsAtTheirBounds) {
  struct Case {
    const char* source;
    std::string subject;
    bool matches;
  };
  const std::string hex16(16, 'f');
  const std::string word63 = "a" + std::string(63, '_');
  // The long runs test parity over 100000 repeats: 200000 characters are whole pairs, 200001 leave
  // one over. For the optional group of 64, 128 characters fail because ? allows a single copy.
  const Case cases[] = {
      {"^0x[0-9a-fA-F]{1,16}$", "0x" + hex16, true},
      {"^0x[0-9a-fA-F]{1,16}$", "0x" + hex16 + "f", false},
      {"^0x[0-9a-fA-F]{1,16}$", "0x", false},
      {"^[A-Za-z][A-Za-z0-9_]{0,63}$", word63, true},
      {"^[A-Za-z][A-Za-z0-9_]{0,63}$", word63 + "_", false},
      {"^(?:[0-9a-fA-F]{64})?$", std::string(64, 'A'), true},
      {"^(?:[0-9a-fA-F]{64})?$", std::string(63, 'A'), false},
      {"^(?:[0-9a-fA-F]{64})?$", std::string(128, 'A'), false},
      {"^(?:[0-9a-fA-F]{2})*$", std::string(200001, 'a'), false},
      {"^(?:[0-9a-fA-F]{2})*$", std::string(200000, 'a'), true},
      {"^(?:ab)*c$", "ababc", true},
      {"^(?:ab)*c$", "abac", false},
  };
  for (const Case& c : cases) {
    auto matcher = ClassSequencePattern::compile(c.source);
    ASSERT_TRUE(matcher) << c.source;
    EXPECT_EQ(matcher->matches(c.subject), c.matches) << c.source << " on " << c.subject.size();
    Result<Pattern> regex = Pattern::compile(c.source, PatternEngines::regex_only);
    ASSERT_TRUE(regex);
    EXPECT_EQ(regex->search(c.subject), c.matches) << c.source << " on " << c.subject.size();
  }
}

}  // namespace
}  // namespace kelbrin::schema
