// Importing an agent's answer ("kelbrin.external-result.v2") to a stored
// outside analysis request (an operation of kind "external-analysis").
//
// The result is checked against its request (same request id and
// fingerprint), kept as the immutable record of kind "external-result" whose
// id is the request id, and linked from the request's data `resultRecord`;
// the request's state becomes "complete". The same result imported again
// changes nothing; another result for the same request is
// EXTERNAL_RESULT_CONFLICT. All of it runs under one hold of the lock.
#pragma once

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::store {
class Store;
}  // namespace kelbrin::store

namespace kelbrin::workflow {

/// {imported: true, requestId, resultRecord}. REQUEST_REQUIRED "requestId
/// missing", the catalog's validation error, the request read's error,
/// OPERATION_KIND_INVALID, EXTERNAL_RESULT_MISMATCH, EXTERNAL_RESULT_CONFLICT.
Result<json::Value> import_external_result(const store::Store& store, json::Value document);

}  // namespace kelbrin::workflow
