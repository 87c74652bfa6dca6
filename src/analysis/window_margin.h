// Near competitors of a byte pattern: other windows of the searched bytes
// that differ from it in only a few concrete bytes.
//
// An instruction window that is unique in one build is still weak evidence
// when another window differs from it in a register or two: an ordinary
// rebuild (a new register allocation, a swapped pair of spills) can make
// that competitor match exactly while the real window changes, and the
// search then answers the wrong function as a unique match. Anchor capture
// grows a window until no competitor is this near, and a re-location whose
// match has such a competitor is reported unverified.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/byte_pattern.h"
#include "analysis/instruction_form_memo.h"
#include "analysis/twin_key_hits.h"
#include "analysis/x86_decoder.h"
#include "core/error.h"
#include "json/identity_records.h"

namespace kelbrin::analysis {

/// Register bytes in which every other window of the same instructions
/// must differ from an instruction window's pattern: a rebuild that
/// reallocates registers changes one or two ModRM/REX bytes per
/// instruction it touches (a swapped pair of spills: two bytes).
inline constexpr std::size_t window_margin_bytes = 4;

/// Comparisons one decoded instruction is charged to a search budget: a
/// decode costs about as much as comparing this many pattern entries.
inline constexpr std::uint64_t decode_comparisons = 16;

/// Comparisons one instruction decoded with its texts (mnemonic, operands
/// and formatted text) is charged: formatting costs about this many more.
inline constexpr std::uint64_t text_decode_comparisons = 256;

/// Near competitors kept per search: bounds memory and the ranges.
inline constexpr std::size_t max_near_windows = 16;

struct NearWindow {
  std::uint32_t rva = 0;
  std::size_t distance = 0;  // concrete bytes that differ
};

/// The near windows of one search: the first `max_near_windows` by
/// position, how many there are, and the smallest distance among them.
struct NearWindows {
  std::vector<NearWindow> kept;
  std::uint64_t count = 0;
  std::size_t nearest = 0;  // 0 when there is none
  /// The budget's error when the search ran out of comparisons before it
  /// could rule every window in or out.
  std::optional<Error> exhausted;
  void add(NearWindow w);
};

/// The instructions of a window: their lengths and instruction codes, and
/// which of its bytes encode a constant of the computation (an immediate
/// or a displacement, except the frame size of a stack-pointer update).
struct WindowShape {
  std::vector<std::uint32_t> lengths;
  std::vector<std::uint32_t> codes;
  std::vector<bool> constant;
};

/// The shape of the first `count` instructions decoded from `window`,
/// shorter where it stops decoding.
WindowShape window_shape(std::span<const std::uint8_t> window, std::uint32_t rva,
                         std::size_t count);

/// Adds to `out`, by ascending RVA, the windows of `haystack` (whose first
/// byte is at `base`) that are near competitors of an instruction window:
/// they decode as instructions of the window's `shape` (the same forms)
/// and their concrete bytes differ from the pattern's in 1 to
/// `max_distance` places, none of them a constant of the computation
/// (`WindowShape::constant`): the same computation on other registers or
/// another frame size, which a rebuild's allocation can swap.
/// Exact matches are not included. Pigeonhole search: a window with at
/// most `max_distance` differences matches one of `max_distance + 1`
/// disjoint slices of the pattern exactly, so only the hits of those
/// slices are compared, on their concrete bytes only and no further than
/// the margin. Every comparison and every window decoded is drawn from
/// `budget` (a search's own when null); when it runs out the search stops
/// and sets `out.exhausted`.
void find_near_windows(const BytePattern& pattern, const WindowShape& shape,
                       std::span<const std::uint8_t> haystack, std::size_t max_distance,
                       std::uint32_t base, NearWindows& out, SearchBudget* budget = nullptr);

// Twins: windows of the same instructions but for their constants. Two
// functions that are the same code but for a number (a builder per opcode,
// a descriptor per enum index, a getter per field offset) differ only in an
// immediate, a displacement or a branch offset, of any value and encoded in
// any size ("mov eax,[rax]" for "mov eax,[rax+0x4]", a jz rel32 for a jz
// rel8). A rebuild renumbers them (an opcode inserted, a field moved), so
// the number that told the window apart may belong to its sibling in the
// next build, and the search then answers the sibling as a unique match.
// No constant tells twins apart, and a few register bytes no more than they
// do for a near competitor: a sibling that also holds its value in another
// register ("mov ecx,[rax+0x10]" for "mov edx,[rax+0x18]") is a twin when,
// over the whole window, fewer than `window_margin_bytes` bytes outside the
// constants differ (ModRM, SIB, REX: the registers, memory bases, indexes
// and scales).

/// Candidate windows one twin search decodes at most, over all the ranges
/// it scans: a key that common makes a window too weak to prove unique
/// anyway, and a bounded search stays within a fraction of a second.
inline constexpr std::uint64_t max_twin_candidates = 131'072;
/// Offsets a twin search tries its key at from the window's start (the
/// sums of the encoded lengths of the instructions before it).
inline constexpr std::size_t max_twin_key_offsets = 64;
/// Byte patterns one twin key is searched as: one per combination of the
/// encodings of the instructions it spans, so a longer key costs a scan of
/// the searched bytes per combination.
inline constexpr std::size_t max_twin_key_patterns = 16;
/// Instructions from a window's start among which a twin search chooses
/// the runs of its key: the choice takes time quadratic in them, and a
/// window this long has runs enough for a selective key.
inline constexpr std::size_t max_twin_key_instructions = 128;

/// The twin rule on one instruction: `other` is `window`'s instruction but
/// for its constants, whatever their values and encoded sizes: the same
/// mnemonic and form (any branch encoding for a branch), the same registers,
/// memory base, index and scale.
bool twin_instruction(const DecodedInstruction& window, const DecodedInstruction& other);

/// A window as the twin search sees it: the instructions of the bytes a
/// pattern matched and, per instruction, the patterns of its encodings with
/// their constants open (the matched encoding first). Where the pattern
/// leaves a byte open that is no constant, that instruction keeps its one
/// encoding and a twin's is compared with the pattern byte by byte.
struct TwinShape {
  std::vector<DecodedInstruction> instructions;
  std::vector<bool> by_bytes;
  std::vector<std::vector<std::vector<PatternEntry>>> encodings;
  bool empty() const { return instructions.empty(); }
};

/// The twin shape of the bytes `window` that `pattern` matched, when they
/// decode into `count` instructions that end where the pattern ends (no
/// count: as many as they hold); empty otherwise.
TwinShape twin_shape(const BytePattern& pattern, std::span<const std::uint8_t> window,
                     std::optional<std::size_t> count = std::nullopt);

struct TwinWindow {
  std::uint32_t rva = 0;
  std::uint32_t length = 0;
};

/// The twins of one search: the first `max_near_windows` by position, how
/// many there are, and whether the candidate bound cut the search.
struct TwinWindows {
  std::vector<TwinWindow> kept;
  std::uint64_t count = 0;
  std::uint64_t candidates = 0;
  bool limited = false;
  /// The budget's error when the search ran out of comparisons.
  std::optional<Error> exhausted;
  /// Where the window's own first instruction continues (from its second
  /// byte to its end): a window read from there is the window itself seen
  /// through a prefix (`40 55`, rex push rbp, read as `55`), no twin.
  RvaRange own_first{};
  void add(TwinWindow w);
};

/// Adds to `out`, by ascending RVA, the twins in `haystack` (first byte at
/// `base`) of the window whose pattern is `pattern` and shape `shape`:
/// windows that are no exact match and no near competitor (those are
/// `find_near_windows`'), whose instructions are, one by one, twins by
/// `twin_instruction` or the same form on other registers, and whose bytes
/// outside the constants differ from the pattern's concrete bytes in at
/// most `max_distance` places in all. Candidates come from a key of
/// `max_distance + 1` disjoint slices, so that such a window matches one of
/// them exactly: runs of consecutive instructions (cut by bytes where the
/// window has too few), each searched as every combination of its
/// instructions' encodings (at most `max_twin_key_patterns`) and tried at
/// every offset the encodings before it allow, chosen so that the weakest
/// slice has the most concrete bytes; with too few concrete bytes for
/// that, every window is a candidate. Past `max_twin_candidates`
/// candidates `out.limited` is set and the search stops. The scans and every window decoded are drawn from `budget`
/// (a search's own when null); when it runs out the search stops and sets
/// `out.exhausted`. With `forms` (the run's, over the same haystack at the
/// same base) each candidate instruction is decoded once for every search
/// of the run, a kept one charged one comparison; with `hits` (the run's,
/// likewise) a key's starts are scanned for once per haystack however many
/// windows key alike, each start taken charged one comparison.
void find_twin_windows(const BytePattern& pattern, const TwinShape& shape,
                       std::span<const std::uint8_t> haystack, std::size_t max_distance,
                       std::uint32_t base, TwinWindows& out, SearchBudget* budget = nullptr,
                       InstructionFormMemo* forms = nullptr, TwinKeyHits* hits = nullptr);

}  // namespace kelbrin::analysis
