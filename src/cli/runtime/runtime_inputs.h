// The small input rules the runtime and profile commands share: where a
// named profile is found, how a profile and its type bundles are read
// together, which fields a run selects and how a memory range is given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

/// Range start when neither `--start` nor `--from` is given: the first
/// 64 KiB of a process are never mapped.
inline constexpr std::uint64_t default_range_start = 0x10000;
/// Range end (exclusive) when neither `--end` nor `--to` is given: the top
/// of the 47-bit user address space.
inline constexpr std::uint64_t default_range_end = 0x7ffffffeffff;

namespace error_code {
inline constexpr std::string_view profile_required = "PROFILE_REQUIRED";
inline constexpr std::string_view profile_not_found = "PROFILE_NOT_FOUND";
}  // namespace error_code

inline constexpr std::string_view profile_required_message = "--profile path required";

/// The last `--workspace`, else the current folder (IO_ERROR when unknown).
Result<std::filesystem::path> workspace_base(const OptionMap& options);

/// The last `--profile`, else the first positional item, as a path: the
/// text itself when it names an existing non-folder, else
/// <workspace>/profiles/<text>.json, then <workspace>/Analyze/profiles/
/// <text>.json. PROFILE_REQUIRED, PROFILE_NOT_FOUND (message: the text),
/// IO_ERROR naming a path the system cannot look up (too long for it).
Result<std::filesystem::path> resolve_profile_path(const CommandInvocation& invocation);

/// The profile document with every `--types` bundle bound in, in order.
Result<json::Value> read_profile_and_type_bundles(const OptionMap& options,
                                                  const std::filesystem::path& profile_path);

/// Every `--field`, then every `--fields` split at each comma (pieces kept
/// exactly, empty ones too). Empty: no selection (all fields).
std::vector<std::string> selected_field_names(const OptionMap& options);

/// `--from` (default 0x10000) is parsed first, then `--start` with that as
/// its default; a malformed `--from` fails even when `--start` is given.
Result<std::uint64_t> start_option(const OptionMap& options);
/// `--to` (default 0x7ffffffeffff), then `--end` likewise.
Result<std::uint64_t> end_option(const OptionMap& options);

}  // namespace kelbrin::cli
