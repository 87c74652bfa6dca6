// The whole-build matching written as a function-match export
// ("kelbrin.ida-function-matches.v1", the JSON artifact `analyze matches
// import --tool ida` reads), so that it imports as any outside tool's
// matches do and `analyze matches recover` carries a method through it.
//
// Each match holds absolute addresses (image base plus RVA), `algorithm`
// the chain of routes that proved the pair as text, `score` null (a pair is
// proven, not scored) and `evidence` the same chain as steps; `conflicts`
// lists the source functions two routes gave different partners, and
// `sourceFunctions`/`targetFunctions` the functions matched over. The
// importer reads the members it knows and keeps the whole document as the
// imported matches' raw result.
#pragma once

#include "analysis/analysis_image.h"
#include "analysis/function_match/build_matching.h"
#include "core/error.h"
#include "json/record_text_writer.h"
#include "json/value.h"

namespace kelbrin::analysis {

/// The export of `matching` of `source` and `target`; both need an image base.
json::Value matching_export(const AnalysisImage& source, const AnalysisImage& target,
                            const BuildMatching& matching);

/// The same export written in `form` to `sink` as it is made, a match at a
/// time (the bytes the value is written as): node.exe's 57,000 pairs held
/// as a value take more memory than the matching did.
Result<void> stream_matching_export(const AnalysisImage& source, const AnalysisImage& target,
                                    const BuildMatching& matching, const json::TextForm& form,
                                    json::TextSink& sink);

}  // namespace kelbrin::analysis
