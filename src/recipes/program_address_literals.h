// The literal numbers a bounded program (a root's selector, a collection's
// program, a predicate guard) addresses memory with. An address the program
// reads at, emits or starts a walk from is admissible only where it is
// computed from values the process gives (a module, a pointer or bytes read,
// a walk's node, the collection's `address`) by located numbers; every
// number written in the program that the address depends on, whatever
// combines it (any operator, a `let`, a loop index's start, bytes decoded),
// is a number of the source build. What it is follows from the address: in
// an address with nothing the process gives (with no loop index, or added
// to one) a fixed address; below an operator that scales (a factor,
// divisor, shift or modulus) a stride; any other term an offset. The offset
// a `decode` or `slice` takes out of bytes read from memory is a term of the
// address those bytes were read at (0 where none is written and it takes
// part of them), and so are a walk's `nextOffset` (written, or 8 where none
// is written), a written `clearMask` other than 0, and the offset 0 a
// pointer the program loaded is read at, with nothing added. Loop counts and
// values that are only compared never form an address and are not listed.
// Nothing is executed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace kelbrin::recipes {

enum class ProgramLiteralRole : std::uint8_t { offset, stride, address };

struct ProgramLiteral {
  ProgramLiteralRole role = ProgramLiteralRole::offset;
  std::string path;  // JSON Pointer of the number, or where an implied one would be written
  json::Value value;
  /// For a number used without being written (a walk's default link
  /// offset, the offset 0 a loaded pointer is read at): what to write
  /// instead. Empty for a written one.
  std::string_view next_action;
};

struct ProgramLiterals {
  std::vector<ProgramLiteral> literals;  // in step order, each path once
  /// Set where the program nests deeper than `max_depth`; what lies below
  /// is not inspected.
  bool truncated = false;
};

/// A number or number text: a literal. A `$value` reference is no literal
/// (the reader's walk records it as a reference).
bool is_literal_number(const json::Value& value);

/// The literals of the program at JSON Pointer `path`, inspected down to
/// `max_depth` levels of steps, expressions and followed variables.
/// `match_read_in_place`: the address a `match` or `emit` yields is read as
/// it is (no chain step and no struct places the read), so a loaded pointer
/// matched or emitted is read at an offset 0 written nowhere.
ProgramLiterals program_address_literals(const json::Value& program, const std::string& path,
                                         std::uint64_t max_depth, bool match_read_in_place);

}  // namespace kelbrin::recipes
