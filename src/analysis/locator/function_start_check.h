// An answer on another build that was a function's first instruction on the
// source build, checked to start a function on the target too.
//
// A window captured at a function's start can match on the next build
// further into the same function, where new code now comes first (a
// statement inserted at its top): the window's instruction is found, the
// function is right, yet the answer is not where the function begins, which
// is what a method locating a function's start means.
#pragma once

#include <string_view>

#include "analysis/analysis_image.h"
#include "analysis/function_lookalikes.h"
#include "analysis/locator/locator_method.h"
#include "analysis/locator/locator_resolution.h"

namespace kelbrin::analysis {

/// Code of an answer held back because its method was captured at a
/// function's start and the answer lies inside a function, past its start.
inline constexpr std::string_view function_start_moved = "FUNCTION_START_MOVED";

/// Where `method` extracts the address of its instruction, captured at the
/// start of a function of `source`, and its complete answer on `target`
/// lies in a function past that function's start: the answer becomes
/// unverified (FUNCTION_START_MOVED naming both functions and the answer's
/// distance from the start). A function is an exception-table function, or
/// where none holds the place a leaf of the build's look-alike table
/// (`tables`, or the check's own). Answers outside every function of the
/// target are left as they are.
void check_function_start(const AnalysisImage& source, const LocatorMethod& method, const AnalysisImage& target,
                          LocatorResolution& resolution, LookalikeTables* tables = nullptr);

}  // namespace kelbrin::analysis
