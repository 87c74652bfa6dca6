// The retained regression records of one recipe: listing its cases, and
// previewing or removing one case, candidate reader or run record.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "store/records.h"
#include "store/store.h"

namespace kelbrin::regressions {

/// The "regression-case" records whose document has a string `recipeId`
/// equal to the text, newest first (the index selects the kind).
Result<std::vector<store::StoredRecord>> list_regression_cases(const store::Store& store, std::string_view recipe);

/// {recipeId, cases: [{caseRef, case}]}.
Result<json::Value> list_regression_case_answer(const store::Store& store, std::string_view recipe);

struct DeleteRequest {
  std::string recipe;
  std::optional<std::string> kind;  // "case", "reader" or "run"; "case" when absent
  std::string id;
  bool execute = false;
};

/// The record kind a `--kind` word selects; REGRESSION_KIND_INVALID otherwise.
Result<std::string_view> regression_record_kind(const std::optional<std::string>& word);

/// The dry run {executeRequired, kind, records, nextAction}, or with
/// `execute` the removal {deleted, kind, usage}. REGRESSION_CASES_MISSING
/// when no record of the recipe matches the id.
Result<json::Value> delete_regression_records(const store::Store& store, const DeleteRequest& request);

}  // namespace kelbrin::regressions
