// Load-time checks of field roots and table lookups.
//
// A root says where a field's evaluation starts: a selector program
// {selector, module?}, or {rva | address, module?, dereference?, lookup?}.
// A lookup finds the one entry of a bounded table whose key equals a key
// taken from a parameter or from memory. A root is top level (a field's
// `root`) or nested (a lookup's `table`, `countRoot` or `keyRoot`); nested
// roots hold no selector, no lookup and no module (their RVA is always
// taken in the field's own module, so a module there would be ignored).
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::runtime::profile {

/// Largest entry stride of a table, in bytes.
inline constexpr std::uint64_t max_lookup_stride = 4096;
/// Largest key, in bytes.
inline constexpr std::uint64_t max_lookup_key_size = 64;
/// Largest entry count a table may declare.
inline constexpr std::uint64_t max_lookup_items = 65536;
/// Largest whole table (stride × maxItems): 1 MiB, fetched in one read.
inline constexpr std::uint64_t max_lookup_table_bytes = 1048576;
/// Largest entryKeyOffset and valueOffset, in bytes (one stride).
inline constexpr std::uint64_t max_lookup_entry_offset = 4096;
/// Width of the object pointer stored in an entry.
inline constexpr std::uint64_t lookup_pointer_width = 8;

static_assert(max_lookup_table_bytes / max_lookup_stride >= 1);
static_assert(max_lookup_entry_offset == max_lookup_stride);

/// Checks `root` (at JSON Pointer `path`, used in messages) against the
/// profile being loaded. `nested` for a lookup's table, count and key roots.
Result<void> validate_field_root(const json::Value& root, const json::Value& profile, bool nested,
                                 const std::string& path);

/// Checks a lookup at JSON Pointer `path`.
Result<void> validate_lookup(const json::Value& lookup, const json::Value& profile,
                             const std::string& path);

/// Bytes of a declared parameter's value: 1, 2, 4 or 8 by its integer type,
/// its `size` for "bytes" (0 when that is no non-negative integer), else 0.
std::uint64_t parameter_width(const json::Value& parameter);

}  // namespace kelbrin::runtime::profile
