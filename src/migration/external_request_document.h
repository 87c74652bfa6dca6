// The external analysis request "kelbrin.external-request.v2" and the
// persistent operation of kind "external-analysis" that holds it.
//
// A request is published under a stable id, "external-" and the first 24
// characters of the method fingerprint, so two methods with one fingerprint
// share one request. The operation's `data` is the request document; once a
// result is imported it also carries `resultRecord`, the id of the record
// of kind "external-result" that holds the result. The document, once
// stored, is never rewritten: the agent always reads what was published.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "analysis/analysis_image.h"
#include "analysis/locator/locator_method.h"
#include "core/build_identity.h"
#include "json/value.h"
#include "store/operations.h"

namespace kelbrin::migration {

inline constexpr std::string_view external_request_schema = "kelbrin.external-request.v2";
inline constexpr std::string_view external_result_schema = "kelbrin.external-result.v2";
/// Catalog kinds of the two documents.
inline constexpr std::string_view external_request_document_kind = "external-request";
inline constexpr std::string_view external_result_document_kind = "external-result";
/// Operation kind of a published request, and record kind of an imported result.
inline constexpr std::string_view external_analysis_operation_kind = "external-analysis";
inline constexpr std::string_view external_result_record_kind = "external-result";
/// Asset kind of an archived result document.
inline constexpr std::string_view external_result_asset_kind = "external-analysis-result";
/// The `data` member of a request operation naming its result record.
inline constexpr std::string_view result_record_member = "resultRecord";

inline constexpr std::string_view request_id_prefix = "external-";
/// Characters of the fingerprint kept in a request id: 96 bits keep ids
/// of different fingerprints apart while staying short enough to type.
inline constexpr std::size_t request_id_fingerprint_chars = 24;

inline constexpr std::string_view external_execution_text =
    "Agent uses the connected official IDA MCP; import the result with resolutions import-result";

/// The members an external result carries besides its `schema`, in order.
inline constexpr std::string_view required_result_fields[] = {
    "requestId",    "fingerprint", "source",         "target",          "sourceModules",
    "modules",      "value",       "tool",           "toolVersion",     "analysisConfig",
    "databaseChanges", "evidence", "proof",          "sourceProof"};

/// "external-" and the first 24 characters of `fingerprint` (all of a
/// shorter one).
std::string external_request_id(std::string_view fingerprint);

/// The extent of an analysed image: `SizeOfImage` and `SizeOfHeaders` of its
/// PE headers. A module RVA an outside result answers lies between the two.
/// Written as the request's `targetImage` / `sourceImage`; absent for an
/// input read without its headers.
struct ImageExtent {
  std::uint32_t size_of_image = 0;
  std::uint32_t size_of_headers = 0;
};

/// The extent of `image`, where its headers give both numbers.
std::optional<ImageExtent> image_extent(const analysis::AnalysisImage& image);

/// What one request document is made of.
struct ExternalRequestParts {
  std::string request_id;
  std::string fingerprint;
  std::string operation_id;
  std::string step;
  BuildIdentity source;
  BuildIdentity target;
  json::Value source_modules;  // store-form module list
  json::Value modules;         // store-form module list, as received
  analysis::ModuleIdentity target_module;
  analysis::ModuleIdentity source_module;
  json::Value competition_domain;
  json::Value source_competition_domain;
  json::Value analysis_requirements;
  analysis::LocatorMethod method;  // written back as parsed
  json::Value query;               // the method exactly as received
  std::optional<ImageExtent> target_image;
  std::optional<ImageExtent> source_image;
};

/// The method's output contract in the request's words: a field
/// displacement is asked for as a "field_offset".
json::Value request_output_contract(const analysis::OutputContract& output);

/// The request document (not yet validated against the catalog).
json::Value external_request_document(const ExternalRequestParts& parts);

/// The `method` object of every "external" step, in step order.
json::Value collect_external_step_methods(const analysis::LocatorMethod& method);

/// The request operation in state "pending" with no assets and
/// `updatedAt` 0; the caller sets the assets.
store::PersistentOperation new_external_analysis_operation(std::string request_id, std::string fingerprint,
                                                           json::Value request);

}  // namespace kelbrin::migration
