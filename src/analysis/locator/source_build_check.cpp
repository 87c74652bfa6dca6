#include "analysis/locator/source_build_check.h"

#include <optional>

#include "analysis/locator/function_start_check.h"
#include "analysis/locator/locator_resolver.h"
#include "analysis/locator/matching_check.h"
#include "analysis/locator/partner_relocation.h"
#include "analysis/locator/proven_window.h"
#include "analysis/locator/step_context.h"

namespace kelbrin::analysis {

bool checkable_against_source(const LocatorMethod& method, const LocatorResolution& resolution) {
  if (!method.source || !method.source->rva) return false;
  return resolution.complete || held_back_by_twin_search_limit(method, resolution) ||
         relocatable_inside_partner(method, resolution);
}

namespace {

// A complete answer held back because the matching that would judge it was
// cut short by its bound.
void hold_back_unmatched(const Error& error, LocatorResolution& resolution) {
  const std::string step = resolution.steps.empty() ? std::string() : resolution.steps.back().id;
  LocatorIssue issue = new_locator_issue(error.code, step, error.message + ": the answer was not judged against it", {});
  issue.next_action = std::string(match_error::match_limit_next_action);
  hold_back_answer(resolution, std::move(issue));
}

}  // namespace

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
  hold_back_answer(resolution, std::move(issue));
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
  // Held back for its functions' measures alone, the answer is the
  // matching's to judge: where it proves the answered function the source's
  // partner, the measures guessed at what it knows.
  KELBRIN_TRY(std::optional<LocatorResolution> unmeasured,
              check_function_extent_for_matching(source, method, target, resolution, options.extents));
  check_function_start(source, method, target, resolution, options.lookalikes);
  if (unmeasured) {
    check_function_start(source, method, target, *unmeasured, options.lookalikes);
    if (!unmeasured->complete) unmeasured.reset();
  }
  if (!resolution.complete && !relocatable_inside_partner(method, resolution) && !unmeasured) return {};
  BuildMatchings own;  // the check's, where the command shares none
  BuildMatchings& matchings = options.matchings != nullptr ? *options.matchings : own;
  SearchBudget budget{.limit = max_match_work, .kind = &match_budget_kind, .whole = options.whole_budget};
  Result<const BuildMatching*> matching = matchings.get(source, target, budget);
  if (!matching) {
    if (matching.error().code != match_error::match_limit) return fail(std::move(matching.error()));
    // A refused answer stays refused; a complete one was not judged.
    if (resolution.complete) hold_back_unmatched(matching.error(), resolution);
    return {};
  }
  if (unmeasured) {
    KELBRIN_CHECK(judge_answer_against_matching(**matching, source, method, target, *unmeasured, options.extents,
                                                options.lookalikes, options.whole_budget));
    LookalikeTables own_tables;
    FunctionExtentMemo own_memo;
    SearchBudget partner_budget{.limit = max_method_comparisons, .kind = &method_budget_kind,
                                .whole = options.whole_budget};
    PartnerEvidence evidence{source, target, options.lookalikes != nullptr ? *options.lookalikes : own_tables,
                             options.extents != nullptr ? *options.extents : own_memo, partner_budget};
    if (matching_proves_answer(**matching, method, *unmeasured, evidence)) {
      resolution = std::move(*unmeasured);
    } else {
      resolution.matching = std::move(unmeasured->matching);
    }
    return {};
  }
  if (!resolution.complete) {
    return relocate_inside_partner(**matching, files, source, method, target, resolution, options);
  }
  return judge_answer_against_matching(**matching, source, method, target, resolution, options.extents,
                                       options.lookalikes, options.whole_budget);
}

}  // namespace kelbrin::analysis
