// Propagation of a matching from its seeds to a fixpoint.
//
// Every route proposes candidate pairs: the seeds, and from each pair made
// what it reaches (its aligned calls and references, the other reader of a
// datum it references, its neighbours in address order). A source function
// is paired where its candidates leave one partner and no other source
// function's candidates leave that target:
//   - seeds that name different partners leave none;
//   - code that as many functions have in both builds says the partner is
//     one of them, so a partner of other code is a disagreement;
//   - the pairs before it name a partner where they all agree, or where a
//     seed or the code names one that some of them name too: the others
//     call or reference another function at that place, which changed;
//   - a call or reference of a pair names nothing where the data the pair
//     holds at places that correspond are not held alike by the two
//     functions it reaches (calls swapped in a dispatch);
//   - a partner of the same code named through one pair alone (one
//     caller's k-th call: a sibling where a dispatch's cases or a
//     destructor's members moved) is no partner where a call the two share
//     goes to functions their code or a seed says are two; it still claims
//     its target.
// Where the voices disagree the function stays unpaired, the disagreement
// is kept, and every target they name is contested: no other function is
// paired with it alone. Candidates proposed through a pair that comes apart
// are withdrawn with it, so nothing rests on a pair that does not stand;
// pairs left standing only on each other are taken apart, so each pair's
// chain of proof ends at a seed.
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
