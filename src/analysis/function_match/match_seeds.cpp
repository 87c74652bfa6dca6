#include "analysis/function_match/match_seeds.h"

#include <algorithm>
#include <span>

namespace kelbrin::analysis {
namespace {

constexpr std::uint32_t max_little_code_bytes = 128;
constexpr std::size_t max_little_code_callees = 2;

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

// (shape, code) of every function whose code is known, sorted.
std::vector<std::pair<std::uint64_t, std::uint64_t>> shaped_codes(const BuildFunctions& f) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> out;
  out.reserve(f.size());
  for (std::uint32_t i = 0; i < f.size(); ++i) {
    if (f.code_known[i]) out.emplace_back(f.shape[i], f.code[i]);
  }
  std::ranges::sort(out);
  return out;
}

// The shapes several functions share whose codes are not the same in both
// builds, sorted: among functions of one shape a renumbered field or slot
// gives one the code another had, so there code ties nothing. Each shape
// weighed once, its functions compared once.
std::vector<std::uint64_t> untied_shapes(const std::vector<std::pair<std::uint64_t, std::uint64_t>>& a,
                                         const std::vector<std::pair<std::uint64_t, std::uint64_t>>& b) {
  std::vector<std::uint64_t> out;
  std::size_t i = 0, j = 0;
  while (i < a.size() || j < b.size()) {
    const std::uint64_t shape = j == b.size() || (i < a.size() && a[i].first < b[j].first) ? a[i].first : b[j].first;
    const std::size_t i0 = i, j0 = j;
    while (i < a.size() && a[i].first == shape) ++i;
    while (j < b.size() && b[j].first == shape) ++j;
    const std::span<const std::pair<std::uint64_t, std::uint64_t>> here(a.data() + i0, i - i0), there(b.data() + j0, j - j0);
    if ((here.size() > 1 || there.size() > 1) && !std::ranges::equal(here, there)) out.push_back(shape);
  }
  return out;
}

// Whether the code of `f`'s function `i` says next to nothing of it: a few
// instructions, each common in the build, that reach no datum and call two
// functions at most (a forwarding wrapper: its frame, the call it forwards
// and Go's growth of the stack), whose code two unrelated functions of
// another build may share. Builds not ranked yet say nothing so.
bool says_little(const BuildFunctions& f, std::uint32_t i, std::vector<std::uint32_t>& scratch) {
  if (f.extents[i] > max_little_code_bytes || !f.data_refs.of(i).empty() || !f.function_refs.of(i).empty() ||
      !f.words.only_common_words(i, scratch)) {
    return false;
  }
  const std::span<const FunctionLink> calls = f.calls.of(i);
  std::size_t callees = 0;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    if (std::ranges::none_of(calls.first(k), [&](const FunctionLink& l) { return l.to == calls[k].to; })) ++callees;
  }
  return callees <= max_little_code_callees;
}

// The exact codes of `f`'s functions whose shape is not untied.
std::vector<FunctionTie> code_ties(const BuildFunctions& f, const std::vector<std::uint64_t>& untied) {
  std::vector<FunctionTie> out;
  out.reserve(f.size());
  for (std::uint32_t i = 0; i < f.size(); ++i) {
    if (f.code_known[i] && !std::ranges::binary_search(untied, f.shape[i])) out.push_back({f.code[i], i});
  }
  std::ranges::sort(out);
  return out;
}

}  // namespace

Result<std::vector<SeedPair>> match_seeds(const BuildFunctions& source, const BuildFunctions& target,
                                          SearchBudget& budget) {
  std::vector<SeedPair> out;
  const auto source_codes = shaped_codes(source), target_codes = shaped_codes(target);
  if (auto spent = budget.spend(source_codes.size() + target_codes.size()); !spent) return std::unexpected(spent.error());
  const std::vector<std::uint64_t> untied = untied_shapes(source_codes, target_codes);
  if (auto r = pair_unique(code_ties(source, untied), code_ties(target, untied), MatchRoute::same_code, budget, out);
      !r) {
    return std::unexpected(r.error());
  }
  if (auto spent = budget.spend(out.size() * (max_little_code_bytes + 1)); !spent) {
    return std::unexpected(spent.error());
  }
  std::vector<std::uint32_t> scratch;
  for (SeedPair& p : out) p.weak = says_little(source, p.source, scratch);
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
