#include "analysis/locator/source_build_check.h"

#include "analysis/locator/locator_resolver.h"
#include "analysis/locator/proven_window.h"
#include "analysis/locator/step_context.h"

namespace kelbrin::analysis {

bool checkable_against_source(const LocatorMethod& method, const LocatorResolution& resolution) {
  if (!method.source || !method.source->rva) return false;
  return resolution.complete || held_back_by_twin_search_limit(method, resolution);
}

Result<void> check_against_source_build(InputFileSystem& files, const AnalysisImage& source,
                                        const LocatorMethod& method, const AnalysisImage& target,
                                        LocatorResolution& resolution, const SourceCheckOptions& options) {
  if (held_back_by_twin_search_limit(method, resolution)) {
    LookalikeTables own;  // the check's, where the command shares none
    LookalikeTables& tables = options.lookalikes != nullptr ? *options.lookalikes : own;
    LocatorResolver run(files, source,
                        {.verified = options.verified, .whole_budget = options.whole_budget, .lookalikes = &tables});
    KELBRIN_TRY(const LocatorResolution proven, run.resolve(method));
    SearchBudget budget{.limit = max_method_comparisons, .kind = &method_budget_kind, .whole = options.whole_budget};
    KELBRIN_CHECK(restore_proven_window(source, proven, method, target, resolution, tables, budget));
  }
  return check_function_extent(source, method, target, resolution, options.extents);
}

}  // namespace kelbrin::analysis
