// The literal numbers a bounded program (a root's selector, a collection's
// program, a predicate guard) addresses memory with. A program computes
// addresses from expressions; a literal there is a number of the source
// build like a layout's offset or stride. Which literals count follows how
// the value reaches an address: a term added to or subtracted from an
// address is an offset, a factor an address scales an index by is a stride,
// and so is each literal a `let` contributes in that role where the variable
// is used. The offset a `decode` or `slice` takes out of bytes read from
// memory, a walk's `nextOffset` (written, or 8 where none is written) and
// the offset 0 a pointer the program loaded is read at, with nothing added,
// are offsets too. A literal combined into an address by `or` or `xor` is an
// offset like one added, and one it is divided, shifted right or reduced
// (`mod`) by is a stride like a factor. An address the program writes down
// (a literal read, walked or emitted, alone or computed from literals, with
// no base the process gives) is a fixed address, each literal in it; a
// literal added to a loop index with no base is one too. Loop bounds, masks
// of an address the process gives and values that are only compared never
// become an address and are not listed. Nothing is executed.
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
