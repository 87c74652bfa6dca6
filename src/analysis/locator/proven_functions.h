// The functions whose start is proven, for the instruction proofs of the
// locator's steps.
//
// An exception-table entry gives a function's start. A leaf (a function
// that needs no unwinding, as an MSVC build's small getters) has none: its
// start is proven where an exported name gives it, where a pointer in data
// that the loader relocates holds it (a virtual table's method, a table of
// handlers: the linker wrote the function's address there), or where a
// call, a jump or a RIP-relative `lea` on a decoded path of a function whose
// start is proven lands on it. Only then does a decode from that start prove an
// instruction boundary inside the leaf; a leaf found by its bytes alone (a
// 0xe8 inside another instruction, the code after padding) proves nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/function_lookalikes.h"
#include "analysis/locator/function_decode_memo.h"
#include "analysis/locator/function_extent.h"
#include "core/error.h"

namespace kelbrin::analysis {

/// Leaves a proof passes through at most: a leaf that only leaves reach is
/// proven where a chain of this many leaves, each reaching the next, leads
/// to it from a proven start.
inline constexpr std::size_t max_leaf_proof_depth = 4;
/// Sites reaching a leaf (or the leaves reaching it) that one proof
/// decodes at most: the first one on a decoded path of a proven start
/// proves it, and a leaf few sites reach is the rule.
inline constexpr std::size_t max_leaf_proof_sites = 64;

class ProvenFunctions {
 public:
  /// Both borrowed; `functions` lists the input's leaves.
  ProvenFunctions(const AnalysisImage& input, const LookalikeTable& functions);

  /// The exception-table function holding `rva`, else the leaf holding it
  /// whose start is proven; none otherwise.
  std::optional<PdataFunction> holding(std::uint32_t rva, FunctionDecodeMemo& decodes);

 private:
  // Whether a chain of leaves reaches `leaf` from a proven start: searched
  // breadth first, each leaf's proof its own (the same answer whichever
  // leaf was asked first).
  bool proven(const PdataFunction& leaf, FunctionDecodeMemo& decodes);
  // Whether `site` starts an instruction on a decoded path of `holder`
  // and reaches `target`.
  bool reaches(const PdataFunction& holder, std::uint32_t site, std::uint32_t target,
               FunctionDecodeMemo& decodes);
  void index();

  const AnalysisImage& input_;
  const LookalikeTable& functions_;
  bool indexed_ = false;
  std::vector<DirectBranch> references_;  // calls, jumps and leas, by target
  std::vector<std::uint32_t> named_;      // exported or held by relocated pointers, sorted
  std::map<std::uint32_t, bool> proven_;  // by leaf start
};

}  // namespace kelbrin::analysis
