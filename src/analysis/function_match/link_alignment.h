// Which calls and references of two functions' code correspond, told by the
// code around them alone (neither knows what the other build's functions
// are). A link corresponds where its place in one code is one place in the
// other: in the code the two share from either end (short of a run of
// repeats an edit at its end could lie among), in that between two
// places holding a word once in each (an anchor), or where the shortest
// edit script between two anchors keeps it, whichever end the script is
// made from.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "analysis/function_match/build_functions.h"

namespace kelbrin::analysis {

/// Pairs of places: (in the first code, in the second), ascending in both.
using PlacePairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

/// Words alike on each side of a place that anchors two functions' code.
constexpr std::uint32_t anchor_context = 4;

/// The longest unit of repeated code (in words) whose repeats an edit at
/// their end may lie among: code shared from an end is told only up to the
/// run of repeats the first difference ends (a call inserted among calls
/// alike, a row of stores that gained one).
constexpr std::size_t max_repeat_period = 16;

/// Instructions inserted or removed between two anchors beyond which the
/// edits tell no place there: a stretch that changed more is new code, and
/// the work of its edit script grows as the square of the edits.
constexpr std::uint32_t max_stretch_edits = 64;

/// How surely a link's place is told: by the code the two share from
/// either end; between two anchors (or by the edits there, with the code
/// on both sides of the link kept beside it); or by the edits with the code
/// on one side only kept beside it (the other side changed: an argument
/// made otherwise, which is where a call can go elsewhere).
enum class LinkTold : std::uint8_t { by_ends, between_anchors, beside_an_edit };

/// What an anchored alignment tells beside the links, and the room it
/// works in (kept from one alignment to the next).
struct AnchoredLinks {
  std::vector<LinkTold> told;  // by link aligned
  /// Steps the last alignment took, for the caller's budget.
  std::uint64_t work = 0;
  /// The edit scripts of the last alignment, in the places of the whole
  /// codes, and the room they are made in.
  PlacePairs forward, backward;
  std::vector<std::int32_t> trace;
  PlacePairs stretch;
};

/// The places of two functions' code that hold a word once in each, with
/// `anchor_context` words alike on each side and no link (`la`, `lb`), in an
/// order both keep (the longest such chain).
PlacePairs unique_anchors(std::span<const std::uint32_t> wa, std::span<const std::uint32_t> wb,
                          std::span<const FunctionLink> la, std::span<const FunctionLink> lb);

/// The links of `a` and `b` (indexes into each) that correspond as the whole
/// codes' start and end tell; with `anchored`, also those the anchors and
/// the edits between them tell, each marked there.
PlacePairs align_links(std::span<const FunctionLink> a, std::span<const FunctionLink> b,
                       std::span<const std::uint32_t> wa, std::span<const std::uint32_t> wb,
                       AnchoredLinks* anchored = nullptr);

}  // namespace kelbrin::analysis
