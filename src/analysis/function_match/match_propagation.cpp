#include "analysis/function_match/match_propagation.h"

#include <algorithm>

namespace kelbrin::analysis {

Result<MatchOutcome> propagate_matching(const BuildFunctions& source, const BuildFunctions& target,
                                        const std::vector<SeedPair>& seeds, SearchBudget& budget) {
  if (auto spent = budget.spend(seeds.size()); !spent) return std::unexpected(spent.error());
  std::vector<SeedPair> by_source = seeds;
  std::ranges::sort(by_source, {}, &SeedPair::source);
  std::vector<std::uint32_t> claims(target.size(), 0);
  for (const SeedPair& s : seeds) ++claims[s.target];
  MatchOutcome out;
  for (std::size_t i = 0; i < by_source.size();) {
    std::size_t j = i + 1;
    bool one = true;
    while (j < by_source.size() && by_source[j].source == by_source[i].source) {
      if (by_source[j].target != by_source[i].target) {
        if (one) {
          out.conflicts.push_back({source.starts[by_source[i].source], target.starts[by_source[i].target],
                                   by_source[i].route, target.starts[by_source[j].target], by_source[j].route, 0});
        }
        one = false;
      }
      ++j;
    }
    if (one && claims[by_source[i].target] == j - i) {
      out.pairs.push_back({source.starts[by_source[i].source], target.starts[by_source[i].target],
                           MatchStep{by_source[i].route, 0, 0, 0}});
    }
    i = j;
  }
  return out;
}

}  // namespace kelbrin::analysis
