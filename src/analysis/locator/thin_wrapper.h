// Thin wrappers: functions that only pass control on to one other.
//
// Across a compiler upgrade a function often keeps its name, entry and
// callers but hands its body to a new callee: it becomes a few instructions
// that end in a jump to the callee, or call it and return (Go's
// strings.Index now jumps to internal/stringslite.Index). A window captured
// over the old body then matches the callee, while the function the reader
// named is the wrapper.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "analysis/analysis_image.h"
#include "analysis/locator/function_extent.h"
#include "core/error.h"

namespace kelbrin::analysis {

/// A thin wrapper holds at most this many instructions: room for a frame
/// set up and torn down around its one call, or a stack check with its
/// slow path before a tail jump, and no body of its own.
inline constexpr std::size_t max_thin_wrapper_instructions = 12;

/// A wrapper without an exception-table entry (a leaf that only jumps on)
/// starts after the function before it, its padding aside, at most this
/// many bytes before its jump: twelve instructions of common length.
inline constexpr std::uint32_t max_walked_wrapper_bytes = 96;

struct ThinWrapper {
  FunctionExtent extent;
  std::uint32_t site = 0;  // its call or jump to the callee
  bool tail_jump = false;
};

/// The first thin wrapper (by its call's or jump's address) of the function
/// starting at `callee`: an exception-table function, or one walked from
/// after the function before it, of at most `max_thin_wrapper_instructions`
/// whose one direct call or jump out of itself that is no shared helper's
/// (`shared_callee_sites`) is a `call rel32` or `jmp rel32` to `callee`,
/// and that calls or jumps through no register or memory, and that took
/// the function's place: more direct calls, jumps and data pointers reach
/// the wrapper than reach `callee` besides the wrapper's own call or jump
/// (a new adapter beside a function that keeps its callers is no move).
/// None where no such wrapper exists or where more than
/// `shared_callee_sites` places reach `callee` directly (a helper the
/// program shares, not a body).
/// Read errors of the input.
Result<std::optional<ThinWrapper>> thin_wrapper_of(const AnalysisImage& input, std::uint32_t callee,
                                                   FunctionExtentMemo& memo);

}  // namespace kelbrin::analysis
