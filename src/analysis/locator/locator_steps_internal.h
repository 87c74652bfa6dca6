// The evaluators of the step kinds, one branch each of `evaluate_step`.
// Each fills the step's result and returns success or the step's error,
// which the driver records as an issue of the step.
#pragma once

#include <string_view>

#include "analysis/locator/locator_method.h"
#include "analysis/locator/step_context.h"
#include "core/error.h"

namespace kelbrin::analysis::locator_steps {

/// Code of an issue whose bytes were decoded from an instruction boundary
/// that no retained evidence proves.
inline constexpr std::string_view boundary_unverified = "INSTRUCTION_BOUNDARY_UNVERIFIED";

/// Code of an issue whose instruction-window match has a near competitor
/// (window_margin.h): the match may be another function's window.
inline constexpr std::string_view margin_insufficient = "MATCH_MARGIN_INSUFFICIENT";
/// Reason of the margin issue of twins (window_margin.h), between their
/// count and the first twin's RVA.
inline constexpr std::string_view twin_reason =
    " other windows are twins of the matched window: the same instructions but for their "
    "constants (displacements, immediates, branch offsets, of any value and encoded size) and a "
    "few register bytes at most, so a rebuild that renumbers them may have swapped them; first "
    "twin at ";

/// Code of an issue whose instruction-window match could not be searched
/// for twins within the twin search's bound: a twin cannot be ruled out.
inline constexpr std::string_view twin_search_limit = "TWIN_SEARCH_LIMIT";

Result<void> evaluate_bytes(StepContext& ctx, const BytesStep& step);
Result<void> evaluate_content(StepContext& ctx, const ContentStep& step);
Result<void> evaluate_xrefs(StepContext& ctx, const XrefsStep& step);
Result<void> evaluate_function(StepContext& ctx, const FunctionStep& step);
Result<void> evaluate_extract(StepContext& ctx, const ExtractStep& step);

}  // namespace kelbrin::analysis::locator_steps
