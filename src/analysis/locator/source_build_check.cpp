#include "analysis/locator/source_build_check.h"

#include "analysis/locator/locator_resolver.h"
#include "analysis/locator/proven_window.h"
#include "analysis/locator/step_context.h"

namespace kelbrin::analysis {

bool checkable_against_source(const LocatorMethod& method, const LocatorResolution& resolution) {
  if (!method.source || !method.source->rva) return false;
  return resolution.complete || held_back_by_twin_search_limit(method, resolution);
}

void hold_back_without_source_build(const LocatorMethod& method, LocatorResolution& resolution) {
  if (!resolution.complete || !checkable_against_source(method, resolution)) return;
  const LocatorSource& source = *method.source;
  const std::string build = source.identity.buildKey;
  const std::string module = source.module_identity.name.empty() ? std::string("its executable")
                                                                  : source.module_identity.name;
  const std::string step = resolution.steps.empty() ? std::string() : resolution.steps.back().id;
  LocatorIssue issue = new_locator_issue(
      source_build_required, step,
      "the answer lies on another build than the one the method was captured on (" + build + ", " + module +
          " " + source.module_identity.sha256 + "), which is not at hand: it was not measured against the source "
          "build's function",
      {});
  issue.next_action = "give the source build " + build + ": analyze retarget --exe <" + module + " of " + build +
                      "> --build " + build + " beside the --target-* options, or keep it in the home (builds import "
                      "--exe <" + module + " of " + build + "> --build " + build + ") and resolve again";
  resolution.issues.push_back(std::move(issue));
  resolution.complete = false;
  resolution.value.reset();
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
