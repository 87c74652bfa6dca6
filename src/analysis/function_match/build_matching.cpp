#include "analysis/function_match/build_matching.h"

#include <algorithm>
#include <cassert>
#include <unordered_set>

#include "analysis/function_match/build_functions.h"
#include "analysis/function_match/match_propagation.h"
#include "analysis/function_match/match_seeds.h"
#include "platform/heap.h"

namespace kelbrin::analysis {

std::string_view match_route_name(MatchRoute route) {
  switch (route) {
    case MatchRoute::same_code: return "same-code";
    case MatchRoute::export_name: return "export-name";
    case MatchRoute::import_name: return "import-name";
    case MatchRoute::own_text: return "own-text";
    case MatchRoute::own_datum: return "own-datum";
    case MatchRoute::kth_call: return "kth-call";
    case MatchRoute::callers: return "callers";
    case MatchRoute::references: return "references";
    case MatchRoute::neighbours: return "neighbours";
  }
  return "unknown";
}

bool is_seed_route(MatchRoute route) {
  return route == MatchRoute::same_code || route == MatchRoute::export_name ||
         route == MatchRoute::import_name || route == MatchRoute::own_text;
}

void BuildMatching::index() {
  std::ranges::sort(pairs_, {}, &MatchedPair::source);
  std::ranges::sort(conflicts_, {}, &MatchConflict::source);
  by_target_.resize(pairs_.size());
  for (std::uint32_t k = 0; k < pairs_.size(); ++k) by_target_[k] = k;
  std::ranges::sort(by_target_, {}, [&](std::uint32_t k) { return pairs_[k].target; });
}

BuildMatching BuildMatching::from_pairs(std::vector<MatchedPair> pairs, std::vector<MatchConflict> conflicts,
                                        std::size_t source_functions, std::size_t target_functions) {
  BuildMatching m;
  m.pairs_ = std::move(pairs);
  m.conflicts_ = std::move(conflicts);
  m.source_functions_ = source_functions;
  m.target_functions_ = target_functions;
  m.index();
  return m;
}

const MatchedPair* BuildMatching::pair_of_source(std::uint32_t source_start) const {
  const auto it = std::ranges::lower_bound(pairs_, source_start, {}, &MatchedPair::source);
  return it != pairs_.end() && it->source == source_start ? &*it : nullptr;
}

const MatchedPair* BuildMatching::pair_of_target(std::uint32_t target_start) const {
  const auto it =
      std::ranges::lower_bound(by_target_, target_start, {}, [&](std::uint32_t k) { return pairs_[k].target; });
  return it != by_target_.end() && pairs_[*it].target == target_start ? &pairs_[*it] : nullptr;
}

const MatchConflict* BuildMatching::conflict_of_source(std::uint32_t source_start) const {
  const auto it = std::ranges::lower_bound(conflicts_, source_start, {}, &MatchConflict::source);
  return it != conflicts_.end() && it->source == source_start ? &*it : nullptr;
}

std::vector<MatchStep> BuildMatching::evidence(std::uint32_t source_start) const {
  std::vector<MatchStep> out;
  const MatchedPair* p = pair_of_source(source_start);
  // A chain visits each pair once: one through a cycle of steps (pairs
  // read from a document; a matching made here grounds every chain in a
  // seed) stops where it comes back.
  std::unordered_set<std::uint32_t> seen;
  while (p != nullptr && seen.insert(p->source).second) {
    out.push_back(p->step);
    if (is_seed_route(p->step.route)) break;
    const MatchedPair* via = pair_of_source(p->step.via_source);
    if (via == nullptr || via->target != p->step.via_target) break;
    p = via;
  }
  return out;
}

namespace {

// Seeds and propagation over two builds' functions, within the matching's
// own bound.
Result<BuildMatching> match_functions(const BuildFunctions& a, const BuildFunctions& b, SearchBudget& own) {
  a.index_uses();
  b.index_uses();
  Result<std::vector<SeedPair>> seeds = match_seeds(a, b, own);
  if (!seeds) return std::unexpected(seeds.error());
  Result<MatchOutcome> outcome = propagate_matching(a, b, *seeds, own);
  if (!outcome) return std::unexpected(outcome.error());
  return BuildMatching::from_pairs(std::move(outcome->pairs), std::move(outcome->conflicts), a.size(), b.size());
}

}  // namespace

Result<BuildMatching> match_builds(const AnalysisImage& source, const AnalysisImage& target, SearchBudget& budget) {
  SearchBudget own{max_match_work, 0, &match_budget_kind, &budget};
  Result<BuildFunctions> a = read_build_functions(source, own);
  if (!a) return std::unexpected(a.error());
  Result<BuildFunctions> b = read_build_functions(target, own);
  if (!b) return std::unexpected(b.error());
  // Ranked, as builds read one at a time are: how often a word occurs is
  // known once ranked.
  a->compact();
  b->compact();
  return match_functions(*a, *b, own);
}

MatchingBuild::MatchingBuild() = default;
MatchingBuild::MatchingBuild(MatchingBuild&&) noexcept = default;
MatchingBuild& MatchingBuild::operator=(MatchingBuild&&) noexcept = default;
MatchingBuild::~MatchingBuild() = default;
void MatchingBuild::compact() {
  // The heap keeps what the read and the ranking freed (heap.h): given back
  // before the ranking copies the words, and after, so that neither the
  // copy nor the next build's bytes sit beside it.
  platform::release_free_heap();
  functions_->compact();
  platform::release_free_heap();
}

Result<MatchingBuild> read_matching_build(AnalysisImage& input, SearchBudget& budget,
                                          const MatchingBuild* read_before) {
  // What the input's read freed is given back before the records grow.
  platform::release_free_heap();
  SearchBudget own{max_match_work, 0, &match_budget_kind, &budget};
  Result<BuildFunctions> functions = read_build_functions_letting_go(
      input, own, read_before != nullptr ? read_before->functions_.get() : nullptr);
  if (!functions) return std::unexpected(functions.error());
  MatchingBuild out;
  out.functions_ = std::make_unique<BuildFunctions>(std::move(*functions));
  return out;
}

Result<BuildMatching> match_read_builds(const MatchingBuild& source, const MatchingBuild& target,
                                        SearchBudget& budget) {
  SearchBudget own{max_match_work, 0, &match_budget_kind, &budget};
  return match_functions(*source.functions_, *target.functions_, own);
}

}  // namespace kelbrin::analysis
