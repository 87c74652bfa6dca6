// Pointer chains: from a base address, add an offset, read the 8-byte
// pointer stored there, and repeat from the value found. The answer lists
// the base and every pointer value reached.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "runtime/scan/scan_source.h"

namespace kelbrin::runtime::scan {

/// Hops one chain follows at most.
inline constexpr std::size_t max_chain_hops = 64;

/// The address texts of the base and of each pointer read. CHAIN_LIMIT
/// above 64 offsets; POINTER_CYCLE when an address already followed comes
/// round again; ADDRESS_OVERFLOW when address + offset leaves 64 bits;
/// POINTER_INVALID for a stored 0 or a value above 0x7FFFFFFFFFFF.
Result<std::vector<std::string>> follow_pointer_chain(ScanSource& source, std::uint64_t base,
                                                      std::span<const std::int64_t> offsets);

/// The "pointerChain" operation: `address` (exact unsigned) and `offsets`
/// (JSON integers in the signed 64-bit range; JSON_INVALID otherwise).
Result<json::Value> run_pointer_chain_operation(ScanSource& source, const json::Value& request);

}  // namespace kelbrin::runtime::scan
