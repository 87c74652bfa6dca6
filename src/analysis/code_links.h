// Links of a function's code: each store of a computed value with the
// instructions before it that compute it.
//
// A table-filling run stores its values through whatever registers the
// allocator gave each link, in whatever order the schedule laid them out
// (gcc -O2 packs two pointers into one xmm register per store and loads
// them a link or two early; MSVC's first links may go through another
// register off the frame pointer), so no two links need be the same
// instructions in the same order. Taken in the order of the computation,
// their registers lettered across the link, they are one key per link.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/x86_decoder.h"

namespace kelbrin::analysis {

/// Instructions one link holds at most (two of the longest units a run of
/// repeated code is found by alone); a longer slice is no link.
inline constexpr std::size_t max_link_instructions = 16;
/// Instructions before one of a link's searched for the one that computes
/// a register it reads: a schedule that loads a link's values a few links
/// early (gcc -O2's table stores) stays within it.
inline constexpr std::size_t max_link_lookback = 32;

/// One link: a store of a computed value and the instructions before it
/// that compute it (the last writer of each register it reads, theirs, and
/// so on, in straight-line code; addresses are not followed), keyed by
/// `normalised_sequence_key` (function_lookalikes.h) in `members`' order.
struct CodeLink {
  std::uint64_t key = 0;
  /// Instruction indexes, each after those that compute what it reads (in
  /// the order it reads them), the store last: one order for every
  /// schedule, so that a place in one link is the same place in the next.
  std::vector<std::size_t> members;
};

/// The links of `code` (one function's instructions in address order), by
/// their stores' order; a store computed by no instruction of its own
/// (a spill, a constant stored) is no link.
std::vector<CodeLink> code_links(const std::vector<DecodedInstruction>& code);

}  // namespace kelbrin::analysis
