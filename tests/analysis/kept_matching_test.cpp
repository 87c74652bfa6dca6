// The compact form a matching is kept in beyond its command: read back as
// it was, refused when damaged or of other builds, and asked of a keep
// before a pair of builds is matched again.
#include "analysis/function_match/kept_matching.h"

#include <gtest/gtest.h>

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "match_test_program.h"

namespace kelbrin::analysis {
namespace {

using namespace testing;

const std::string source_sha(64, 'a'), target_sha(64, 'b');

BuildMatching sample() {
  return BuildMatching::from_pairs(
      {{0x1000, 0x2000, {MatchRoute::same_code, 0, 0, 0}},
       {0x1100, 0x2100, {MatchRoute::kth_call, 0x1000, 0x2000, 3}},
       {0x1200, 0x2300, {MatchRoute::neighbours, 0x1100, 0x2100, 0}}},
      {{0x1300, 0x2400, MatchRoute::same_code, 0x2500, MatchRoute::callers, 0},
       {0x1400, 0x2600, MatchRoute::references, 0x2600, MatchRoute::own_datum, 0x1500}},
      7, 9);
}

std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

TEST(KeptMatching, ReadsBackThePairsConflictsAndProofs) {
  const BuildMatching m = sample();
  // Digests of either case name the same files.
  std::string upper = source_sha;
  for (char& c : upper) c = 'A';
  const std::string kept = encode_kept_matching(m, upper, target_sha);
  const Result<BuildMatching> back = decode_kept_matching(bytes_of(kept), source_sha, target_sha);
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->pairs(), m.pairs());
  EXPECT_EQ(back->conflicts(), m.conflicts());
  EXPECT_EQ(back->source_functions(), 7u);
  EXPECT_EQ(back->target_functions(), 9u);
  EXPECT_EQ(back->evidence(0x1200), m.evidence(0x1200));
  EXPECT_EQ(back->evidence(0x1200).size(), 3u);
  ASSERT_NE(back->pair_of_target(0x2100), nullptr);
  EXPECT_EQ(back->pair_of_target(0x2100)->source, 0x1100u);
}

TEST(KeptMatching, RefusesDamagedBytesAndOtherBuilds) {
  const std::string kept = encode_kept_matching(sample(), source_sha, target_sha);
  // Every cut, and every byte more.
  for (std::size_t n = 0; n < kept.size(); ++n) {
    const Result<BuildMatching> cut = decode_kept_matching(bytes_of(kept.substr(0, n)), source_sha, target_sha);
    ASSERT_FALSE(cut) << n;
    EXPECT_EQ(cut.error().code, kept_matching_error::invalid) << n;
  }
  EXPECT_FALSE(decode_kept_matching(bytes_of(kept + '\0'), source_sha, target_sha));

  // Offsets in the layout the header describes.
  constexpr std::size_t head = 8 + 64 + 64 + 16 + 8, pair = 21, conflict = 18;
  struct Case {
    const char* what;
    std::size_t at;
    char value;
  };
  const Case cases[] = {
      {"another version", 7, '2'},
      {"a pair's unknown route", head + 8, 9},
      {"a conflict's unknown route", head + 3 * pair + 13, 42},
      {"pairs out of order", head + pair + 1, 0x00},      // second pair's source 0x0000
      {"one target twice", head + 2 * pair + 5, 0x21},    // third pair's target 0x2100
      {"conflicts out of order", head + 3 * pair + conflict + 1, 0x12},  // second's source 0x1200
      {"more pairs than functions", 8 + 128, 1},          // the source counted 1 function
  };
  for (const Case& c : cases) {
    std::string damaged = kept;
    damaged[c.at] = c.value;
    const Result<BuildMatching> read = decode_kept_matching(bytes_of(damaged), source_sha, target_sha);
    ASSERT_FALSE(read) << c.what;
    EXPECT_EQ(read.error().code, kept_matching_error::invalid) << c.what;
  }

  // Sound bytes of other builds, either side.
  for (const auto& [s, t] : {std::pair{target_sha, target_sha}, std::pair{source_sha, source_sha}}) {
    const Result<BuildMatching> foreign = decode_kept_matching(bytes_of(kept), s, t);
    ASSERT_FALSE(foreign);
    EXPECT_EQ(foreign.error().code, kept_matching_error::foreign);
  }
}

// A keep that answers from what it was told and counts what it was asked.
class FakeKeep final : public MatchingKeep {
 public:
  std::optional<BuildMatching> recall(std::string_view s, std::string_view t) override {
    asked.emplace_back(s, t);
    if (!held) return std::nullopt;
    return decode_kept_matching(bytes_of(*held), s, t).value();
  }
  void keep(std::string_view s, std::string_view t, const BuildMatching& m) override {
    held = encode_kept_matching(m, s, t);
  }
  std::vector<std::pair<std::string, std::string>> asked;
  std::optional<std::string> held;
};

TEST(KeptMatching, AKeptMatchingIsReadBackNotBuiltAgain) {
  const TestProgram p{{{"f1", {constant_op(1)}, false}, {"f2", {constant_op(2)}, false}}, {}, 0};
  BuiltProgram a = build_test_program(p), b = build_test_program(p);
  a.image.module_identity.sha256 = source_sha;
  b.image.module_identity.sha256 = target_sha;
  FakeKeep keep;

  BuildMatchings first;
  first.keep_with(&keep);
  SearchBudget budget;
  const auto built = first.get(a.image, b.image, budget);
  ASSERT_TRUE(built.has_value());
  EXPECT_EQ(first.built(), 1u);
  EXPECT_GT(budget.spent, 0u);
  ASSERT_TRUE(keep.held.has_value());

  // Another command with the same keep: read back, nothing spent.
  BuildMatchings second;
  second.keep_with(&keep);
  SearchBudget unspent;
  const auto read = second.get(a.image, b.image, unspent);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(second.built(), 0u);
  EXPECT_EQ(unspent.spent, 0u);
  EXPECT_EQ((*read)->pairs(), (*built)->pairs());
  EXPECT_EQ((*read)->source_functions(), (*built)->source_functions());
  ASSERT_EQ(keep.asked.size(), 2u);
  EXPECT_EQ(keep.asked[1], (std::pair{source_sha, target_sha}));

  // Inputs named by no file digest are never asked of the keep.
  b.image.module_identity.sha256.clear();
  BuildMatchings third;
  third.keep_with(&keep);
  ASSERT_TRUE(third.get(a.image, b.image, unspent).has_value());
  EXPECT_EQ(third.built(), 1u);
  EXPECT_EQ(keep.asked.size(), 2u);
}

}  // namespace
}  // namespace kelbrin::analysis
