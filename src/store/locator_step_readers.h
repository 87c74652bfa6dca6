// The store's readers of the locator records its documents keep (a location
// history holds whole locator resolutions): step results with their located
// values, coverage and issues, and the two-member module identity a
// resolution ran on.
//
// They check JSON shape only, skip members they do not know without looking
// at them, and accept the array form. A located value may leave out
// `functionRva` (object form) or end after `rva` (array form): absent.
// Unsigned members take JSON integers only; a string of digits is refused.
// Each reader returns the record or the text of the first fault, which the
// caller reports as JSON_INVALID (`json::error_from_json`).
#pragma once

#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/locator/locator_resolution.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::store {

/// StepResult as the store reads it: its located values may leave out
/// `functionRva` ("struct LocatedValue with 6 elements", five accepted).
const json::Record<analysis::StepResult>& step_result_in_store_record();

json::ReadResult<std::vector<analysis::StepResult>> step_result_from_value(json::Value value);
json::ReadResult<std::vector<analysis::LocatorIssue>> locator_issue_from_value(json::Value value);
/// The module of a resolution: {name, sha256}, both required.
json::ReadResult<analysis::ModuleIdentity> module_identity_from_value_in_store(json::Value value);

}  // namespace kelbrin::store
