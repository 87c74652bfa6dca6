// Investigations: an agent's question about one game build, kept in the
// store as a persistent operation of kind "investigation" whose data is
// {goal, build, observations, requests, selected, conclusion, missingFiles}.
// Outside analysis requests are operations of kind "external-analysis" with
// the id "external-" + the first 24 characters of the request fingerprint.
//
// Every change reads, changes and writes the operation under one hold of
// the store's mutation lock, and only changes an operation of kind
// "investigation". A repeated start or request (same id, kind and
// fingerprint) returns the stored operation as it is: what an investigation
// has gathered is never reset.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "store/operations.h"

namespace kelbrin::store {
class Store;
}  // namespace kelbrin::store

namespace kelbrin::workflow {

inline constexpr std::string_view external_analysis_kind = "external-analysis";
inline constexpr std::string_view evidence_asset_kind = "investigation-evidence";
inline constexpr std::string_view external_result_kind = "external-result";
/// Characters of the request fingerprint kept in a request id.
inline constexpr std::size_t request_id_fingerprint_chars = 24;

/// The data of a new investigation.
json::Value new_investigation_data(std::string goal, std::optional<std::string> build);

/// Stores the new investigation, or returns the stored one with the same
/// kind and fingerprint unchanged; OPERATION_CONFLICT otherwise.
Result<store::PersistentOperation> start_investigation(const store::Store& store, std::string_view id,
                                                       std::string goal, std::optional<std::string> build);

/// Retains the evidence file and appends its observation.
Result<store::PersistentOperation> attach_evidence(const store::Store& store, std::string_view id,
                                                   std::optional<std::string> evidence,
                                                   std::optional<std::string> reason);

/// Stores the outside analysis request read by `read_document` and links it
/// to the investigation; returns the request id.
Result<std::string> request_analysis(const store::Store& store, std::string_view id,
                                     const std::function<Result<json::Value>()>& read_document);

/// Selects the imported result of a linked request. `request` and `reason`
/// are the caller's required-argument results, examined in turn.
Result<store::PersistentOperation> select_result(const store::Store& store, std::string_view id,
                                                 const Result<std::string>& request,
                                                 const Result<std::string>& reason);

/// Records the conclusion and sets the state "complete".
Result<store::PersistentOperation> complete_investigation(const store::Store& store, std::string_view id,
                                                          const Result<std::string>& reason);

}  // namespace kelbrin::workflow
