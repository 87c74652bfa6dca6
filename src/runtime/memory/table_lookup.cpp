/*
 * Finds the one record in a table of fixed-size entries in process memory whose key field equals a
 * given key, and returns the object pointer stored there as address text. The key is given as
 * hexadecimal text or read from memory, and that choice also decides whether count is a number or
 * an address. All reads go through read_exact_bytes, so they are metered and a short read fails
 * the look-up. Once the object is found, the table and the other values read on the way are read
 * again, and any difference ends in LOOKUP_CHANGED.
 */
#include "runtime/memory/table_lookup.h"

#include <algorithm>
#include <limits>
#include <string>

#include "core/unsigned_integer.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/memory/session_operations.h"
#include "runtime/runtime_address.h"

namespace kelbrin::runtime {

namespace {

bool has(const json::Value& request, std::string_view key) { return request.find(key) != nullptr; }

// A missing key becomes a null value, which leaves the decision on absent fields to the parser
// that receives it.
json::Value member(const json::Value& request, std::string_view key) {
  const json::Value* v = request.find(key);
  return v ? *v : json::Value();
}

Result<std::uint64_t> take(const json::Value& request, std::string_view key) {
  return parse_unsigned(member(request, key));
}

// The fallback covers only an absent key. A value that is present but does not parse is an error
// and is not replaced.
Result<std::uint64_t> take_or(const json::Value& request, std::string_view key,
                              std::uint64_t fallback) {
  if (!has(request, key)) return fallback;
  return take(request, key);
}

// Goes from the highest byte down: 34 12 00 00 with width 4 gives 0x1234. The cast keeps bytes
// from 0x80 up from being sign-extended into the result. There is no bounds check, so at + width
// must lie within bytes.
std::uint64_t le_u64(std::string_view bytes, std::uint64_t at, std::size_t width = 8) {
  std::uint64_t v = 0;
  for (std::size_t i = width; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// What a place in memory held when first read; the length of the bytes is also the size of the
// later re-read.
struct ConfirmingRead {
  std::uint64_t address;
  std::string bytes;
};

}  // namespace

std::vector<std::uint64_t> matching_entries(std::string_view table, std::uint64_t stride,
                                            std::uint64_t entry_key_offset, std::string_view key) {
  std::vector<std::uint64_t> matches;
  // Visits whole entries only: a 40-byte table with stride 16 is tested at 0 and 16, and the last
  // 8 bytes are ignored. A zero stride ends the loop at once instead of repeating forever. The key
  // offset must not exceed the stride, or substr could start past the table and throw.
  for (std::uint64_t at = 0; stride != 0 && at + stride <= table.size(); at += stride) {
    // Collects byte offsets, not entry indexes, and goes on after a hit so that the caller can
    // tell a unique key from a repeated one.
    if (table.substr(at + entry_key_offset, key.size()) == key) matches.push_back(at);
  }
  return matches;
}

Result<json::Value> lookup_operation(MemorySession& session, const json::Value& request) {
  KELBRIN_TRY(const std::uint64_t table,
              take(request, has(request, "table") ? "table" : "address"));
  // An explicit keyHex wins over keySize. In memory mode "count" and "key" are addresses to read
  // from; otherwise they are the values themselves.
  const bool memory_key = has(request, "keySize") && !has(request, "keyHex");
  std::vector<ConfirmingRead> confirming;

  if (has(request, "tablePointer")) {
    KELBRIN_TRY(const std::uint64_t pointer_at, take(request, "tablePointer"));
    KELBRIN_TRY(std::string bytes, read_exact_bytes(session, pointer_at, 8));
    // The pointer must already lead to the given table; a stale table address is caught before the
    // table is read.
    if (le_u64(bytes, 0) != table)
      return fail(error_code::lookup_changed, std::string(lookup_message::table_pointer_differs));
    confirming.push_back({pointer_at, std::move(bytes)});
  }

  std::uint64_t count = 0;
  if (memory_key) {
    KELBRIN_TRY(const std::uint64_t count_at, take(request, "count"));
    KELBRIN_TRY(std::string bytes, read_exact_bytes(session, count_at, 4));
    // A count read from memory has no limit applied here; the scope check below bounds it.
    count = le_u64(bytes, 0, 4);
    confirming.push_back({count_at, std::move(bytes)});
  } else {
    KELBRIN_TRY(count, parse_u64_within_limit(member(request, "count"), max_lookup_entries));
  }
  KELBRIN_TRY(const std::uint64_t stride,
              parse_u64_within_limit(member(request, "stride"), max_lookup_stride));
  std::uint64_t max_items = max_lookup_entries;
  if (has(request, "maxItems")) {
    KELBRIN_TRY(max_items, parse_u64_within_limit(member(request, "maxItems"), max_lookup_entries));
  }
  // Dividing avoids the overflow that count * stride could have, and testing stride first avoids a
  // division by zero. If the byte limit were 1024, a stride of 64 would allow 16 entries. Past
  // this line the product can be used as a read size.
  if (stride == 0 || count > max_items || count > max_lookup_table_bytes / stride)
    return fail(error_code::lookup_limit, std::string(lookup_message::scope));

  std::string key;
  if (memory_key) {
    KELBRIN_TRY(const std::uint64_t key_at, take(request, "key"));
    KELBRIN_TRY(const std::uint64_t key_offset, take_or(request, "keyOffset", 0));
    if (key_at > u64_max - key_offset)
      return fail(error_code::address_overflow, std::string(lookup_message::key_offset_overflow));
    KELBRIN_TRY(const std::uint64_t key_size,
                parse_u64_within_limit(member(request, "keySize"), max_lookup_key_size));
    KELBRIN_TRY(key, read_exact_bytes(session, key_at + key_offset, key_size));
    // An all-zero key would match any entry whose key field is zero-filled, so it is refused. Keys
    // given as hexadecimal are not tested for this.
    if (std::all_of(key.begin(), key.end(), [](char c) { return c == 0; }))
      return fail(error_code::lookup_key_empty, std::string(lookup_message::key_empty));
    confirming.push_back({key_at + key_offset, key});
  } else {
    KELBRIN_TRY(key, hex_bytes_from_json(member(request, has(request, "keyHex") ? "keyHex" : "key")));
  }

  std::uint64_t entry_key_offset = 0;
  if (has(request, "entryKeyOffset")) {
    KELBRIN_TRY(entry_key_offset, parse_u64_within_limit(member(request, "entryKeyOffset"), stride));
  }
  KELBRIN_TRY(const std::uint64_t value_offset,
              parse_u64_within_limit(member(request, "valueOffset"), stride));
  // Both fields must end inside the entry: with stride 24 a value offset of 16 fits exactly, and
  // 17 does not. The offsets were limited to the stride above, which keeps these sums small.
  if (key.empty() || entry_key_offset + key.size() > stride || value_offset + 8 > stride)
    return fail(error_code::lookup_invalid, std::string(lookup_message::fields_exceed_stride));
  // Tested before the read, which would otherwise report a size of zero as an invalid read.
  if (count == 0)
    return fail(error_code::lookup_not_found, std::string(lookup_message::empty_table));

  // The table is fetched in one read, so its size must also fit the session's maxReadSize.
  KELBRIN_TRY(const std::string entries, read_exact_bytes(session, table, count * stride));
  const std::vector<std::uint64_t> matches = matching_entries(entries, stride, entry_key_offset, key);
  if (matches.empty())
    return fail(error_code::lookup_not_found, std::string(lookup_message::not_exactly_one));
  if (matches.size() > 1)
    return fail(error_code::lookup_ambiguous, std::string(lookup_message::not_exactly_one));
  // The value offset check above guarantees that these eight bytes belong to the matching entry.
  const std::uint64_t object = le_u64(entries, matches.front() + value_offset);
  if (object == 0 || object > max_user_pointer)
    return fail(error_code::pointer_invalid, std::string(lookup_message::invalid_object));

  if (has(request, "objectKeyOffset")) {
    KELBRIN_TRY(const std::uint64_t object_key_offset, take(request, "objectKeyOffset"));
    if (object > u64_max - object_key_offset)
      return fail(error_code::address_overflow, std::string(lookup_message::object_key_overflow));
    // Reads as many bytes as the key has and compares them, so an entry that points to an object
    // with another key is rejected.
    KELBRIN_TRY(std::string object_key,
                read_exact_bytes(session, object + object_key_offset, key.size()));
    confirming.push_back({object + object_key_offset, object_key});
    if (object_key != key)
      return fail(error_code::lookup_object_mismatch, std::string(lookup_message::object_differs));
  }

  // Charged like the first read, so a look-up uses the table's size twice from the read budget.
  KELBRIN_TRY(const std::string again, read_exact_bytes(session, table, count * stride));
  if (again != entries)
    return fail(error_code::lookup_changed, std::string(lookup_message::table_changed));
  // Covers the table pointer, the count, the key and the object's key, as far as the request used
  // them. Running it after the table comparison shows that the inputs still held their first
  // values once the scan was done.
  for (const ConfirmingRead& read : confirming) {
    KELBRIN_TRY(const std::string now, read_exact_bytes(session, read.address, read.bytes.size()));
    if (now != read.bytes)
      return fail(error_code::lookup_changed, std::string(lookup_message::identity_changed));
  }
  return json::Value(address_text(object));
}

}  // namespace kelbrin::runtime
