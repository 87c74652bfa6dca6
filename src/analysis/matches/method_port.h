// Porting a locator method from a source build to a target build through
// function matches: the method is resolved on the source input, the
// instruction that produced its value is followed through the matches of
// its function (and of itself, when the document pairs instructions) into
// the target functions, and the same operand is read there. Only a unique,
// fully evidenced candidate completes the target resolution; everything
// else is an issue of it.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "analysis/locator/locator_method.h"
#include "analysis/locator/locator_resolution.h"
#include "analysis/locator/locator_resolver.h"
#include "analysis/matches/function_matches.h"
#include "core/error.h"

namespace kelbrin::analysis {

/// Instructions one function is decoded to at most, on either side.
inline constexpr std::uint64_t max_port_function_instructions = 1'000'000;

inline constexpr std::string_view port_step_id = "function-match";

namespace port_error {
inline constexpr std::string_view legacy_schema = "LEGACY_SCHEMA_REQUIRES_MIGRATION";
inline constexpr std::string_view legacy_message =
    "imported matches require explicit conversion to v2";
inline constexpr std::string_view module_identity_missing = "MATCH_MODULE_IDENTITY_MISSING";
inline constexpr std::string_view module_identity_message =
    "DLL function matches require explicit sourceModule/targetModule hashes";
inline constexpr std::string_view identity_mismatch = "MATCH_IDENTITY_MISMATCH";
inline constexpr std::string_view identity_message = "matches identify other module/build inputs";
inline constexpr std::string_view source_unresolved = "SOURCE_METHOD_UNRESOLVED";
inline constexpr std::string_view source_unresolved_message =
    "source method is not complete unique";
inline constexpr std::string_view boundary_unknown = "MATCH_BOUNDARY_UNKNOWN";
inline constexpr std::string_view no_function_message = "source result has no function boundary";
inline constexpr std::string_view source_incomplete_message = "source function decoding incomplete";
inline constexpr std::string_view not_boundary_message = "source is not an instruction boundary";
inline constexpr std::string_view target_start_message = "target pdata function start unavailable";
inline constexpr std::string_view operand_missing = "MATCH_OPERAND_MISSING";
inline constexpr std::string_view operand_missing_message = "method needs extraction step";
inline constexpr std::string_view width_mismatch = "OPERAND_WIDTH_MISMATCH";
inline constexpr std::string_view output_unresolved = "MATCH_OUTPUT_UNRESOLVED";
}  // namespace port_error

namespace port_next_action {
inline constexpr std::string_view target_boundary = "supply target function boundary/code evidence";
inline constexpr std::string_view target_code = "supply complete target code";
inline constexpr std::string_view access_width = "inspect target access width";
inline constexpr std::string_view competitors =
    "compare function competitors and operand correspondence";
}  // namespace port_next_action

/// The method carried to `target`: a resolution of it for the target input,
/// complete only for one unique candidate. `source_run` resolves the method
/// on the source input.
Result<LocatorResolution> port_method_through_matches(LocatorResolver& source_run,
                                                      const AnalysisImage& target,
                                                      const FunctionMatches& matches,
                                                      const LocatorMethod& method);

/// The function matches whose source is the function starting at `function_rva`.
std::vector<const FunctionMatch*> function_matches_for_source(
    const std::vector<FunctionMatch>& matches, std::uint32_t function_rva);
/// The instruction matches of `match` whose source is `instruction`.
std::vector<const InstructionMatch*> instruction_matches_for_source(
    const FunctionMatch& match, const DecodedInstruction& instruction);

}  // namespace kelbrin::analysis
