// What the static check of a bounded program knows about its values.
//
// Every expression and variable has a kind (integer, byte string or
// boolean) and a flag telling whether the value derives from a profile
// parameter; parameter-derived values may never become read addresses,
// walk heads or emitted addresses. The limits below bound the work of one
// check whatever the program holds; the interpreter reads the program's own
// `limits` again from the document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "json/value.h"

namespace kelbrin::runtime::bounded {

enum class StaticKind : std::uint8_t { integer, bytes, boolean };

struct BoundedStaticType {
  StaticKind kind = StaticKind::integer;
  bool from_parameter = false;
  friend bool operator==(const BoundedStaticType&, const BoundedStaticType&) = default;
};

/// Variable name to its static type; ordered for reproducible walks.
using VariableScope = std::map<std::string, BoundedStaticType, std::less<>>;
/// Loop id to its topology (["scan", maxIterations] or ["walk", maxNodes,
/// nextOffset, stopMask, clearMask]), shared by every loop of one program.
using LoopIdentityTable = std::map<std::string, json::Value, std::less<>>;

/// Steps plus expression objects checked in one program; a larger program
/// is refused so the check (and the interpreter's walk) stays bounded.
inline constexpr std::size_t max_program_nodes = 20000;
/// Steps in one step list (the catalog's limit as well).
inline constexpr std::size_t max_steps_per_list = 1024;
/// Nesting of scan/walk step lists below the top-level list.
inline constexpr std::size_t max_step_depth = 16;
/// Nesting of expressions below a step (operands and offsets).
inline constexpr std::size_t max_expression_depth = 64;
/// Bytes of one scope text (UTF-8); the text says what memory is in reach.
inline constexpr std::size_t max_scope_bytes = 4096;
/// Bytes of one byte literal, one bytes read and one slice.
inline constexpr std::uint64_t max_byte_string = 4096;
/// Items of a payload path into a decoded value.
inline constexpr std::size_t max_payload_path = 64;
/// Bytes of an assert/filter message.
inline constexpr std::size_t max_message_bytes = 1024;
/// Reads one program may make (the session's default read budget).
inline constexpr std::uint64_t max_program_reads = 1000000;
/// Bytes one program may read: 64 MiB, the session's default byte budget.
inline constexpr std::uint64_t max_program_bytes = 67108864;
/// Loop rounds and walk nodes of one loop id, and `maxIterations` of a program.
inline constexpr std::uint64_t max_loop_iterations = 100000;
/// Matches or emitted addresses of one run (the session's default result cap).
inline constexpr std::uint64_t max_program_matches = 1024;
/// A walk's `nextOffset` where none is written: the link follows an 8-byte header.
inline constexpr std::uint64_t default_walk_next_offset = 8;
/// Largest `nextOffset` of a walk: 16 MiB, the largest layout span.
inline constexpr std::uint64_t max_walk_next_offset = 16777216;

inline constexpr std::string_view selector_schema = "kelbrin.bounded-selector.v1";
inline constexpr std::string_view collection_schema = "kelbrin.bounded-collection.v1";

}  // namespace kelbrin::runtime::bounded
