/*
 * Finds an object through a table in the target's memory and returns the object's address.
 * `follow_lookup` resolves the roots, reads count, key and entries, requires exactly one matching
 * entry, and then compares the key stored in the object itself. Roots can nest, and
 * `resolve_nested` captures the pointer source each one adds. The reads relied on are put on the
 * context's watch list, so a later re-check can tell whether the table moved under the run.
 */
#include "runtime/evaluation/table_lookup_evaluation.h"

#include <limits>
#include <string>
#include <vector>

#include "core/hex.h"
#include "core/unsigned_integer.h"
#include "runtime/evaluation/evaluation_errors.h"
#include "runtime/evaluation/field_root_resolution.h"
#include "runtime/evaluation/field_value_decoding.h"
#include "runtime/explanation/explanation_recorder.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/memory/session_operations.h"
#include "runtime/profile/profile_errors.h"
#include "runtime/profile/profile_values.h"
#include "runtime/runtime_address.h"

namespace kelbrin::runtime::evaluation {

namespace {

namespace msg = evaluation_message;
using profile::member_or_null;

/// A nested root resolved, with the pointer source its resolution added.
struct NestedRoot {
  std::uint64_t address = 0;
  std::optional<PointerSource> source;
};

// The list size before the call marks where new sources begin, and the first one added is taken.
// It is copied because later resolutions may grow the list and invalidate references into it.
Result<NestedRoot> resolve_nested(FieldRunContext& context, const json::Value& root) {
  const std::size_t before = context.lists.pointer_sources.size();
  KELBRIN_TRY(const std::uint64_t address, resolve_field_root(context, root));
  NestedRoot nested{address, std::nullopt};
  if (context.lists.pointer_sources.size() > before)
    nested.source = context.lists.pointer_sources[before];
  return nested;
}

// Absence means zero, but a value that is present must still parse and stay within the limit.
Result<std::uint64_t> unsigned_or_zero(const json::Value& lookup, std::string_view key,
                                       std::uint64_t limit) {
  const json::Value* v = lookup.find(key);
  if (v == nullptr) return std::uint64_t{0};
  return parse_u64_within_limit(*v, limit);
}

// Stores the lookup_changed code with the bytes, so a later difference is reported as a changed
// lookup.
void watch(std::vector<WatchedRead>& out, std::uint64_t address, std::string bytes) {
  out.push_back(WatchedRead{std::move(bytes), address, std::string(error_code::lookup_changed)});
}

}  // namespace

// `source` describes the pointer that led to `address`; both matter only when the lookup has no
// `table` root of its own. Failures return before the watch list is extended here.
Result<std::uint64_t> follow_lookup(FieldRunContext& context, std::uint64_t address,
                                    const json::Value& lookup,
                                    std::optional<PointerSource> source) {
  RunSession& run = context.run;
  // Noted before the first read, so that both explanation steps can cite the reads made for this
  // lookup.
  const std::size_t first_event = run.event_count();

  // 1-2. The table and the count roots.
  std::uint64_t table = address;
  std::optional<PointerSource> table_source = std::move(source);
  if (const json::Value* table_root = lookup.find("table")) {
    KELBRIN_TRY(NestedRoot nested, resolve_nested(context, *table_root));
    table = nested.address;
    // Replaces the caller's source even when the nested root added none, because the old pointer
    // no longer leads to the table in use.
    table_source = std::move(nested.source);
  }
  KELBRIN_TRY(NestedRoot count_root, resolve_nested(context, member_or_null(lookup, "countRoot")));

  // 3-5. The entry count.
  const json::Value& count_type = member_or_null(lookup, "countType");
  // Four bytes is the default when `countType` is missing or not a string; a string other than
  // "u32" or "u64" is refused.
  std::uint64_t count_width = 4;
  if (count_type.is_string()) {
    if (count_type.as_string() == "u64") count_width = 8;
    else if (count_type.as_string() != "u32")
      return fail(profile::error_code::profile_invalid, std::string(msg::count_type_invalid));
  }
  KELBRIN_TRY(std::string count_bytes, read_exact_bytes(run.session, count_root.address, count_width));
  const std::uint64_t count = little_endian_u64(count_bytes);
  KELBRIN_TRY(const std::uint64_t max_items,
              parse_u64_within_limit(member_or_null(lookup, "maxItems"), lookup_max_items_limit));
  // The count comes from the target's memory, so it is bounded before it sizes the entry read and
  // the loop.
  if (count > max_items)
    return fail(error_code::lookup_limit, std::string(msg::count_exceeds_max_items));
  KELBRIN_TRY(const std::uint64_t key_size,
              parse_u64_within_limit(member_or_null(lookup, "keySize"), lookup_key_size_limit));

  // 7. The key.
  std::string key;
  std::optional<NestedRoot> key_root;
  std::uint64_t key_address = 0;
  if (const json::Value* key_member = lookup.find("key")) {
    KELBRIN_TRY(const std::string_view name,
                profile::require_json_string(member_or_null(*key_member, "param")));
    const auto bound = context.bound_parameters.find(name);
    if (bound == context.bound_parameters.end())
      return fail(error_code::parameter_required, std::string(name));
    // Taken with the length it was bound with; the comparison with `keySize` comes later, before
    // the scan.
    key = bound->second.bytes;
  } else {
    KELBRIN_TRY(key_root, resolve_nested(context, member_or_null(lookup, "keyRoot")));
    std::uint64_t key_offset = 0;
    if (const json::Value* offset = lookup.find("keyOffset")) {
      KELBRIN_TRY(key_offset, parse_unsigned(*offset));
    }
    // Tested by subtraction because the sum itself could wrap. With an offset of 4, an address of
    // u64_max - 4 still passes and u64_max - 3 fails.
    if (key_root->address > u64_max - key_offset)
      return fail(profile::error_code::profile_invalid, std::string(msg::key_address_overflow));
    key_address = key_root->address + key_offset;
    KELBRIN_TRY(key, read_exact_bytes(run.session, key_address, key_size));
    // A key read from memory that holds nothing but zero bytes would match zero-filled entries, so
    // it counts as no key.
    if (key.find_first_not_of('\0') == std::string::npos)
      return fail(error_code::lookup_key_empty, std::string(msg::key_empty));
  }

  // 8-10. The entries, fetched at once.
  KELBRIN_TRY(const std::uint64_t stride,
              parse_u64_within_limit(member_or_null(lookup, "stride"), lookup_offset_limit));
  KELBRIN_TRY(const std::uint64_t entry_key_offset,
              unsigned_or_zero(lookup, "entryKeyOffset", lookup_offset_limit));
  // Offset of the 8-byte object pointer inside an entry. With a stride of 24 and a 16-byte key at
  // offset 0, a value offset of 16 just fits, since 16 + 8 = 24, and 17 is refused.
  KELBRIN_TRY(const std::uint64_t value_offset,
              parse_u64_within_limit(member_or_null(lookup, "valueOffset"), lookup_offset_limit));
  // The load-time check keeps key and pointer inside an entry; a document
  // that bypassed it is refused rather than read out of bounds.
  if (stride == 0 || entry_key_offset + key_size > stride || value_offset + 8 > stride)
    return fail(profile::error_code::profile_invalid, std::string(msg::lookup_bounds));
  if (count == 0) return fail(error_code::lookup_not_found, std::string(msg::empty_table));
  // One read covers the table, so the scan and the chosen entry use the same bytes. For 50 entries
  // with a stride of 24 it fetches 1200 bytes.
  KELBRIN_TRY(const std::string entries, read_exact_bytes(run.session, table, count * stride));

  // 11-12. Exactly one entry holds the key.
  std::uint64_t matches = 0;
  std::uint64_t slot = 0;
  // A parameter key of another length cannot equal a slot's key, so the scan is skipped and the
  // lookup ends as not found.
  if (key.size() == key_size) {
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint64_t at = i * stride + entry_key_offset;
      if (std::string_view(entries).substr(at, key_size) == key) {
        // Remembers the first match but scans on, because a second one makes the result ambiguous.
        // For i = 2, a stride of 24 and a key offset of 4, the compared bytes start at 52.
        if (matches == 0) slot = i;
        ++matches;
      }
    }
  }
  if (matches == 0) return fail(error_code::lookup_not_found, std::string(msg::key_not_unique));
  if (matches > 1) return fail(error_code::lookup_ambiguous, std::string(msg::key_not_unique));

  const std::uint64_t entry_address = table + slot * stride;
  const std::string entry = entries.substr(slot * stride, stride);
  if (run.explaining()) {
    json::Object input;
    input.set("table", address_text(table));
    input.set("count", std::to_string(count));
    input.set("stride", std::to_string(stride));
    input.set("keyHex", hex_encode(key));
    input.set("declaration", lookup);
    json::Object output;
    output.set("slot", std::to_string(slot));
    output.set("entryAddress", address_text(entry_address));
    output.set("entryHex", hex_encode(entry));
    run_record_step(run, "lookup-slot", json::Value(std::move(input)),
                    json::Value(std::move(output)), "success",
                    {explanation::explanation_check("unique-key", true)}, first_event);
  }

  // 14-16. The object, proved by its own copy of the key.
  const std::uint64_t object = little_endian_u64(std::string_view(entry).substr(value_offset, 8));
  // Checked before the object is read, since zero plus the key offset would otherwise be used as
  // an address.
  if (object == 0) return fail(error_code::null_pointer, std::string(msg::lookup_object_null));
  KELBRIN_TRY(const std::uint64_t object_key_offset,
              parse_unsigned(member_or_null(lookup, "objectKeyOffset")));
  if (object > u64_max - object_key_offset)
    return fail(profile::error_code::profile_invalid, std::string(msg::object_key_overflow));
  const std::uint64_t object_key_address = object + object_key_offset;
  KELBRIN_TRY(std::string object_key, read_exact_bytes(run.session, object_key_address, key_size));
  // A matching entry does not prove that its pointer still leads to the right object. The object's
  // own key must agree too.
  if (object_key != key)
    return fail(error_code::lookup_object_mismatch, std::string(msg::object_key_differs));

  // 17. Everything relied on is watched.
  std::vector<WatchedRead>& watched = context.lists.watched_reads;
  // Roots that came from no followed pointer have no source and add nothing.
  const auto watch_source = [&](const std::optional<PointerSource>& s) {
    if (s) watch(watched, s->address, s->bytes);
  };
  watch_source(table_source);
  watch_source(count_root.source);
  if (key_root) watch_source(key_root->source);
  watch(watched, count_root.address, std::move(count_bytes));
  // Applies to a key read from memory; a key given as a parameter has no address to read again.
  if (key_root) watch(watched, key_address, key);
  // Watches the whole matched entry, so a change to its key, its pointer or any other byte in it
  // counts. The other entries are not watched.
  watch(watched, entry_address, entry);
  watch(watched, object_key_address, std::move(object_key));

  if (run.explaining()) {
    json::Object input;
    input.set("slot", std::to_string(slot));
    input.set("objectKeyOffset", member_or_null(lookup, "objectKeyOffset"));
    run_record_step(run, "lookup-object", json::Value(std::move(input)), [&] {
      json::Object output;
      output.set("address", address_text(object));
      return json::Value(std::move(output));
    }(), "success", {explanation::explanation_check("object-key", true)}, first_event);
  }
  return object;
}

}  // namespace kelbrin::runtime::evaluation
