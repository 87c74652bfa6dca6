// The literal numbers a bounded program (a root's selector, a collection's
// program, a predicate guard) addresses memory with. A program computes
// addresses from expressions; a literal there is a number of the source
// build like a layout's offset or stride. Which literals count follows how
// the value reaches an address: a term added to or subtracted from an
// address is an offset, a factor an address scales an index by is a stride,
// and so is each literal a `let` contributes in that role where the variable
// is used. The offset a `decode` or `slice` takes out of bytes read from
// memory and a walk's `nextOffset` (written, or 8 where none is written) are
// offsets too. Loop bounds, masks and values that are only compared never
// become an address and are not listed. Nothing is executed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "json/value.h"

namespace kelbrin::recipes {

enum class ProgramLiteralRole : std::uint8_t { offset, stride };

struct ProgramLiteral {
  ProgramLiteralRole role = ProgramLiteralRole::offset;
  std::string path;  // JSON Pointer of the number, or where an implied one would be written
  json::Value value;
  bool implied = false;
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
ProgramLiterals program_address_literals(const json::Value& program, const std::string& path, std::uint64_t max_depth);

}  // namespace kelbrin::recipes
