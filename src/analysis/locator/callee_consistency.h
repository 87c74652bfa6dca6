// A branch answer's callee checked against the pairs the whole-build
// matching proves around it, where the matching has none for the callee.
//
// Under the answer, the source function holding the call and the function
// the answer lies in are one function, and so are the source's callee and
// the answered callee. The matching is one to one, so:
//
//   - a call of its own function (recursion) on one build is one on the
//     other: a recursive source call answered by a call elsewhere, or the
//     reverse, is no answer;
//   - the callee's other callers keep calling it: a matched pair of
//     functions of which one calls the source's callee (or the answered
//     callee) and its partner does not call the other counts against the
//     answer, one where both do counts for it where its calls tell the
//     callee (a caller of every sibling tells none). Where more pairs count
//     against than for, the matching has seen the callee called elsewhere.
//
// A family of functions differing in a constant, or a callee whose body
// moved into a helper, is told apart by its callers this way where its own
// code (function_extent.h) cannot tell it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/function_match/build_matching.h"
#include "analysis/locator/function_extent.h"

namespace kelbrin::analysis {

/// One branch answer's functions: the call's function and callee on each
/// build (starts of whole functions).
struct AnsweredCall {
  std::uint32_t source_caller = 0;
  std::uint32_t source_callee = 0;
  std::optional<std::uint32_t> target_caller;  // none: the answer lies in no function
  std::uint32_t target_callee = 0;
};

/// The whole functions whose direct calls or jumps reach `callee`, by start,
/// once each; the branches scanned once per input into `memo`.
std::vector<std::uint32_t> calling_functions(const AnalysisImage& input, std::uint32_t callee,
                                             FunctionExtentMemo& memo);

/// What the callee's callers say: matched pairs of functions calling the
/// callee on both builds, and calling it on one only. The pair holding the
/// answer's own call is not counted.
struct CallerTally {
  std::size_t both = 0;
  std::size_t one_side = 0;
  /// The first pair counted against: a source function and its partner.
  std::uint32_t witness_source = 0;
  std::uint32_t witness_target = 0;
  bool witness_calls_source_callee = false;  // else its partner calls the answered callee
};

/// Whether a matched pair (a source function, its partner) calling the
/// callee on both builds ties the answered callee to the source's: a caller
/// that calls the callee's siblings too (a dispatcher, an entry calling
/// every function) calls the one a swapped call now reaches as well, and
/// counts for neither. Empty: every such pair ties.
using CallerTies = std::function<bool(std::uint32_t source_caller, std::uint32_t target_caller)>;

/// The tally of `call`'s callee over the pairs of `matching`, a pair
/// calling it on both builds counted for where `ties` says so; direct calls
/// and jumps found as `direct_branches` finds them, scanned once per input
/// into `memo`.
CallerTally tally_callee_callers(const BuildMatching& matching, const AnalysisImage& source,
                                 const AnalysisImage& target, const AnsweredCall& call,
                                 FunctionExtentMemo& memo, const CallerTies& ties = {});

/// What the rules above make of `call`'s answered callee: the tally, and
/// why the matching contradicts it, naming the functions (none where
/// nothing does).
struct CalleeJudgement {
  CallerTally tally;
  std::optional<std::string> contradiction;
};
CalleeJudgement judge_unpaired_callee(const BuildMatching& matching, const AnalysisImage& source,
                                      const AnalysisImage& target, const AnsweredCall& call,
                                      FunctionExtentMemo& memo, const CallerTies& ties = {});

/// An answer in a leaf (no exception-table entry, so the matching pairs it
/// with none), at `answered` for the source's leaf at `source_leaf`, judged
/// by its callers: why the pairs among them contradict it, where as many
/// count against as for and one does (a leaf's body moved into a helper
/// that its callers' partners do not call), the pairs counted as
/// `code_pair_contradiction` counts them; none otherwise.
std::optional<std::string> leaf_answer_contradiction(const BuildMatching& matching, const AnalysisImage& source,
                                                     const AnalysisImage& target, std::uint32_t source_leaf,
                                                     std::uint32_t answered, FunctionExtentMemo& memo);

/// An answer whose function the matching pairs by its code alone (the
/// same-code seed), at `answered` for the source's `source_function`,
/// judged by its callers: a body moved into a new function keeps its code,
/// while its name keeps the callers. Why the callers' pairs contradict it:
/// more of them count against than for, a pair calling it on both builds
/// counted for only where its target calls none of the unpaired functions
/// that a pair counted against calls in its stead (an entry calling the
/// name and the new function alike tells neither). None otherwise, or
/// where the callers' calls cannot be read.
std::optional<std::string> code_pair_contradiction(const BuildMatching& matching, const AnalysisImage& source,
                                                   const AnalysisImage& target, std::uint32_t source_function,
                                                   std::uint32_t answered, FunctionExtentMemo& memo);

}  // namespace kelbrin::analysis
