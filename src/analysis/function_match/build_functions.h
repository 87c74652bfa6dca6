// The functions of one build as the matching sees them: each
// exception-table function (chained parts folded into its first part) with
// its exact-code hash, its instruction words, its calls and references in
// address order, and the names and texts that can tie it to itself in
// another build. Compact records only: the build's bytes are not needed
// once they are read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/byte_pattern.h"
#include "analysis/function_match/code_words.h"
#include "core/error.h"

namespace kelbrin::analysis {

/// Links (calls, function addresses, data references) of one function in
/// each table at most: a matching names a link by its place among them in
/// 24 bits. A function with more is refused, as a matching that exceeds its
/// work bound is.
inline constexpr std::uint32_t max_function_links = std::uint32_t{1} << 24;

/// One call, jump to another function or reference of a function: what it
/// reaches (a function index, or a datum's RVA) and the place of its
/// instruction in the function's code.
struct FunctionLink {
  std::uint32_t to = 0;
  std::uint32_t at = 0;
  friend bool operator==(const FunctionLink&, const FunctionLink&) = default;
};

/// A name or text and the function carrying it (by 64-bit hash of the
/// name's bytes and its kind).
struct FunctionTie {
  std::uint64_t key = 0;
  std::uint32_t function = 0;
  friend bool operator==(const FunctionTie&, const FunctionTie&) = default;
  friend auto operator<=>(const FunctionTie&, const FunctionTie&) = default;
};

/// A datum's RVA and a function referencing it.
struct DatumUse {
  std::uint32_t datum = 0;
  std::uint32_t function = 0;
  friend auto operator<=>(const DatumUse&, const DatumUse&) = default;
};

/// Links of every function in one array, function by function.
struct LinkTable {
  std::vector<std::uint32_t> first;  // by function, one more than functions
  std::vector<FunctionLink> links;
  std::span<const FunctionLink> of(std::uint32_t function) const {
    return {links.data() + first[function], links.data() + first[function + 1]};
  }
};

/// The slot of a datum's table a Go type's first method takes
/// (go_type_methods.h), past every pointer slot read.
inline constexpr std::uint32_t first_go_method_slot = 1u << 11;
/// Set in a table's head (DatumTables::heads) where it has one.
inline constexpr std::uint64_t table_head_bit = std::uint64_t{1} << 32;

/// The function pointers a datum holds at its start (a virtual table, an
/// interface's method table) and the methods a Go type descriptor lists, by
/// datum RVA, ascending; each table's entries in slot order (`to` the
/// function, `at` the slot).
struct DatumTables {
  std::vector<std::uint32_t> data;
  LinkTable entries;  // by place in `data`
  /// By place in `data`: what a Go type's descriptor says of its layout
  /// (go_type_methods.h), 0 for a table of pointers alone. Two tables are
  /// laid out alike only where these agree too.
  std::vector<std::uint64_t> layouts;
  /// By place in `data`: the 4 bytes before the first entry where they are
  /// no address (an interface method table's type hash), with
  /// `table_head_bit` set; 0 where there are none. A compiler may hash
  /// its types anew, so a head tells two tables apart only where the
  /// other build holds it elsewhere.
  std::vector<std::uint64_t> heads;
  std::vector<std::uint64_t> sorted_heads;  // the heads but 0, ascending
  std::span<const FunctionLink> of(std::uint32_t datum) const;
  std::uint64_t layout_of(std::uint32_t datum) const;
  std::uint64_t head_of(std::uint32_t datum) const;
  bool holds_head(std::uint64_t head) const;
};

struct BuildFunctions {
  std::vector<std::uint32_t> starts;   // ascending; a function's index is its place here
  std::vector<std::uint32_t> extents;  // bytes of all its parts
  std::vector<std::uint64_t> code;     // exact-code hash
  /// Hash of the instructions' kinds and lengths alone: functions of one
  /// shape differ at most in registers, constants and what they reach.
  std::vector<std::uint64_t> shape;
  std::vector<std::uint8_t> code_known;  // 0 where a part did not decode whole
  /// Each function's instructions as hashes of their masked bytes, in
  /// address order, part after part: what two functions' code is aligned by.
  CodeWords words;
  LinkTable calls;          // calls and jumps to other functions' starts
  LinkTable function_refs;  // addresses of functions taken (not called)
  LinkTable data_refs;      // RIP-relative references outside code
  /// Sorted, once each; made from `data_refs` by `index_uses` when the
  /// matching starts (not beside either build's bytes).
  mutable std::vector<DatumUse> datum_uses;
  DatumTables tables;  // of the data functions reference
  std::vector<FunctionTie> exports;  // sorted
  /// Names exported at a place no function of the exception table starts
  /// at (a leaf that needs no entry): by key, `function` the place's RVA.
  std::vector<FunctionTie> unlisted_exports;
  /// Starts of the leaves calls reach (functions the exception table
  /// leaves out), ascending: places among the functions that no pair holds.
  std::vector<std::uint32_t> leaves;
  std::vector<FunctionTie> imports;  // imports reached, sorted, once per function
  std::vector<FunctionTie> texts;    // texts referenced, sorted, once per function

  std::size_t size() const { return starts.size(); }
  void words_of(std::uint32_t function, std::vector<std::uint32_t>& out) const { words.words_of(function, out); }
  void kinds_of(std::uint32_t function, std::vector<std::uint32_t>& out) const { words.kinds_of(function, out); }
  /// Ranks the words (code_words.h) and fits every array to its size:
  /// once the input is let go.
  void compact();
  /// Makes `datum_uses` where not made yet.
  void index_uses() const;
  std::optional<std::uint32_t> index_of(std::uint32_t start) const;
  /// The functions referencing `datum`, ascending.
  std::span<const DatumUse> users_of(std::uint32_t datum) const;
  /// The leaves starting strictly between RVAs `x` and `y` (either order).
  std::size_t leaves_between(std::uint32_t x, std::uint32_t y) const;
};

/// The 8 bytes at `rva` of a section of `input` outside its code, where the
/// section holds them or its read kept them as it passed them.
std::optional<std::uint64_t> data_word_at(const AnalysisImage& input, std::uint64_t rva);

/// Reads and decodes every function of `input`, each instruction charged to
/// `budget`; the table holds nothing of `input`. `words_like`: another build of the
/// module, read before, whose words are expected (CodeWords::expect_words_of)
/// and whose functions of a code read here hold the words of both
/// (CodeWords::close_function_as): it must outlive the result.
Result<BuildFunctions> read_build_functions(const AnalysisImage& input, SearchBudget& budget,
                                            const BuildFunctions* words_like = nullptr);
/// The same, for a caller that lets `input` go after the read: the pages of
/// its code are given back as the decoding passes them (its sections then
/// no longer know them), so that the code and the records it becomes are
/// not held whole at once.
Result<BuildFunctions> read_build_functions_letting_go(AnalysisImage& input, SearchBudget& budget,
                                                       const BuildFunctions* words_like = nullptr);

}  // namespace kelbrin::analysis
