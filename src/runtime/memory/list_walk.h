// Linked-list walks: a singly linked list followed from a head link. Each
// node is read (at least its 8-byte link), the link at `nextOffset` leads
// on; a link of 0 or one carrying a stop bit ends the list, and tag bits in
// `clearMask` are cleared to give the node address. Cycles are refused
// exactly (by cleared node address), the node count is bounded, every node
// costs one iteration tick, and at the end every node is read again: a node
// that changed fails the walk. No partial list is ever answered.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/record_fwd.h"
#include "json/value.h"
#include "runtime/memory/memory_session.h"

namespace kelbrin::runtime {

/// Nodes one walk may visit at most (`maxItems`/`maxNodes`).
inline constexpr std::uint64_t max_list_nodes = 100000;
/// Nodes a walk visits when the request names no bound.
inline constexpr std::uint64_t default_list_nodes = 64;
/// Bytes read from one node at most (`stride`): one metered read.
inline constexpr std::uint64_t max_list_stride = 16777216;
/// Offset of the link within a node when the request names none.
inline constexpr std::uint64_t default_next_offset = 8;

namespace error_code {
inline constexpr std::string_view pointer_cycle = "POINTER_CYCLE";
inline constexpr std::string_view list_limit = "LIST_LIMIT";
inline constexpr std::string_view consistency_changed = "CONSISTENCY_CHANGED";
}  // namespace error_code

namespace list_message {
inline constexpr std::string_view invalid_node = "invalid list node";
inline constexpr std::string_view revisits = "list revisits node";
inline constexpr std::string_view not_terminated = "list has not terminated within bound";
inline constexpr std::string_view next_offset_overflow = "next offset overflow";
inline constexpr std::string_view links_changed = "list links changed";
}  // namespace list_message

/// One visited node: its address (tags cleared), its raw link and its bytes.
struct ListNodeItem {
  std::uint64_t address = 0;
  std::uint64_t next = 0;
  std::string dataHex;
  friend bool operator==(const ListNodeItem&, const ListNodeItem&) = default;
};

const json::Record<ListNodeItem>& list_node_item_record();

/// The node items in list order, or the first failure.
Result<json::Value> walk_list_operation(MemorySession& session, const json::Value& request);

}  // namespace kelbrin::runtime
