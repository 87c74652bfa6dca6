// Inline layouts: the fixed scalar fields of one object or item layout.
//
// A declaration's layout, once the profile loader has expanded it, is a
// tree of scalars, structs and arrays of known element count. Expansion
// lists its scalars depth first (struct members in byte order of their
// names, array elements in index order), each with its JSON Pointer path
// relative to the object or item, type, byte offset and size. Lists and
// bounded collections are refused: membership that varies is declared as a
// collection of the plan instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::runtime::structured {

/// Nesting depth of an inline layout (a node at this depth is accepted).
inline constexpr std::size_t max_inline_depth = 64;
/// Fields already collected when a node is entered; more fails the layout.
inline constexpr std::size_t max_inline_fields = 100000;

struct InlineField {
  std::string path;  // JSON Pointer relative to the object or item
  std::string type;  // scalar type name
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
  friend bool operator==(const InlineField&, const InlineField&) = default;
};

struct InlineLayout {
  std::vector<InlineField> fields;
  std::uint64_t span = 0;  // 1..16 MiB
};

/// The inline layout of profile field `field_name` of a loaded layout
/// profile document (its `fields` member holds expanded layouts).
Result<InlineLayout> inline_layout_for_declaration(const json::Value& profile_document,
                                                   std::string_view field_name);

/// Appends the scalars of `layout` below `path` at `base`.
Result<void> expand_inline_layout(const json::Value& layout, const std::string& path,
                                  std::uint64_t base, std::vector<InlineField>& fields,
                                  std::size_t depth);

/// True when `layout` declares a readable `size` other than `width`.
bool declared_size_differs(const json::Value& layout, std::uint64_t width);

}  // namespace kelbrin::runtime::structured
