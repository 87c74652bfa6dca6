// Importing an external analysis result: checked against its stored
// request, archived, recorded as a record of kind "external-result", and
// the request's state set; the answer names the migration to resume.
//
// The result document is archived as an asset of kind
// "external-analysis-result" (its canonical JSON bytes) and recorded under
// the id "<request id>:<first 24 hex of the asset's SHA-256>" with the
// document as read as its data. The request operation then names that
// record in data.resultRecord and is "complete" when both proofs are
// complete, else "needs-input". A different result may replace one whose
// proofs are not both complete; after a complete one it is refused. The
// whole import, from reading the request to its last write, runs under one
// hold of the store's mutation lock, so two imports never both pass the
// check against an earlier complete result.
#pragma once

#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::analysis {
class VerifiedDigests;
}
namespace kelbrin::store {
class Store;
}

namespace kelbrin::migration {

namespace external_import_error {
inline constexpr std::string_view request_required = "REQUEST_REQUIRED";
inline constexpr std::string_view request_kind = "REQUEST_KIND";
inline constexpr std::string_view result_conflict = "EXTERNAL_RESULT_CONFLICT";
inline constexpr std::string_view archive_missing = "EXTERNAL_RESULT_ARCHIVE_MISSING";
inline constexpr std::string_view request_required_message = "requestId missing";
inline constexpr std::string_view request_kind_message = "expected external analysis request";
inline constexpr std::string_view result_conflict_message =
    "different result already imported; create a changed method or analysis configuration";
inline constexpr std::string_view archive_missing_message = "result publication missing input asset";
}  // namespace external_import_error

/// `nextAction` of a new import whose request names no migration operation
/// of this store; otherwise it is the command line that resumes that one.
inline constexpr std::string_view import_next_action = "resume the original migration operation";
inline constexpr std::string_view state_needs_input = "needs-input";

/// {imported: true, complete, requestId, nextAction} for a new import;
/// {imported: true, idempotent: true, requestId} when the same document was
/// imported already (nothing is written). REQUEST_REQUIRED, the request
/// read's error, REQUEST_KIND, the result check's error,
/// EXTERNAL_VALUE_UNUSABLE (a value the reader could not use), the earlier
/// record's read error, EXTERNAL_RESULT_CONFLICT, IO_ERROR,
/// EXTERNAL_RESULT_ARCHIVE_MISSING and the store's write errors. `digests`
/// is the command's memo of verified file digests.
Result<json::Value> import_external_result(const store::Store& store, const json::Value& document,
                                           analysis::VerifiedDigests* digests = nullptr);

}  // namespace kelbrin::migration
