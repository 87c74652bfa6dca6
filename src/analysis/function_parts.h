// The parts of one function in the exception table.
//
// A compiler that shrink-wraps a function or splits its cold code gives it
// several entries: the primary one, whose unwind information describes the
// prologue, and further ones whose unwind information chains to it
// (UNW_FLAG_CHAININFO: the entry of the parent follows the unwind codes).
// A chain may pass through another chained entry before it reaches its
// primary. The function is the primary entry with every entry chained to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "analysis/analysis_image.h"

namespace kelbrin::analysis {

/// Unwind-information flag of an entry whose parent entry follows its codes.
inline constexpr std::uint8_t unwind_chain_flag = 0x4;
/// Bytes of unwind information's header and of one of its codes (kept an
/// even count), and of the parent entry after them.
inline constexpr std::uint32_t unwind_header_bytes = 4;
inline constexpr std::uint32_t unwind_code_bytes = 2;
inline constexpr std::uint32_t unwind_parent_bytes = 12;

/// Chained entries followed at most from one entry to its primary: far past
/// what compilers emit (one or two). An entry whose chain is longer, loops,
/// reaches no entry of the table or unwind information that cannot be read
/// is taken as a function of its own, as the table alone says.
inline constexpr std::size_t max_unwind_chain_depth = 32;

/// The index in `input.pdata_functions` of the primary entry of the entry
/// at `index` (itself when its unwind information chains to none).
std::size_t primary_entry(const AnalysisImage& input, std::size_t index);

/// Every entry of `input.pdata_functions` grouped by function.
struct FunctionPartsTable {
  std::vector<std::uint32_t> primary;  // by entry index: its primary's index
  /// Entry indexes ordered by primary, the primary first, then by address.
  std::vector<std::uint32_t> by_function;
  /// By entry index, where its function's parts start in `by_function`
  /// (filled for primaries only).
  std::vector<std::uint32_t> first_part;
  std::vector<std::uint32_t> part_count;
};
FunctionPartsTable function_parts_table(const AnalysisImage& input);

/// The parts of the function holding the entry at `index`: its primary
/// first, then the entries chained to it by address.
std::vector<PdataFunction> function_parts(const AnalysisImage& input, const FunctionPartsTable& table,
                                          std::size_t index);

/// The index of `f`, an entry of `input.pdata_functions` (found by its begin).
std::size_t entry_index(const AnalysisImage& input, const PdataFunction& f);

}  // namespace kelbrin::analysis
