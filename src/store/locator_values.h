// Locator results as the store keeps them inside its own documents: the
// located values, domains, ranges, issues, coverage and whole resolutions
// that binary recipe finalization, location history and format conversion
// write into store files and read back. The records are the locator's own;
// what is written is exactly the "kelbrin.locator-resolution.v2" document.
//
// The located-value reader is more lenient than the catalog: it skips
// unknown members, takes any text as kind and value and any 16-bit width,
// and reads a missing functionRva as absent. Callers that need catalog-valid
// documents validate them by kind.
#pragma once

#include <vector>

#include "analysis/coverage.h"
#include "analysis/instruction_index.h"
#include "analysis/locator/locator_method.h"
#include "analysis/locator/locator_resolution.h"
#include "core/error.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::store {

using analysis::LocatedValue;
using analysis::LocatorDomain;
using analysis::LocatorIssue;
using analysis::LocatorResolution;

// The locator's own writers: {kind, value, width, signed, rva, functionRva
// (null when absent)}; {kind} for an executable or readonly domain, plus
// name (section) or step (function); [{start, end}, ...]; the whole
// document, JSON_INVALID "path contains invalid UTF-8 characters" for an
// input file path without a text form.
using analysis::located_value_to_value;
using analysis::locator_domain_to_value;
using analysis::locator_resolution_to_value;
using analysis::rva_ranges_to_value;

/// The reader's record: the locator's fields, `functionRva` optional in
/// both forms; written exactly as the locator writes it.
const json::Record<LocatedValue>& located_value_in_store_record();
/// An object by member name (unknown members skipped) or an array by
/// position (five or six elements); the JSON reader's failure texts.
json::ReadResult<LocatedValue> located_value_from_value(json::Value value);
/// A list of located values, each read as above.
json::ReadResult<std::vector<LocatedValue>> located_values_from_value(json::Value value);
/// [{code, step, reason, ranges, nextAction}, ...] in order.
json::Value locator_issues_to_value(const std::vector<LocatorIssue>& issues);
/// {requestedDomain, examined, gaps, scopeComplete,
/// candidateValidationComplete, unavailableSections}.
json::Value coverage_report_to_value_in_store(const analysis::CoverageReport& report);

}  // namespace kelbrin::store
