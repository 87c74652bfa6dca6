// A re-located answer checked against the build its method was captured on.
//
// The target build's resolution proves only what the target's code shows.
// Where the source build is at hand too, its function is compared with the
// answer's: an answer in plainly another function, or in a body a thin
// wrapper now passes on to, is held back (function_extent.h; the measures
// yield to a matching that proves the answered function the partner), so is a
// function's first instruction answered past its function's start
// (function_start_check.h), and an answer
// held back only by the twin search's bound, in the source function's very
// code, stands (proven_window.h); a complete answer is then judged against
// the whole-build matching of the two builds (matching_check.h), made once
// per pair of builds per command. The migration and the analyze commands
// given a source build check through this one function; where they lack the
// source build, the answer is held back (`hold_back_without_source_build`).
#pragma once

#include "analysis/analysis_image.h"
#include "analysis/byte_pattern.h"
#include "analysis/function_lookalikes.h"
#include "analysis/function_match/build_matching.h"
#include "analysis/input_file_system.h"
#include "analysis/input_integrity.h"
#include "analysis/locator/function_extent.h"
#include "analysis/locator/locator_method.h"
#include "analysis/locator/locator_resolution.h"
#include "core/error.h"

namespace kelbrin::analysis {

/// Code of an answer on another build than its method's source, held back
/// because the source build is not at hand: nothing measured it.
inline constexpr std::string_view source_build_required = "SOURCE_BUILD_REQUIRED";

/// What a check borrows from its command (each may be null: the check then
/// keeps its own).
struct SourceCheckOptions {
  FunctionExtentMemo* extents = nullptr;
  LookalikeTables* lookalikes = nullptr;
  VerifiedDigests* verified = nullptr;
  /// A budget the source build's resolution also counts against.
  SearchBudget* whole_budget = nullptr;
  /// The whole-build matchings of the command.
  BuildMatchings* matchings = nullptr;
};

/// Whether the source build can change `resolution`: it is complete, held
/// back by the twin search's bound alone, or refused only because the whole
/// target does not tell its window apart (`relocatable_inside_partner`);
/// and the method names the RVA it was captured at.
bool checkable_against_source(const LocatorMethod& method, const LocatorResolution& resolution);

/// Checks `resolution` (of `method` on `target`) against `source`: where it
/// is held back by the twin search's bound alone, resolves the method on
/// `source` and restores the answer the source proved
/// (`restore_proven_window`); then measures a complete answer's function
/// against the source's (`check_function_extent`, `check_function_start`) and judges one still
/// complete against the builds' matching (`judge_answer_against_matching`;
/// a matching past its bound holds the answer back with the bound's error
/// as its issue). One held back by its functions' measures alone
/// (FUNCTION_EXTENT_MISMATCH) is judged as well and stands where the
/// matching proves it (`matching_proves_answer`) and no thin wrapper now
/// passes on to its function (FunctionChecks::moved_body): the measures
/// guess at which function the answer lies in, the matching knows; otherwise it stays
/// held back, the matching's judgement written beside the issue. One
/// refused because the whole target does not tell its
/// window apart is re-located inside the partner the matching proves for
/// the source function (`relocate_inside_partner`). Faults of the source
/// resolution and read errors.
Result<void> check_against_source_build(InputFileSystem& files, const AnalysisImage& source,
                                        const LocatorMethod& method, const AnalysisImage& target,
                                        LocatorResolution& resolution, const SourceCheckOptions& options = {});

/// Where `checkable_against_source` holds and the source build is not at
/// hand: makes a complete answer unverified (SOURCE_BUILD_REQUIRED naming
/// the source build and how to give it, `complete` false, no value).
void hold_back_without_source_build(const LocatorMethod& method, LocatorResolution& resolution);

}  // namespace kelbrin::analysis
