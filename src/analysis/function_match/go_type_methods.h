// The methods a Go type lists. A Go program's descriptor of a type with
// methods carries a table of them whose entry points are offsets from the
// start of the program's code, not pointers: no relocation or pointer read
// finds them, and a method reached only through an interface (a type's
// own, the wrapper of a promoted one) has no other tie. Only the layout is
// read, no name.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "analysis/function_match/build_functions.h"

namespace kelbrin::analysis {

/// Methods one type's table lists at most: one that says more is no table
/// the matching reads.
inline constexpr std::uint32_t max_go_type_methods = 4096;
/// Bytes of a descriptor and its uncommon part at most (the kind's own
/// fields between them vary).
inline constexpr std::uint32_t max_go_type_head_bytes = 96;
inline constexpr std::uint32_t go_method_bytes = 16;

/// Where a Go type descriptor's methods lie, as its first bytes say.
struct GoMethodTable {
  std::uint32_t head_bytes = 0;  // the descriptor's through its uncommon part
  std::uint32_t methods_at = 0;  // from the descriptor's start
  std::uint32_t methods = 0;
  /// A hash of what the descriptor says of its type's layout (no name):
  /// kind, size, pointer bytes, alignments, methods and exported methods.
  std::uint64_t layout = 0;
};

/// The 4 bytes of a descriptor from this offset on: its flags, alignments
/// and kind.
inline constexpr std::uint32_t go_type_flags_at = 20;

/// From a descriptor's flags, alignments and kind (`flags`, its 4 bytes at
/// `go_type_flags_at`, little-endian): the bytes it holds through its
/// uncommon part, where it may list methods; none where these bytes say it
/// is no descriptor of a type with methods, or of a kind not read. What
/// most data fail at, looked at first.
std::optional<std::uint32_t> go_type_head_bytes(std::uint32_t flags);

/// The method table of the descriptor whose first bytes are `head` (up to
/// `max_go_type_head_bytes`), if they are a Go type descriptor listing
/// methods and hold it through its uncommon part.
std::optional<GoMethodTable> go_method_table(std::span<const std::uint8_t> head);

struct GoTypeReader {
  /// The 8 bytes at an RVA of the image's data, where known.
  std::function<std::optional<std::uint64_t>(std::uint64_t)> word_at;
  /// The function starting at an RVA.
  std::function<std::optional<std::uint32_t>(std::uint32_t)> function_at;
  /// The RVA method offsets count from (the start of the code), and the
  /// bytes of code from it.
  std::uint32_t code_start = 0;
  std::uint32_t code_bytes = 0;
};

/// The methods of the Go type descriptor at `datum`, if the bytes there
/// are one: method m's entry point for an interface call at slot
/// `first_slot + 2m`, for a direct call at the next (a method the linker
/// left out has neither, and an entry point at no function's start is
/// none). Empty where the bytes are no descriptor of a type with methods,
/// or an entry point lies past the code. `read` counts the words read.
struct GoTypeMethods {
  std::vector<FunctionLink> entries;
  std::uint64_t layout = 0;  // GoMethodTable's
};
GoTypeMethods go_type_methods(const GoTypeReader& reader, std::uint32_t datum, std::uint32_t first_slot,
                              std::uint64_t& read);

}  // namespace kelbrin::analysis
