// The checks of a location history document's `result`: a claimed location
// must have been made on the recorded build and module by the recorded
// method and fit the evaluated method's output contract; a result that
// claims nothing must say why. Historical ("legacy-observation") results
// are kept as imported and not checked.
#pragma once

#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::recipes {

/// The four accepted forms, tried in order: any object for a
/// "legacy-observation" stage, an external observation (its `provenance`
/// an external result), a current locator resolution, or an unsuccessful
/// attempt (`complete` false with `error`, an `issues` array, a `code` or
/// a `requestId`). LOCATION_HISTORY_INVALID, JSON_INVALID or the catalog's
/// error otherwise.
Result<void> check_location_result(const json::Value& document);

/// `kind` (output-kind spellings unified), `width` and `signed` of a typed
/// value equal those of the contract; `dereference` is not compared.
Result<void> check_output_contract(const json::Value& value, const json::Value& contract);

/// Same length and equal after folding A to Z onto a to z.
bool names_eq_ignore_case(std::string_view a, std::string_view b);

}  // namespace kelbrin::recipes
