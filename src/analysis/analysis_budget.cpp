#include "analysis/analysis_budget.h"

namespace kelbrin::analysis {

std::string_view cost_name(Cost cost) {
  switch (cost) {
    case Cost::comparisons: return "comparisons";
    case Cost::decoding: return "decoding";
    case Cost::lookalike_table: return "lookalikeTable";
    case Cost::names: return "names";
    case Cost::ties: return "ties";
    case Cost::near_windows: return "nearWindows";
    case Cost::conflicts: return "conflicts";
  }
  return "comparisons";
}

}  // namespace kelbrin::analysis
