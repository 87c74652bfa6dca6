// Small helpers of the runtime commands: signed pointer-chain offsets given
// as texts, the field names a run selects, and the module names a capture
// lists or leaves uncaptured.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "runtime/process_records.h"

namespace kelbrin::runtime {

namespace error_code {
inline constexpr std::string_view offset_invalid = "OFFSET_INVALID";
}  // namespace error_code

inline constexpr std::string_view offset_too_large_message = "offset too large";

/// Offsets in text order: an optional "-" and then an exact unsigned text
/// (decimal or "0x"), magnitude at most 2^63 - 1. The first bad text ends
/// the list: OFFSET_INVALID "offset too large" or the INTEGER_INVALID of
/// the text after the minus sign.
Result<std::vector<std::int64_t>> parse_signed_offsets(std::span<const std::string> texts);

/// The values of `field`, then those of `fields`, each split at every
/// comma; pieces are not trimmed and empty ones are kept.
std::vector<std::string> collect_field_names_split_commas(std::span<const std::string> field,
                                                          std::span<const std::string> fields);

std::vector<std::string> collect_module_names(const std::vector<Module>& modules);

/// The names that no captured entry (an object whose `module` is that
/// exact string) covers; every name when there are no entries.
std::vector<std::string> retain_unlisted_module_names(const std::vector<std::string>& names,
                                                      const std::vector<json::Value>& entries);

}  // namespace kelbrin::runtime
