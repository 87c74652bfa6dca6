// `regressions run`: every retained case of a recipe is replayed strictly
// from its recording with the archived or a candidate reader, every
// expectation is compared by its declared type, and the report is checked
// and retained as a "regression-run" record.
//
// The replay itself belongs to the recipe readers: it is handed in as a
// `ReplayRecordedRun`, given the options of the case's command record (the
// command's own, with the case's fields and parameters), the store, the
// recipe under test and the parsed run recording, and returning the result
// envelope of the re-executed reader or its error.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "regressions/candidate_reader.h"
#include "store/recipe_manifest.h"
#include "store/store.h"

namespace kelbrin::regressions {

/// Option values by option id, every value in order (the last one wins).
using RegressionOptions = std::map<std::string, std::vector<std::string>, std::less<>>;

using ReplayRecordedRun = std::function<Result<json::Value>(
    const RegressionOptions& options, const store::Store& store, const store::RecipeManifest& recipe,
    const json::Value& recording)>;

struct RunRequest {
  RegressionOptions options;  // the command's options
  std::vector<std::string> items;
  CandidateOptions candidate;
};

/// The command's options for one case: without record, fixture, pid,
/// script, input, field and fields; `field` the case's fields, `param` one
/// "name=value" per case parameter in name order.
RegressionOptions case_replay_options(const RegressionOptions& options, const std::vector<std::string>& fields,
                                      const std::map<std::string, std::string, std::less<>>& parameters);

/// The report (with `runRef`, or `storage` when the store refused the run
/// record for a missing or damaged asset), or the error that ended the run.
Result<json::Value> run_regressions(const store::Store& store, const RunRequest& request,
                                    const ReplayRecordedRun& replay);

}  // namespace kelbrin::regressions
