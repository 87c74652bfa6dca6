// The whole-build matching: which function of one build is which function
// of another build of the same module, proven from what a rebuild keeps,
// never scored.
//
// A function is an exception-table function, its chained parts folded into
// its first part, named by its start RVA. Seeds are functions one build
// alone cannot confuse: exact code (relocation slots, RIP-relative
// displacements and branch offsets masked, constants kept) unique in both
// builds, an exported name, an import called, or a text referenced by one
// function only in each. From the pairs made, the matching propagates to a
// fixpoint through what a renumbering cannot move: the calls and function
// addresses of a matched pair whose place the code around them tells
// (link_alignment.h; the callers of a callee agreeing where several call it), the
// data it references (the one other function reading a datum), and the
// functions between two matched neighbours, in their order, where as many
// lie between in both builds and no other there has the shape of
// either. A function is
// paired only where every route that names a partner names the same one,
// and that partner is named for no other function; where two routes name
// different partners neither is paired and the disagreement is kept. No
// route outranks another (match_propagation.h says how calls that now go
// elsewhere at some places are weighed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/byte_pattern.h"
#include "core/error.h"

namespace kelbrin::analysis {

/// How one pair was proved. Seeds first, then the propagations.
enum class MatchRoute : std::uint8_t {
  same_code,    // exact code unique in both builds (relocations, RIP displacements, branch offsets aside; constants kept)
  export_name,  // an exported name only it carries in both builds
  import_name,  // an import only it calls, in both
  own_text,     // a text only it references, in both
  own_datum,    // a datum only it references, the datum matched
  kth_call,     // the k-th call of a matched caller
  callers,      // the only function its matched callers all call at that place, or a matched callee's one caller left
  references,   // what a matched function references (a getter loading &X matched where X is)
  neighbours,   // a function between two matched neighbours, in their order
};

/// "same-code", "export-name", "import-name", "own-text", "own-datum",
/// "kth-call", "callers", "references", "neighbours".
std::string_view match_route_name(MatchRoute route);

/// True for the routes that need no pair before them.
bool is_seed_route(MatchRoute route);

/// One link of a pair's proof: the route and the pair it went through (0, 0
/// for a seed); `ordinal` is the place in the via pair's code (the k of a
/// k-th call or reference), 0 where the route has none.
struct MatchStep {
  MatchRoute route{};
  std::uint32_t via_source = 0;
  std::uint32_t via_target = 0;
  std::uint32_t ordinal = 0;
  friend bool operator==(const MatchStep&, const MatchStep&) = default;
};

struct MatchedPair {
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  MatchStep step;
  friend bool operator==(const MatchedPair&, const MatchedPair&) = default;
};

/// Two routes that gave one source function different partners: neither is
/// matched. Where the routes gave two source functions one partner,
/// `target_a == target_b` and `rival_source` is the other source function.
struct MatchConflict {
  std::uint32_t source = 0;
  std::uint32_t target_a = 0;
  MatchRoute route_a{};
  std::uint32_t target_b = 0;
  MatchRoute route_b{};
  std::uint32_t rival_source = 0;
  friend bool operator==(const MatchConflict&, const MatchConflict&) = default;
};

class BuildMatching {
 public:
  BuildMatching() = default;

  /// Built from known pairs (tests, imported documents, a kept matching
  /// read back) over the given counts of functions; pairs must be
  /// one-to-one.
  static BuildMatching from_pairs(std::vector<MatchedPair> pairs,
                                  std::vector<MatchConflict> conflicts = {},
                                  std::size_t source_functions = 0, std::size_t target_functions = 0);

  const MatchedPair* pair_of_source(std::uint32_t source_start) const;  // null: unmatched
  const MatchedPair* pair_of_target(std::uint32_t target_start) const;
  const MatchConflict* conflict_of_source(std::uint32_t source_start) const;
  /// The chain of steps from the pair back to its seed, the pair's own
  /// first; empty for an unmatched function. A chain through a pair that is
  /// not (or no longer) in the matching stops there.
  std::vector<MatchStep> evidence(std::uint32_t source_start) const;
  const std::vector<MatchedPair>& pairs() const { return pairs_; }            // by source start
  const std::vector<MatchConflict>& conflicts() const { return conflicts_; }  // by source start
  /// Functions of each build the matching was made over (0 for one made
  /// from pairs).
  std::size_t source_functions() const { return source_functions_; }
  std::size_t target_functions() const { return target_functions_; }

 private:
  std::vector<MatchedPair> pairs_;
  std::vector<std::uint32_t> by_target_;  // indexes into pairs_, by target start
  std::vector<MatchConflict> conflicts_;
  std::size_t source_functions_ = 0;
  std::size_t target_functions_ = 0;
  void index();
};

/// Work units one matching spends at most over its decode, seeds and
/// propagation (an instruction decoded, a candidate weighed, a call site
/// aligned: one each): many times what node.exe's 110,000 functions take,
/// so only a hostile input reaches it.
inline constexpr std::uint64_t max_match_work = std::uint64_t{1} << 31;

namespace match_error {
inline constexpr std::string_view match_limit = "FUNCTION_MATCH_LIMIT";
inline constexpr std::string_view match_limit_message =
    "matching the builds' functions exceeded its work bound";
inline constexpr std::string_view match_limit_next_action =
    "match smaller inputs: give the module's own executable with `--exe` and `--target-exe`, not a "
    "capture of more code";
}  // namespace match_error

inline constexpr BudgetKind match_budget_kind{match_error::match_limit,
                                              match_error::match_limit_message,
                                              match_error::match_limit_next_action};

/// Matches the functions of `source` and `target` (two builds of one
/// module), proven, not scored. Every decode and comparison is charged to
/// `budget` (and to the matching's own bound); its error when spent.
Result<BuildMatching> match_builds(const AnalysisImage& source, const AnalysisImage& target,
                                   SearchBudget& budget);

struct BuildFunctions;

/// One build read for matching on its own: its functions as compact
/// records (build_functions.h), their instructions as ranked words, nothing
/// of its bytes. The input it was read from need not outlive it, so a
/// command matching two large builds holds one input at a time, and of the
/// other only its records (node.exe's: 21 MiB, against its 80 MiB file).
class MatchingBuild {
 public:
  MatchingBuild(MatchingBuild&&) noexcept;
  MatchingBuild& operator=(MatchingBuild&&) noexcept;
  ~MatchingBuild();
  /// Makes the records smaller (a third of the words' memory), at no change
  /// of what they say: called once the input they were read from is gone,
  /// as it takes the memory of both forms for a moment.
  void compact();

 private:
  MatchingBuild();
  friend Result<MatchingBuild> read_matching_build(AnalysisImage& input, SearchBudget& budget,
                                                   const MatchingBuild* read_before);
  friend Result<BuildMatching> match_read_builds(const MatchingBuild& source, const MatchingBuild& target,
                                                 SearchBudget& budget);
  std::unique_ptr<BuildFunctions> functions_;
};

/// Reads `input` for `match_read_builds`; decodes charged to `budget` as
/// `match_builds` charges them. The input's code is let go as it is read
/// (read_build_functions_letting_go): the caller keeps only its identities.
/// `read_before`: the other build, compacted, whose words make this one's
/// smaller while its input is held, and whose functions of a code this one
/// has hold those words for both (the records say the same without it): it
/// must outlive the result.
Result<MatchingBuild> read_matching_build(AnalysisImage& input, SearchBudget& budget,
                                          const MatchingBuild* read_before = nullptr);

/// The matching `match_builds` makes of the inputs `source` and `target`
/// were read from.
Result<BuildMatching> match_read_builds(const MatchingBuild& source, const MatchingBuild& target,
                                        SearchBudget& budget);

class MatchingKeep;

/// The matchings one command builds, once per pair of builds (keyed by both
/// inputs' SHA-256, and by the inputs themselves: a matching is never
/// served for other inputs that carry the same digests, so the inputs must
/// outlive it). A failed matching is not kept: asked again, it runs again.
/// With a keep (kept_matching.h), a pair of builds whose module files are
/// named by their digests is first asked of the keep, and each matching
/// built is handed to it.
class BuildMatchings {
 public:
  Result<const BuildMatching*> get(const AnalysisImage& source, const AnalysisImage& target,
                                   SearchBudget& budget);
  /// The keep asked before building (null: none); it must outlive this.
  void keep_with(MatchingKeep* keep) { keep_ = keep; }
  /// Matchings built by `get` (not read back from the keep).
  std::size_t built() const { return built_; }

 private:
  using Key = std::tuple<std::string, std::string, const AnalysisImage*, const AnalysisImage*>;
  std::map<Key, std::unique_ptr<BuildMatching>> done_;
  MatchingKeep* keep_ = nullptr;
  std::size_t built_ = 0;
};

}  // namespace kelbrin::analysis
