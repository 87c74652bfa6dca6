// A window the source build proved, held back on the target only because
// the twin search there passed its bound.
//
// The twin search of a unique window decodes a bounded number of candidate
// windows (window_margin.h); a large build, or one with many copies of the
// window's first instructions, can pass the bound where the smaller source
// build did not, and the answer is then held back (TWIN_SEARCH_LIMIT) though
// the code around it did not change. Where the source build's resolution of
// the same method is complete without that issue and the function holding
// the target's match is the source function's code, byte for byte, the
// search's bound says nothing of this answer, and it stands.
#pragma once

#include "analysis/analysis_image.h"
#include "analysis/byte_pattern.h"
#include "analysis/function_lookalikes.h"
#include "analysis/locator/locator_method.h"
#include "analysis/locator/locator_resolution.h"
#include "core/error.h"

namespace kelbrin::analysis {

/// Whether the one thing keeping `resolution`'s one value from complete is
/// TWIN_SEARCH_LIMIT: every issue is one, each of a bytes step, and the
/// method's steps are bytes, extract and function steps (whose
/// completeness their issues account for whole).
bool held_back_by_twin_search_limit(const LocatorMethod& method, const LocatorResolution& resolution);

/// Whether exception-table functions `fa` of `a` and `fb` of `b` hold the
/// same code: the same length and the same bytes, but for what moves with
/// the code and data around a function: the displacements of RIP-relative
/// operands, the offsets of relative branches that leave the function, and
/// the 8-byte relocation slots (DIR64) inside it. Both must decode whole,
/// into instructions of the same lengths. Read and decode errors of the
/// inputs.
Result<bool> same_function_code(const AnalysisImage& a, const PdataFunction& fa, const AnalysisImage& b,
                                const PdataFunction& fb);

/// Restores `resolution` (of `method` on `target`) where it is held back by
/// TWIN_SEARCH_LIMIT alone (`held_back_by_twin_search_limit`), `proven` (the
/// method resolved on `source`, the build it was captured on) is complete
/// with no such issue, and every bytes step that met the bound matched once
/// on both builds at the same offset of functions that hold the same code
/// (`same_function_code`): the limit issues are dropped, the steps and the
/// answer complete, and the answer is then judged for look-alikes as the
/// resolver judges every answer with the source build at hand
/// (answer_identity.h; `tables` gives both builds' look-alikes, decodes
/// charged to `budget`). Otherwise it is left as it is.
Result<void> restore_proven_window(const AnalysisImage& source, const LocatorResolution& proven,
                                   const LocatorMethod& method, const AnalysisImage& target,
                                   LocatorResolution& resolution, LookalikeTables& tables, SearchBudget& budget);

}  // namespace kelbrin::analysis
