#include "analysis/function_match/match_seeds.h"

#include <algorithm>

namespace kelbrin::analysis {
namespace {

// The keys carried by exactly one function, with it: `ties` sorted by key.
std::vector<FunctionTie> unique_keys(const std::vector<FunctionTie>& ties) {
  std::vector<FunctionTie> out;
  for (std::size_t i = 0; i < ties.size();) {
    std::size_t j = i + 1;
    while (j < ties.size() && ties[j].key == ties[i].key) ++j;
    if (j == i + 1) out.push_back(ties[i]);
    i = j;
  }
  return out;
}

Result<void> pair_unique(const std::vector<FunctionTie>& source, const std::vector<FunctionTie>& target,
                         MatchRoute route, SearchBudget& budget, std::vector<SeedPair>& out) {
  if (auto spent = budget.spend(source.size() + target.size()); !spent) return spent;
  const std::vector<FunctionTie> a = unique_keys(source), b = unique_keys(target);
  std::size_t j = 0;
  for (const FunctionTie& t : a) {
    while (j < b.size() && b[j].key < t.key) ++j;
    if (j < b.size() && b[j].key == t.key) out.push_back({t.function, b[j].function, route});
  }
  return {};
}

std::vector<FunctionTie> code_ties(const BuildFunctions& f) {
  std::vector<FunctionTie> out;
  out.reserve(f.size());
  for (std::uint32_t i = 0; i < f.size(); ++i) {
    if (f.code_known[i]) out.push_back({f.code[i], i});
  }
  std::ranges::sort(out);
  return out;
}

}  // namespace

Result<std::vector<SeedPair>> match_seeds(const BuildFunctions& source, const BuildFunctions& target,
                                          SearchBudget& budget) {
  std::vector<SeedPair> out;
  if (auto r = pair_unique(code_ties(source), code_ties(target), MatchRoute::same_code, budget, out); !r) {
    return std::unexpected(r.error());
  }
  // A function carrying several exported names is tied by each of them;
  // one name carried by several functions ties none.
  if (auto r = pair_unique(source.exports, target.exports, MatchRoute::export_name, budget, out); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = pair_unique(source.imports, target.imports, MatchRoute::import_name, budget, out); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = pair_unique(source.texts, target.texts, MatchRoute::own_text, budget, out); !r) {
    return std::unexpected(r.error());
  }
  return out;
}

}  // namespace kelbrin::analysis
