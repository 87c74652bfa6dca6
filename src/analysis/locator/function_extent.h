// Whether a re-located answer lies in the function it was captured in.
//
// A window that matches once on the target can still have matched another
// function: one whose prologue the new build made identical. Its
// exception-table extent then usually gives it away. Measured on real
// builds (node.exe 22.4.1 -> 22.10.0, 4,090 exported functions; esbuild.exe
// 0.25.5 -> 0.27.2 across a compiler upgrade, 6,406 functions), the same
// function more than doubled or halved its extent by more than 64 bytes in
// 0.2% and 1.1% of cases; a wrong answer seen on esbuild.exe (206 bytes
// answered as a 439-byte function) did so too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/literal_text.h"
#include "analysis/function_parts.h"
#include "analysis/locator/locator_method.h"
#include "analysis/locator/locator_resolution.h"
#include "core/error.h"

namespace kelbrin::analysis {

/// Two functions plainly differ when the larger measure exceeds this many
/// times the smaller one ...
inline constexpr std::uint32_t extent_ratio_limit = 2;
/// ... by more than this many bytes of extent ...
inline constexpr std::uint32_t extent_slack_bytes = 64;
/// ... or of decoded instructions by more than this many.
inline constexpr std::uint32_t extent_slack_instructions = 16;

/// Two functions making as many direct calls plainly differ when at least
/// one call in this many reaches a plainly other function. Measured on real
/// builds (node.exe 20.18.1 -> 22.4.1, esbuild.exe 0.25.5 -> 0.27.2, the
/// functions a sampled re-location answered right): 13 of 14 answers whose
/// calls disagreed at all had fewer than half of them disagreeing; the
/// wrong answer seen on buf.exe (a wrapper answered for another) had its
/// one call that is no shared helper disagreeing.
inline constexpr std::size_t callee_mismatch_share = 2;

inline constexpr std::string_view function_extent_mismatch = "FUNCTION_EXTENT_MISMATCH";
/// Code of an answer whose function a thin wrapper now passes on to, where
/// the source build's had no such wrapper (thin_wrapper.h).
inline constexpr std::string_view function_body_moved = "FUNCTION_BODY_MOVED";

/// The measures compared of one exception-table function: its primary
/// entry, and the parts chained to it (function_parts.h) summed.
struct FunctionExtent {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;
  std::uint64_t instructions = 0;  // kept by the decodes of all its parts (function_code.h)
  std::uint32_t further_parts = 0;
  std::uint64_t further_bytes = 0;  // of the parts beyond [begin, end)
};

/// An exception-table function's measures over all its parts, where its
/// direct calls go (in address order of the calls) and the texts it
/// references (literal_text.h: sorted, once each).
struct MeasuredFunction {
  FunctionExtent extent;
  std::vector<std::uint32_t> callees;
  std::vector<std::string> texts;
};

/// A direct `call rel32` or `jmp rel32` found by its opcode byte: where it
/// lies and where it lands.
struct DirectBranch {
  std::uint32_t target = 0;
  std::uint32_t site = 0;
  bool call = false;
  friend auto operator<=>(const DirectBranch&, const DirectBranch&) = default;
};

/// Exception-table functions already measured, by input and start: one
/// function is decoded once however many answers lie in it (a large
/// function takes a noticeable fraction of a second). Keyed by the input's
/// address, so it must not outlive the inputs it measured.
struct FunctionExtentMemo {
  std::map<std::pair<const AnalysisImage*, std::uint32_t>, MeasuredFunction> measured;
  /// Per input, the targets of its direct calls (`call_targets`).
  std::map<const AnalysisImage*, std::vector<std::uint32_t>> call_targets;
  /// Per input, its direct calls and jumps (`direct_branches`).
  std::map<const AnalysisImage*, std::vector<DirectBranch>> direct_branches;
  /// Per input, the code its data points at (`data_pointer_targets`).
  std::map<const AnalysisImage*, std::vector<std::uint32_t>> data_pointer_targets;
  /// Per input, its entries grouped by function.
  std::map<const AnalysisImage*, FunctionPartsTable> parts;
};

/// The measures of the exception-table function holding `rva` (all its
/// parts), kept in `memo` where given; none where no listed function holds
/// it.
Result<std::optional<MeasuredFunction>> measured_at(const AnalysisImage& input, std::uint32_t rva,
                                                    FunctionExtentMemo* memo);

/// The targets of every `call rel32` in the known bytes of `input`'s
/// executable sections that lands in one of them, sorted: counted per
/// target, how many places call a function. Bytes are not decoded, so a
/// 0xe8 inside another instruction can add a site; one landing exactly
/// on a function's start is rare.
std::vector<std::uint32_t> call_targets(const AnalysisImage& input);

/// Every `call rel32` and `jmp rel32` of the known bytes of `input`'s
/// executable sections that lands in one of them, sorted by target (then
/// site): who reaches a function directly. Found by opcode byte as
/// `call_targets` finds calls, so a site must be decoded before use.
std::vector<DirectBranch> direct_branches(const AnalysisImage& input);

/// Every `lea r64, [rip+disp32]` of the known bytes of `input`'s executable
/// sections that lands in one of them, as `direct_branches` gives branches
/// (`call` false): who takes a function's address. Found by its bytes, so a
/// site must be decoded before use.
std::vector<DirectBranch> rip_lea_references(const AnalysisImage& input);

/// The code addresses held by aligned 8-byte pointers in the known bytes of
/// `input`'s data sections (virtual tables, tables of handlers, method
/// tables), sorted: counted per function, how many such pointers it has.
/// Needs the image's base; none without it.
std::vector<std::uint32_t> data_pointer_targets(const AnalysisImage& input);

/// The code addresses held by the 8-byte slots of `input`'s data sections
/// that the loader relocates (its DIR64 relocations), whose bytes the read
/// kept, sorted: each one an address the linker wrote. Needs the image's
/// base; none without it.
std::vector<std::uint32_t> relocated_pointer_targets(const AnalysisImage& input);

/// A function called from more than this many places is a helper the
/// whole program shares (a stack check, a panic, an allocator): calling
/// it tells no function apart, and a compiler upgrade resizes it for all
/// its callers at once. Such calls are left out of the comparison below.
inline constexpr std::size_t shared_callee_sites = 32;

/// How many places of `input` call `callee` (its `call_targets`, scanned
/// once per input into `memo`).
std::size_t call_site_count(const AnalysisImage& input, std::uint32_t callee, FunctionExtentMemo& memo);

/// How many aligned 8-byte pointers in `input`'s data hold `rva` (its
/// `data_pointer_targets`, scanned once per input into `memo`).
std::size_t data_pointer_count(const AnalysisImage& input, std::uint32_t rva, FunctionExtentMemo& memo);

/// Whether `a` and `b` plainly differ by the rule above.
bool extents_plainly_differ(const FunctionExtent& a, const FunctionExtent& b);

/// Bytes a function without an exception-table entry is walked over at most
/// to measure it: far past the functions that lack an entry (leaf code of
/// a few hundred bytes), and a walk this long is no such function anyway.
inline constexpr std::uint32_t max_walked_function_bytes = 0x10000;

/// The extent of the function starting at `start` that has no
/// exception-table entry: decoded from `start`, it ends after the first
/// return, jump or int3 that no earlier branch of the walk jumps past (calls
/// aside), before the next exception-table function, the end of the
/// section's known bytes, an undecodable byte or `max_walked_function_bytes`.
/// None when `start` lies in no executable section's known bytes.
Result<std::optional<FunctionExtent>> walked_function_extent(const AnalysisImage& input,
                                                             std::uint32_t start);

/// The functions without an exception-table entry (leaves, which need no
/// unwinding, and import thunks): every start a direct call or jump, a
/// RIP-relative `lea`, an aligned pointer in data or an exported name gives
/// outside the exception table's functions (found by their bytes, as
/// `direct_branches` finds them), and the code between the listed
/// functions leaf after leaf, padding skipped; each walked as
/// `walked_function_extent` walks one to its end. By start, apart from each
/// other and from the listed functions. A start inside code walked before
/// is none of its own (a byte 0xe8 inside an instruction, a jump into a
/// leaf's middle), nor is one whose walk meets no end.
std::vector<PdataFunction> leaf_functions(const AnalysisImage& input);

/// Whether the method's answer is a branch operand's target (its last step
/// extracts the "branch" operand): the function a call or jump reaches.
bool answers_branch_target(const LocatorMethod& method);

/// Checks a complete re-location on `target` of a method captured at
/// `source_rva` in `source`: where both lie in exception-table functions
/// (each the whole function: its primary entry with every part chained to
/// it) that plainly differ, the answer becomes unverified (FUNCTION_EXTENT_MISMATCH
/// naming both extents, `complete` false, no value). Two functions of the
/// same measures differ too when they make as many direct calls and at
/// least one in `callee_mismatch_share` of them (the n-th of one against the
/// n-th of the other; calls to a shared helper on either side left out)
/// reach functions that plainly differ: a small function
/// is often told apart only by what it calls (a wrapper per method, the
/// same code around another callee), while the same function keeps most
/// of its callees' sizes across builds. They differ as well when both
/// reference texts and share none of them: functions of one shape often
/// differ in a message or a name (a log or profiling label), which a new
/// build moves but rarely rewrites whole.
/// An answer in a function that a thin wrapper reaches by its one call or
/// tail jump (`thin_wrapper_of`), where the source function had no such
/// wrapper, is unverified as well (FUNCTION_BODY_MOVED naming the function
/// and the wrapper): the body moved into a callee, and the reader may mean
/// either.
/// Answers outside a function on either side are left as they are. IO
/// errors of the reads.
/// With `memo`, each function is measured once for all calls sharing it.
Result<void> check_function_extent(const AnalysisImage& source, std::uint32_t source_rva,
                                   const AnalysisImage& target, LocatorResolution& resolution,
                                   FunctionExtentMemo* memo = nullptr);

/// The same check for a method with its source contract: where the answer
/// is a branch target (the last step extracts a branch operand) the
/// functions measured are those at the target on both builds, by their
/// exception-table extent where both lie in one and by a walk from the
/// target (`walked_function_extent`) otherwise; else those holding the
/// captured RVA and the answer, as above. A method without a source RVA is
/// left as it is.
Result<void> check_function_extent(const AnalysisImage& source, const LocatorMethod& method,
                                   const AnalysisImage& target, LocatorResolution& resolution,
                                   FunctionExtentMemo* memo = nullptr);

/// `check_function_extent` for an answer the whole-build matching may yet
/// prove: where the functions' measures alone (FUNCTION_EXTENT_MISMATCH:
/// size, calls, texts, data pointers) held `resolution` back, the answer as
/// it stood, checked only for a thin wrapper now passing on to its function
/// (FUNCTION_BODY_MOVED), if it still stands. The measures guess at which
/// function the answer lies in, which a matching that proves the answered
/// function the source's partner settles; a moved body it does not, as it
/// pairs code with code and follows the body under its new name. None
/// otherwise.
Result<std::optional<LocatorResolution>> check_function_extent_for_matching(const AnalysisImage& source,
                                                                            const LocatorMethod& method,
                                                                            const AnalysisImage& target,
                                                                            LocatorResolution& resolution,
                                                                            FunctionExtentMemo* memo = nullptr);

}  // namespace kelbrin::analysis
