// `explain`: builds the read explanation of one field of a run recording,
// or checks a saved read explanation and answers it unchanged.
#pragma once

#include <string_view>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

namespace error_code {
inline constexpr std::string_view explanation_format_invalid = "EXPLANATION_FORMAT_INVALID";
inline constexpr std::string_view explanation_input_required = "EXPLANATION_INPUT_REQUIRED";
inline constexpr std::string_view explanation_source_protected = "EXPLANATION_SOURCE_PROTECTED";
}  // namespace error_code

namespace explain_message {
inline constexpr std::string_view format_invalid = "--format must be json or text";
inline constexpr std::string_view input_required =
    "--input current run-recording or explanation report required";
inline constexpr std::string_view source_protected =
    "--out must not overwrite the recording, profile or report used as input";
}  // namespace explain_message

/// The handler of the path "explain".
Result<json::Value> run_explain_command(const CommandInvocation& invocation);

}  // namespace kelbrin::cli
