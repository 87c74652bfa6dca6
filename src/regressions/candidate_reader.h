// Candidate readers: the reader a regression run tests. Without candidate
// options it is the archived reader (the baseline); a candidate recipe
// (`--input`) may replace only the reader and checks, candidate script files
// (`--script`, `--dependency`) replace archived script sources. Every
// candidate is retained as a "regression-reader" record that reports name.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "store/recipe_manifest.h"
#include "store/store.h"

namespace kelbrin::regressions {

struct CandidateOptions {
  /// Reads the candidate document of `--input`; empty without the option.
  std::function<Result<json::Value>()> read_input;
  std::optional<std::string> script;      // last `--script`
  std::vector<std::string> dependencies;  // every `--dependency`, in order
};

struct ReaderUnderTest {
  store::RecipeManifest manifest;         // the archived one with the candidate's changes
  std::optional<std::string> reader_ref;  // the retained reader record, none for the baseline
};

/// The recipe under test (see the header comment). REGRESSION_CANDIDATE_SCOPE,
/// REGRESSION_READER_KIND, SCRIPT_ENTRY_REQUIRED, REGRESSION_DEPENDENCY_INVALID,
/// REGRESSION_CANDIDATE_INPUT_MISSING {operationId, missingFiles}, JSON_INVALID
/// and the errors of the recipe rules and the store.
Result<ReaderUnderTest> prepare_regression_reader(const CandidateOptions& options, const store::Store& store,
                                                  const store::RecipeManifest& manifest);

}  // namespace kelbrin::regressions
