// Error codes and fixed messages of the workflow commands: investigations,
// outside analysis requests and results, bundles and binding drafts.
#pragma once

#include <string_view>

namespace kelbrin::workflow {

namespace error_code {
inline constexpr std::string_view id_required = "ID_REQUIRED";
inline constexpr std::string_view evidence_required = "EVIDENCE_REQUIRED";
inline constexpr std::string_view asset_input_unavailable = "ASSET_INPUT_UNAVAILABLE";
inline constexpr std::string_view investigation_invalid = "INVESTIGATION_INVALID";
inline constexpr std::string_view operation_kind_invalid = "OPERATION_KIND_INVALID";
inline constexpr std::string_view request_contract_required = "REQUEST_CONTRACT_REQUIRED";
inline constexpr std::string_view request_not_linked = "REQUEST_NOT_LINKED";
inline constexpr std::string_view external_result_required = "EXTERNAL_RESULT_REQUIRED";
inline constexpr std::string_view recipe_required = "RECIPE_REQUIRED";
inline constexpr std::string_view output_exists = "OUTPUT_EXISTS";
}  // namespace error_code

namespace message {
inline constexpr std::string_view id_required = "identifier required";
inline constexpr std::string_view evidence_required = "evidence file required";
inline constexpr std::string_view evidence_unavailable = "evidence could not be retained";
inline constexpr std::string_view observations_missing = "observation list missing";
inline constexpr std::string_view requests_missing = "request list missing";
inline constexpr std::string_view data_not_object = "investigation data must be a JSON object";
inline constexpr std::string_view not_investigation = "expected an operation of kind investigation";
inline constexpr std::string_view request_contract =
    "request needs source/target identities, output and repeatable query";
inline constexpr std::string_view request_next_action =
    "execute the stored query through the official IDA MCP and import its result";
inline constexpr std::string_view request_not_linked = "result is not attached to this investigation";
inline constexpr std::string_view result_required =
    "import a checked result for this request before selecting it";
inline constexpr std::string_view bundle_recipes_required = "bundle needs recipe ids after its name, or --recipe";
inline constexpr std::string_view bundle_destination_exists = "bundle destination already exists";
}  // namespace message

}  // namespace kelbrin::workflow
