// The seeds of a matching: functions one build alone cannot confuse. A key
// (exact code, an exported name, an import reached, a text referenced)
// carried by exactly one function in each build names that pair; a key
// shared by several functions in either build names none, however many.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/function_match/build_functions.h"
#include "analysis/function_match/build_matching.h"

namespace kelbrin::analysis {

/// A pair a seed names, by function index in each build.
struct SeedPair {
  std::uint32_t source = 0;
  std::uint32_t target = 0;
  MatchRoute route{};
  /// Code that says next to nothing of its function (a forwarding
  /// wrapper): weighed only once the other seeds have settled.
  bool weak = false;
};

/// Every pair the seeds name, route by route (a pair named by several
/// routes once per route); each key weighed is charged to `budget`.
Result<std::vector<SeedPair>> match_seeds(const BuildFunctions& source, const BuildFunctions& target,
                                          SearchBudget& budget);

}  // namespace kelbrin::analysis
