// The analyze command family: address mapping, indexing, search,
// inspection, cross-references, locators, corroboration and the decoder
// self-test over exact module PEs and runtime captures.
#pragma once

#include <string_view>

#include "cli/command_invocation.h"
#include "cli/rendered_result.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

namespace error_code {
inline constexpr std::string_view analysis_operation_unsupported = "ANALYSIS_OPERATION_UNSUPPORTED";
inline constexpr std::string_view analysis_selftest_failed = "ANALYSIS_SELFTEST_FAILED";
}  // namespace error_code

namespace analyze_message {
/// Follows the whole command path.
inline constexpr std::string_view unsupported_suffix =
    " needs its declared runtime/external executor";
inline constexpr std::string_view selftest_failed = "x64 decoding contract failed";
}  // namespace analyze_message

/// Every analyze path but "analyze dump" and "analyze migrate".
Result<json::Value> dispatch_analyze_command(const CommandInvocation& invocation);

/// "analyze index" with its document written straight to text.
Result<RenderedResult> run_analyze_index_rendered(const CommandInvocation& invocation);
Result<RenderedResult> run_analyze_inspect_rendered(const CommandInvocation& invocation);
Result<RenderedResult> run_analyze_search_rendered(const CommandInvocation& invocation);
/// "analyze matches build" with its export written straight to text.
Result<RenderedResult> run_matches_build_rendered(const CommandInvocation& invocation);

/// The decoder self-test record (needs no input).
Result<json::Value> run_analyze_selftest();

}  // namespace kelbrin::cli
