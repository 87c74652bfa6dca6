// The code of one exception-table function, as the index, the cross-
// reference search and the locator see it.
//
// A function whose bytes decode one instruction after another exactly to
// its end, with no jump to a computed target, is that decode. Any other is
// decoded by following its control flow: from its start, from the targets
// of its own branches, and from the entries of the jump tables its code
// reads with a base and a bound the code shows (MSVC puts a switch's table
// inside the function, after its code):
//
//   cmp  ecx, N ; ja default                 (the bound: N + 1 entries)
//   lea  rB, [rip + image base]              (before, or once in the function)
//   movsxd/mov/cdqe ...                      (the index widened)
//   movzx eax, byte ptr [rB + rax + bytes]   (optional: an index table)
//   mov  ecx, dword ptr [rB + rax*4 + table] (entries are RVAs)
//   add  rcx, rB ; jmp rcx
//
// Only instructions a path reaches are kept; no byte past a bad one is
// guessed at. The bytes no path reaches are listed with the reason they
// were not indexed: CODE_UNREACHED where they decode one instruction after
// another exactly to their end (valid code, such as the cases of a table
// the code does not show, or padding), else DECODE_INVALID (data: a table
// the code reads, or bytes that are no instruction). Table entries that
// name no instruction start are listed as not followed. A path that meets a branch out of the
// RVA space or an instruction no user-mode program runs (port I/O,
// privileged) is decoding data, and so is one whose first two dwords are
// addresses of the code just before it (a table with a .pdata entry of its
// own): such a function is left out whole, as when its whole decode fails. A function that decodes whole but whose
// indirect jumps read no table the code shows stays its whole decode: no
// path proves its cases, and none shows its bytes are not code.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/x86_decoder.h"
#include "core/error.h"

namespace kelbrin::analysis {

/// Instructions decoded from one function: the decoder's own ceiling, so a
/// whole large function fits.
inline constexpr std::uint64_t function_code_instruction_limit = max_decode_instructions;

/// Entries one jump table may have (its bound N + 1): larger bounds are no
/// switch a compiler lays out as a table, and are not followed.
inline constexpr std::uint32_t max_jump_table_entries = 65'536;

/// Instructions before an indirect jump searched for the table read, its
/// bound and its base: a compiler keeps them together.
inline constexpr std::size_t jump_table_lookback = 24;

/// How far before a function (bytes) the code may lie whose table entries
/// its first bytes are: a .pdata entry over a table whose two first entries
/// point this far back is data, not code. Code starts rarely read as two
/// such addresses; a switch's cases lie within this of its table.
inline constexpr std::uint32_t table_owner_distance = 1024 * 1024;

inline constexpr std::string_view unreached_message_prefix =
    "no decoded path of the function reaches the bytes at ";

/// The reason of a table's bytes (DECODE_INVALID): "jump table at 0x…:
/// data …".
inline constexpr std::string_view table_message_prefix = "jump table at ";
inline constexpr std::string_view table_message_suffix =
    ": data the function's code reads, not instructions";

/// The reason code of unreached bytes that decode as instructions to their
/// end: valid code nothing shown reaches, not bytes that do not decode.
inline constexpr std::string_view code_unreached = "CODE_UNREACHED";

/// Bytes of a function no decoded path reaches, and why they are not
/// indexed: CODE_UNREACHED (they decode cleanly to their end) or
/// DECODE_INVALID (where a decode of them fails, or a table's bytes).
struct UnreachedCode {
  RvaRange range;
  Error reason;
};

/// Whether the unreached bytes decode as instructions to their end.
inline bool decodes_cleanly(const UnreachedCode& u) { return u.reason.code == code_unreached; }

/// A jump-table entry not followed: the RVA it names is no instruction
/// start of the function's code (inside an instruction, or a table).
struct UnfollowedEntry {
  std::uint32_t entry = 0;   // where the entry lies
  std::uint32_t target = 0;  // the RVA it names
  friend bool operator==(const UnfollowedEntry&, const UnfollowedEntry&) = default;
};

struct FunctionCode {
  std::vector<InstructionFacts> instructions;  // address order, none overlapping
  std::vector<UnreachedCode> unreached;        // address order; none when `limited`
  /// The instruction limit stopped a decode before the function's end.
  bool limited = false;
  std::vector<UnfollowedEntry> unfollowed;  // in the order the tables were read
};

/// Instructions one run of a layout holds at most: a large function is
/// decoded again a run at a time, so what is held does not grow with it.
inline constexpr std::uint32_t code_run_instructions = 4096;

/// Consecutive instructions of a function's code: decoding `count`
/// instructions one after another from `begin` gives them.
struct CodeRun {
  std::uint32_t begin = 0;
  std::uint32_t end = 0;  // past the last one
  std::uint32_t count = 0;
  friend bool operator==(const CodeRun&, const CodeRun&) = default;
};

/// The code of a function without its instructions: where they lie (runs
/// in address order, none overlapping), how many, and what no path reaches.
struct FunctionLayout {
  std::vector<CodeRun> runs;
  std::uint64_t count = 0;
  std::vector<UnreachedCode> unreached;
  bool limited = false;
  std::vector<UnfollowedEntry> unfollowed;
};

/// The code of the function whose bytes are `bytes`, the first at `begin`.
/// Fails only with RVA_INVALID (code at 2^32 or above).
Result<FunctionCode> decode_function_code(std::span<const std::uint8_t> bytes, std::uint32_t begin);

/// Reads [f.begin, f.end) and decodes it; the read's error when unreadable.
Result<FunctionCode> decode_function_code(const AnalysisImage& input, const PdataFunction& f);

/// The layout of the code `decode_function_code` gives, found without
/// holding the instructions of a function that decodes whole; its failures.
Result<FunctionLayout> function_code_layout(std::span<const std::uint8_t> bytes,
                                            std::uint32_t begin);

/// The `run.count` instructions of `run`, read from the input; the read's
/// error, or DECODE_INVALID when its bytes no longer decode as the run.
Result<std::vector<InstructionFacts>> decode_code_run(const AnalysisImage& input,
                                                      const CodeRun& run);

/// The kept instruction starting at `rva`, or nullptr.
const InstructionFacts* instruction_at(const FunctionCode& code, std::uint32_t rva);

/// The unreached bytes holding `rva`, or nullptr.
const UnreachedCode* unreached_at(const FunctionCode& code, std::uint32_t rva);

}  // namespace kelbrin::analysis
