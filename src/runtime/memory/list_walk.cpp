/*
 * Follows a linked list through the session's memory, collecting each node's address, next link
 * and raw bytes, then reads every node again and fails if any byte has changed. Any failure
 * discards the whole result, so a caller gets a complete list or an error.
 */
#include "runtime/memory/list_walk.h"

#include <limits>
#include <set>
#include <vector>

#include "core/hex.h"
#include "core/unsigned_integer.h"
#include "json/record.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/memory/session_operations.h"
#include "runtime/memory/table_lookup.h"
#include "runtime/runtime_address.h"

namespace kelbrin::runtime {

namespace {

/// The first present key's value, as an exact unsigned; the fallback when
/// none is present.
Result<std::uint64_t> take_first(const json::Value& request,
                                 std::initializer_list<std::string_view> keys,
                                 std::optional<std::uint64_t> fallback) {
  // The first key present decides: if its value does not parse, that is the result, and later keys
  // are not tried.
  for (std::string_view key : keys)
    if (const json::Value* v = request.find(key)) return parse_unsigned(*v);
  if (fallback) return *fallback;
  return parse_unsigned(json::Value());
}

// Takes the highest byte first, so the value is little-endian; the caller must supply 8 bytes from
// `at`.
std::uint64_t le_u64(std::string_view bytes, std::uint64_t at) {
  std::uint64_t v = 0;
  for (std::size_t i = 8; i-- > 0;) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

struct NodeRead {
  std::uint64_t address;
  std::string bytes;
};

}  // namespace

const json::Record<ListNodeItem>& list_node_item_record() {
  using namespace json;
  static const auto r = record<ListNodeItem>(
      "ListNodeItem", unknown_keys::skip, field("address", &ListNodeItem::address, codec::address),
      field("next", &ListNodeItem::next, codec::address),
      field("dataHex", &ListNodeItem::dataHex, json::codec::text));
  return r;
}

Result<json::Value> walk_list_operation(MemorySession& session, const json::Value& request) {
  KELBRIN_TRY(const std::uint64_t head, take_first(request, {"head"}, std::nullopt));
  KELBRIN_TRY(const std::uint64_t next_offset,
              take_first(request, {"nextOffset"}, default_next_offset));
  const json::Value* limit_member = request.find("maxItems");
  if (limit_member == nullptr) limit_member = request.find("maxNodes");
  std::uint64_t node_limit = default_list_nodes;
  if (limit_member != nullptr) {
    KELBRIN_TRY(node_limit, parse_u64_within_limit(*limit_member, max_list_nodes));
  }
  KELBRIN_TRY(const std::uint64_t stop_mask, take_first(request, {"stopMask", "tagMask"}, 0));
  KELBRIN_TRY(const std::uint64_t clear_mask, take_first(request, {"clearMask"}, 0));
  // The node read size cannot be formed past this offset; refused before any read.
  if (next_offset > u64_max - 8)
    return fail(error_code::address_overflow, std::string(list_message::next_offset_overflow));

  std::set<std::uint64_t> visited;
  json::Array items;
  std::vector<NodeRead> node_reads;
  std::uint64_t link = head;
  // Both ends are tested on the raw link, before `clear_mask`. Link 0x1001 ends the list with stop
  // mask 1; with stop mask 0 and clear mask 1 the walk goes on at 0x1000. A zero head gives an
  // empty array.
  while (link != 0 && (link & stop_mask) == 0) {
    const std::uint64_t node = link & ~clear_mask;
    if (node == 0 || node > max_user_pointer)
      return fail(error_code::pointer_invalid, std::string(list_message::invalid_node));
    // Holds cleared addresses, so a node reached again with other tag bits still counts as a
    // cycle.
    if (!visited.insert(node).second)
      return fail(error_code::pointer_cycle, std::string(list_message::revisits));
    // Checked only when another node follows: with a limit of 3, three nodes and a null link pass,
    // and a fourth node fails.
    if (items.size() >= node_limit)
      return fail(error_code::list_limit, std::string(list_message::not_terminated));
    KELBRIN_CHECK(tick_iteration_budget(session));
    if (node > u64_max - next_offset)
      return fail(error_code::address_overflow, std::string(list_message::next_offset_overflow));
    std::uint64_t stride = 0;
    if (const json::Value* v = request.find("stride")) {
      KELBRIN_TRY(stride, parse_u64_within_limit(*v, max_list_stride));
    }
    // The read must cover the link itself: offset 8 with no stride reads 16 bytes, and a stride of
    // 64 reads 64.
    const std::uint64_t size = std::max(stride, next_offset + 8);
    KELBRIN_TRY(std::string bytes, read_exact_bytes(session, node, size));
    const std::uint64_t next = le_u64(bytes, next_offset);
    // The hex text must be made before the next line moves `bytes` away.
    items.push_back(json::write(list_node_item_record(), ListNodeItem{node, next, hex_encode(bytes)}));
    node_reads.push_back({node, std::move(bytes)});
    link = next;
  }
  // Compares whole node reads, so a change outside the link field fails the walk as well.
  for (const NodeRead& read : node_reads) {
    KELBRIN_TRY(const std::string again, read_exact_bytes(session, read.address, read.bytes.size()));
    if (again != read.bytes)
      return fail(error_code::consistency_changed, std::string(list_message::links_changed));
  }
  return json::Value(std::move(items));
}

}  // namespace kelbrin::runtime
