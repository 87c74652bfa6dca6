// Layouts: how the bytes of a field decode.
//
// A layout is a JSON object of one of five forms: a reference {ref} to a
// named type, a scalar {kind?: "scalar", type, size?}, a struct {kind:
// "struct", fields, size?} whose members sit at byte offsets, a sequence
// {kind: "array" | "linked_list" | "tagged_list", item, ...} or a bounded
// collection {kind: "bounded_collection", item, program}. A layout without
// a text `kind` is a scalar, and a scalar without a text `type` a pointer.
//
// Expansion resolves every reference and writes every struct member in the
// full form {"offset": <JSON integer>, "layout": <expanded layout>}; the
// span of an expanded layout is its byte extent (a list or collection
// spans one element). Scalars, structs and arrays are inline: their bytes
// form one block read at once. Lists and collections may only stand at the
// top of a field's layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::runtime::profile {

/// Layout nodes one profile load may expand (references counted at every
/// place they are used), so a document of shared types cannot blow up.
inline constexpr std::size_t max_layout_nodes = 10000;
/// Nesting of references, members and items below a top-level layout.
inline constexpr std::size_t max_layout_depth = 64;
/// Largest span, offset, struct size and stride: 16 MiB, the largest read.
inline constexpr std::uint64_t max_layout_span = 16777216;
/// Items of one array.
inline constexpr std::uint64_t max_array_items = 100000;

/// What one expansion run shares: the named types, the names being
/// expanded (empty again after every top-level call) and the node count.
struct LayoutExpansion {
  const json::Value& types;
  std::vector<std::string> stack;
  std::size_t node_count = 0;
};

/// The expanded form of `layout` at `depth` (0 for a top-level layout).
Result<json::Value> expand_layouts(const json::Value& layout, LayoutExpansion& expansion,
                                   std::size_t depth);

/// The span in bytes (1..16 MiB) of an expanded layout.
Result<std::uint64_t> layout_span(const json::Value& layout);

/// The layout's `kind` when it is text, else "scalar".
std::string layout_kind(const json::Value& layout);

/// True for the kinds that may only stand at the top of a field layout.
bool is_non_inline_kind(std::string_view kind);

}  // namespace kelbrin::runtime::profile
