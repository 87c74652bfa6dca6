// Small readers of runtime operation requests shared by the scan operations.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/value.h"

namespace kelbrin::runtime::scan {

/// The member, or null when it is absent or the request is not an object.
const json::Value& member_or_null(const json::Value& request, std::string_view key);

/// A count: a JSON integer >= 0 written without sign, fraction or exponent.
/// Any other form of the member, or its absence, gives `fallback`.
std::uint64_t count_or(const json::Value& request, std::string_view key, std::uint64_t fallback);

}  // namespace kelbrin::runtime::scan
