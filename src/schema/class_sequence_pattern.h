// A direct matcher for the pattern shape most of the catalog uses: anchored
// at both ends, a sequence of ASCII literals, character classes and
// non-capturing groups of them, each with a greedy quantifier, such as
// ^0x[0-9a-fA-F]{1,16}$ or ^(?:[0-9a-fA-F]{2})*$.
//
// Only sequences that never need to backtrack are taken: wherever the count
// of a repetition may vary, the characters that continue it and the ones that
// can follow it are disjoint, so the greedy walk is the only way to match.
// Everything else (alternation, escapes, dots, lazy or possessive
// quantifiers, negated classes, overlapping repetitions) is left to the
// regular-expression engine. A positive answer is exact; a negative one is
// confirmed by the engine, which alone knows its error and UTF-8 rules.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace kelbrin::schema {

class ClassSequencePattern {
 public:
  /// The matcher of `source`, or nothing when the shape is not one it takes.
  static std::optional<ClassSequencePattern> compile(std::string_view source);

  /// True when the whole of `subject` matches.
  bool matches(std::string_view subject) const;

 private:
  /// Membership of each byte value; only ASCII bytes are ever members.
  using CharSet = std::array<bool, 256>;
  /// A fixed run of `count` characters of one set.
  struct Step {
    CharSet set{};
    std::uint32_t count = 1;
  };
  /// One element: a set or a group of steps, repeated min..max times.
  struct Element {
    std::vector<Step> steps;  // one step for a plain set
    bool group = false;
    std::uint32_t min = 1;
    std::uint32_t max = 1;  // `unbounded` for * and +
  };
  static constexpr std::uint32_t unbounded = UINT32_MAX;

  friend class ClassSequenceParser;
  std::vector<Element> elements_;
};

}  // namespace kelbrin::schema
