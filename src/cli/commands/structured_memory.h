// `memory structured`: one retained memory snapshot interpreted through a
// structured snapshot plan; `memory diff --plan`: two retained snapshots of
// one held process compared through one plan. Reads documents only: no
// session is opened, no recording is written and the store is not touched.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

namespace error_code {
inline constexpr std::string_view structured_input_protected = "STRUCTURED_INPUT_PROTECTED";
inline constexpr std::string_view structured_output_limit = "STRUCTURED_OUTPUT_LIMIT";
}  // namespace error_code

inline constexpr std::string_view structured_input_protected_message =
    "output must not overwrite a source snapshot or declaration";
inline constexpr std::string_view structured_output_limit_message =
    "structured document exceeds the 128 MiB input bound and could not be read back";

Result<json::Value> run_structured_memory_command(const CommandInvocation& invocation);

/// The last value of `name`, else of `alias`; ARGUMENT_REQUIRED naming `name`.
Result<std::string> required_path_option(const OptionMap& options, std::string_view name,
                                          std::string_view alias);

/// STRUCTURED_INPUT_PROTECTED when an existing `--out` is one of the inputs.
Result<void> protect_structured_inputs(const OptionMap& options,
                                       const std::vector<std::string>& inputs);

/// STRUCTURED_OUTPUT_LIMIT when the written form of `document` (pretty, with
/// its line feed) would pass `limit_bytes`.
Result<void> check_structured_output_size(const json::Value& document, std::size_t limit_bytes);

}  // namespace kelbrin::cli
