// Table lookups at run time: the entry count is read, the whole table is
// fetched in one read, the single entry whose key bytes equal the key is
// found, its object pointer taken, and the choice proved by reading the key
// again inside the object. Every read relied on is watched (LOOKUP_CHANGED)
// for the consistency re-reads; a failed lookup watches nothing itself.
#pragma once

#include <cstdint>
#include <optional>

#include "core/error.h"
#include "json/value.h"
#include "runtime/evaluation/field_run_context.h"

namespace kelbrin::runtime::evaluation {

/// Largest entry count and key size a lookup reads under (the load-time
/// bounds, re-checked here because the values are read again).
inline constexpr std::uint64_t lookup_max_items_limit = 65536;
inline constexpr std::uint64_t lookup_key_size_limit = 64;
/// Largest stride, entry key offset and value offset.
inline constexpr std::uint64_t lookup_offset_limit = 4096;

/// The object address the lookup finds from `address`; `source` is the
/// pointer read that produced `address`, when a root dereference did.
Result<std::uint64_t> follow_lookup(FieldRunContext& context, std::uint64_t address,
                                    const json::Value& lookup,
                                    std::optional<PointerSource> source);

}  // namespace kelbrin::runtime::evaluation
