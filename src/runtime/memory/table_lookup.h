// Table lookups: one object of the client found through a table of
// fixed-size entries. The whole table is read once, the single entry whose
// key bytes equal the key is found, its object pointer is taken, the object
// may be checked to carry the key too, and finally everything relied on is
// read again: any byte that moved fails the lookup.
//
// The key is literal (hexadecimal text in the request, the count a number)
// or held in memory (`keySize` without `keyHex`: the key and a 32-bit count
// are read from the client). Every read is metered through the session.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "runtime/memory/memory_session.h"

namespace kelbrin::runtime {

/// Entries of one table at most (literal count, `maxItems`).
inline constexpr std::uint64_t max_lookup_entries = 65536;
/// Bytes of one table entry at most.
inline constexpr std::uint64_t max_lookup_stride = 4096;
/// Bytes of a memory-held key at most.
inline constexpr std::uint64_t max_lookup_key_size = 64;
/// Bytes of the table read at most (count x stride): one metered read.
inline constexpr std::uint64_t max_lookup_table_bytes = 1048576;
/// Highest valid user-space pointer of the client (47-bit address space).
inline constexpr std::uint64_t max_user_pointer = 0x7FFFFFFFFFFF;

namespace error_code {
inline constexpr std::string_view lookup_changed = "LOOKUP_CHANGED";
inline constexpr std::string_view lookup_limit = "LOOKUP_LIMIT";
inline constexpr std::string_view address_overflow = "ADDRESS_OVERFLOW";
inline constexpr std::string_view lookup_key_empty = "LOOKUP_KEY_EMPTY";
inline constexpr std::string_view lookup_invalid = "LOOKUP_INVALID";
inline constexpr std::string_view lookup_not_found = "LOOKUP_NOT_FOUND";
inline constexpr std::string_view lookup_ambiguous = "LOOKUP_AMBIGUOUS";
inline constexpr std::string_view pointer_invalid = "POINTER_INVALID";
inline constexpr std::string_view lookup_object_mismatch = "LOOKUP_OBJECT_MISMATCH";
}  // namespace error_code

namespace lookup_message {
inline constexpr std::string_view table_pointer_differs = "table pointer differs";
inline constexpr std::string_view scope = "lookup scope exceeds bounds";
inline constexpr std::string_view key_offset_overflow = "key offset overflow";
inline constexpr std::string_view key_empty = "key empty";
inline constexpr std::string_view fields_exceed_stride = "entry fields exceed stride";
inline constexpr std::string_view empty_table = "empty table";
inline constexpr std::string_view not_exactly_one = "key must match exactly one entry";
inline constexpr std::string_view invalid_object = "invalid lookup object";
inline constexpr std::string_view object_key_overflow = "object key overflow";
inline constexpr std::string_view object_differs = "object identity differs";
inline constexpr std::string_view table_changed = "table changed during lookup";
inline constexpr std::string_view identity_changed = "lookup identity changed";
}  // namespace lookup_message

/// The object's address text, or the first failure.
Result<json::Value> lookup_operation(MemorySession& session, const json::Value& request);

/// Offsets of the whole entries, in table order, whose key bytes equal `key`.
std::vector<std::uint64_t> matching_entries(std::string_view table, std::uint64_t stride,
                                            std::uint64_t entry_key_offset, std::string_view key);

}  // namespace kelbrin::runtime
