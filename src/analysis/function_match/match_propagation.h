// Propagation of a matching from its seeds to a fixpoint.
//
// Every route proposes candidate pairs: the seeds, and from each pair made
// what it reaches (its aligned calls and references, its callers, its
// neighbours in address order). A source function is paired where all the
// candidates it has name one target and no other source function's
// candidates name that target; otherwise it stays unpaired, and where two
// routes name different partners the disagreement is kept. Candidates
// proposed through a pair that comes apart are withdrawn with it, so
// nothing rests on a pair that does not stand.
#pragma once

#include <vector>

#include "analysis/function_match/build_functions.h"
#include "analysis/function_match/build_matching.h"
#include "analysis/function_match/match_seeds.h"

namespace kelbrin::analysis {

/// Pairs and disagreements by function start.
struct MatchOutcome {
  std::vector<MatchedPair> pairs;
  std::vector<MatchConflict> conflicts;
};

/// The matching the seeds lead to; every candidate weighed is charged to
/// `budget`.
Result<MatchOutcome> propagate_matching(const BuildFunctions& source, const BuildFunctions& target,
                                        const std::vector<SeedPair>& seeds, SearchBudget& budget);

}  // namespace kelbrin::analysis
