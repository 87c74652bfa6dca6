// The instruction words of a build held as ranked codes: each function's
// words read back in order before and after ranking, whatever their count,
// their repeats, the length of their codes, the words expected first and
// the functions whose words another build holds; and each word's kind
// with it.
#include "analysis/function_match/code_words.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace kelbrin::analysis {
namespace {

using Functions = std::vector<std::vector<std::uint32_t>>;

// The kind the tests give a word: any function of it, that differs from it.
std::uint32_t kind_of(std::uint32_t word) { return word * 31u + 7u; }

// Distinct words enough that ranks take three bytes (2^14 and more) and
// the table of first sight grows many times over, the rarest ones first so
// that ranking reorders every code.
Functions many_distinct() {
  Functions out(3);
  for (std::uint32_t k = 0; k < 40'000; ++k) out[k % 2].push_back(k * 2'654'435'761u);
  for (int r = 0; r < 50; ++r) out[2].push_back(0xFFFF'FFFFu);
  out[2].push_back(40'000u * 2'654'435'761u);
  return out;
}

Functions random_functions(std::uint32_t seed) {
  std::mt19937 rng(seed);
  // Words drawn from a few hundred values, the small ones far more often,
  // as instructions repeat in real code.
  std::geometric_distribution<std::uint32_t> word(0.01);
  Functions out(200);
  for (auto& f : out) {
    const std::size_t n = rng() % 60;
    for (std::size_t i = 0; i < n; ++i) f.push_back(word(rng) * 0x9E37'79B9u);
  }
  return out;
}

TEST(CodeWords, EachFunctionReadsBackItsWordsBeforeAndAfterRanking) {
  const struct Case {
    std::string name;
    Functions functions;
  } cases[] = {
      {"none", {}},
      {"one function without words", {{}}},
      {"empty functions between others", {{}, {7, 0, 7}, {}, {}, {0}, {}}},
      {"one word repeated", {{5, 5, 5, 5}, {5}}},
      {"extreme values", {{0, 0xFFFF'FFFFu, 0x8000'0000u, 0x7F, 0x80, 0x3FFF, 0x4000}}},
      {"many distinct words", many_distinct()},
      {"random 1", random_functions(1)},
      {"random 2", random_functions(2)},
  };
  // Another build's words taken as the first seen, ranked or not: most of
  // them never recur here.
  CodeWords other, other_ranked;
  const Functions others = random_functions(3);
  for (CodeWords* o : {&other, &other_ranked}) {
    for (const auto& f : others) {
      for (const std::uint32_t w : f) o->add(w, kind_of(w));
      o->close_function();
    }
  }
  other_ranked.rank();
  const std::array<const CodeWords*, 3> expectations{nullptr, &other, &other_ranked};
  for (const Case& c : cases) {
    for (const CodeWords* expected : expectations) {
      SCOPED_TRACE(c.name + (expected == nullptr        ? ""
                             : expected == &other ? ", words expected"
                                                  : ", ranked words expected"));
      CodeWords words;
      if (expected != nullptr) words.expect_words_of(*expected);
      words.reserve(16);
      // With another build at hand, every third function has the code of
      // one of its functions and is closed as that one, between functions
      // of words of their own.
      Functions want;
      for (std::size_t k = 0; k < c.functions.size(); ++k) {
        if (expected != nullptr && k % 3 == 1) {
          const auto like = static_cast<std::uint32_t>((7 * k) % others.size());
          for (const std::uint32_t w : others[like]) words.add(w, kind_of(w));
          words.close_function_as(*expected, like);
          want.push_back(others[like]);
        }
        for (const std::uint32_t w : c.functions[k]) words.add(w, kind_of(w));
        words.close_function();
        want.push_back(c.functions[k]);
      }
      ASSERT_EQ(words.size(), want.size());
      std::vector<std::uint32_t> out{99};
      const auto read_all = [&] {
        for (std::uint32_t f = 0; f < want.size(); ++f) {
          words.words_of(f, out);
          ASSERT_EQ(out, want[f]) << "function " << f;
          std::vector<std::uint32_t> kinds = want[f];
          for (std::uint32_t& k : kinds) k = kind_of(k);
          words.kinds_of(f, out);
          ASSERT_EQ(out, kinds) << "the kinds of function " << f;
        }
      };
      read_all();
      words.rank();
      read_all();
      words.rank();  // once ranked, ranking again changes nothing
      read_all();
    }
  }
}

}  // namespace
}  // namespace kelbrin::analysis
