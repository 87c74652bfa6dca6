#include "analysis/function_parts.h"

#include <algorithm>
#include <numeric>
#include <optional>

#include "analysis/coverage.h"

namespace kelbrin::analysis {
namespace {


std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

// The begin of the parent entry the unwind information at `unwind` chains
// to, or none when it chains to none or cannot be read.
std::optional<std::uint32_t> parent_begin(const AnalysisImage& input, std::uint32_t unwind) {
  const Result<RvaBytes> header = view_rva_range(input, unwind, unwind_header_bytes);
  if (!header) return std::nullopt;
  const std::uint8_t flags = header->bytes[0] >> 3;
  if ((flags & unwind_chain_flag) == 0) return std::nullopt;
  const std::uint32_t codes = (header->bytes[2] + 1u) & ~1u;  // kept even
  const std::uint64_t at = std::uint64_t{unwind} + unwind_header_bytes + codes * unwind_code_bytes;
  if (at + unwind_parent_bytes > 0xFFFFFFFFull) return std::nullopt;
  const Result<RvaBytes> parent = view_rva_range(input, static_cast<std::uint32_t>(at), unwind_parent_bytes);
  if (!parent) return std::nullopt;
  return u32_at(parent->bytes, 0);
}

std::optional<std::size_t> index_of_begin(const AnalysisImage& input, std::uint32_t begin) {
  const auto& table = input.pdata_functions;
  const auto it = std::ranges::lower_bound(table, begin, {}, &PdataFunction::begin);
  if (it == table.end() || it->begin != begin) return std::nullopt;
  return static_cast<std::size_t>(it - table.begin());
}

}  // namespace

std::size_t primary_entry(const AnalysisImage& input, std::size_t index) {
  std::size_t at = index;
  for (std::size_t depth = 0; depth <= max_unwind_chain_depth; ++depth) {
    const std::optional<std::uint32_t> parent = parent_begin(input, input.pdata_functions[at].unwind);
    if (!parent) return at;
    const std::optional<std::size_t> next = index_of_begin(input, *parent);
    if (!next || *next == at) return index;
    at = *next;
  }
  return index;
}

FunctionPartsTable function_parts_table(const AnalysisImage& input) {
  const std::size_t n = input.pdata_functions.size();
  FunctionPartsTable t;
  t.primary.resize(n);
  for (std::size_t i = 0; i < n; ++i) t.primary[i] = static_cast<std::uint32_t>(primary_entry(input, i));
  t.by_function.resize(n);
  std::iota(t.by_function.begin(), t.by_function.end(), 0u);
  // Grouped by primary, each group in address order; the primary is then
  // moved to the front of its group (a part may lie before it).
  std::ranges::stable_sort(t.by_function, {}, [&](std::uint32_t i) { return t.primary[i]; });
  t.first_part.assign(n, 0);
  t.part_count.assign(n, 0);
  for (std::size_t k = 0; k < n;) {
    const std::uint32_t p = t.primary[t.by_function[k]];
    std::size_t end = k;
    while (end < n && t.primary[t.by_function[end]] == p) ++end;
    const auto group = t.by_function.begin() + static_cast<std::ptrdiff_t>(k);
    const auto own = std::find(group, t.by_function.begin() + static_cast<std::ptrdiff_t>(end), p);
    std::rotate(group, own, own + 1);
    t.first_part[p] = static_cast<std::uint32_t>(k);
    t.part_count[p] = static_cast<std::uint32_t>(end - k);
    k = end;
  }
  return t;
}

std::vector<PdataFunction> function_parts(const AnalysisImage& input, const FunctionPartsTable& table,
                                          std::size_t index) {
  const std::uint32_t p = table.primary[index];
  std::vector<PdataFunction> parts;
  parts.reserve(table.part_count[p]);
  for (std::uint32_t k = 0; k < table.part_count[p]; ++k) {
    parts.push_back(input.pdata_functions[table.by_function[table.first_part[p] + k]]);
  }
  return parts;
}

std::size_t entry_index(const AnalysisImage& input, const PdataFunction& f) {
  const auto it = std::ranges::lower_bound(input.pdata_functions, f.begin, {}, &PdataFunction::begin);
  return static_cast<std::size_t>(it - input.pdata_functions.begin());
}

}  // namespace kelbrin::analysis
