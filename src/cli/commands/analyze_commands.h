// The analyze operations that read more than one input, a window list or a
// locator of their own, each in a file of its own.
#pragma once

#include <string_view>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

namespace error_code {
inline constexpr std::string_view exe_required = "EXE_REQUIRED";
inline constexpr std::string_view input_identity_mismatch = "INPUT_IDENTITY_MISMATCH";
inline constexpr std::string_view load_rule_invalid = "LOAD_RULE_INVALID";
inline constexpr std::string_view image_base_missing = "IMAGE_BASE_MISSING";
inline constexpr std::string_view window_invalid = "WINDOW_INVALID";
inline constexpr std::string_view range_invalid = "RANGE_INVALID";
inline constexpr std::string_view pattern_required = "PATTERN_REQUIRED";
inline constexpr std::string_view anchor_source_mismatch = "ANCHOR_SOURCE_MISMATCH";
inline constexpr std::string_view match_input_required = "MATCH_INPUT_REQUIRED";
}  // namespace error_code

namespace analyze_message {
inline constexpr std::string_view exe_required =
    "analyze map requires --exe with the exact retained module PE";
inline constexpr std::string_view module_differs = "--module differs from runtime manifest";
inline constexpr std::string_view load_rule_invalid = "--kind exact or dir64";
inline constexpr std::string_view map_base_missing =
    "DIR64 comparison requires a runtime manifest with moduleBase";
inline constexpr std::string_view corroborate_base_missing =
    "runtime manifest moduleBase required for DIR64";
inline constexpr std::string_view window_invalid = "--window start:end uses module RVA boundaries";
inline constexpr std::string_view window_start_rva = "window start exceeds RVA";
inline constexpr std::string_view window_end_rva = "window end exceeds RVA";
inline constexpr std::string_view range_reversed = "empty or reversed range";
inline constexpr std::string_view window_overflow = "window overflow";
inline constexpr std::string_view pattern_required = "data anchor requires --data-pattern";
inline constexpr std::string_view anchor_unresolved =
    "data competition domain is incomplete/ambiguous";
inline constexpr std::string_view anchor_source_mismatch = "unique data match differs from --rva";
inline constexpr std::string_view source_image_base_missing = "source image base required";
inline constexpr std::string_view target_image_base_missing = "target image base required";
inline constexpr std::string_view match_artifact_required =
    "supply --file actual IDA JSON/BinDiff/Diaphora database";
inline constexpr std::string_view matches_document_required =
    "--input imported function matches required";
}  // namespace analyze_message

/// "analyze map": one window of a module in every address space.
Result<json::Value> run_address_map_command(const CommandInvocation& invocation);
/// "analyze corroborate": disk windows against the runtime capture.
Result<json::Value> run_corroborate_command(const CommandInvocation& invocation);
/// "analyze anchor": a locator for one known RVA.
Result<json::Value> run_anchor_command(const CommandInvocation& invocation);
/// "analyze resolve" and "analyze relocate": a locator resolved on the input,
/// its answer measured against the source build the home retains.
Result<json::Value> run_resolve_command(const CommandInvocation& invocation);
/// "analyze verify": the input's integrity and coverage, or a source replay.
Result<json::Value> run_verify_command(const CommandInvocation& invocation);
/// "analyze retarget": a locator resolved and rebound to another build.
Result<json::Value> run_retarget_command(const CommandInvocation& invocation);
/// "analyze matches import": a diffing tool's artifact as function matches.
Result<json::Value> run_matches_import_command(const CommandInvocation& invocation);
/// "analyze matches build": the whole-build matching of two builds as a
/// function-match export (matching_export.h).
Result<json::Value> run_matches_build_command(const CommandInvocation& invocation);
/// "analyze matches recover": a locator ported through function matches.
Result<json::Value> run_matches_recover_command(const CommandInvocation& invocation);

}  // namespace kelbrin::cli
