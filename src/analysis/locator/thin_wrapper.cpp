#include "analysis/locator/thin_wrapper.h"

#include <algorithm>
#include <iterator>

#include "analysis/coverage.h"
#include "analysis/instruction_forms.h"
#include "analysis/locator/step_context.h"
#include "analysis/x86_decoder.h"

namespace kelbrin::analysis {
namespace {

bool is_padding(const DecodedInstruction& d) { return d.mnemonic == "Nop" || d.mnemonic == "Int3"; }

// The wrapper over [begin, end) that reaches `branch.target` from
// `branch.site`, when the code there is one by the rule of
// `thin_wrapper_of`.
Result<std::optional<ThinWrapper>> wrapper_over(const AnalysisImage& input, std::uint32_t begin, std::uint32_t end,
                                                const DirectBranch& branch, FunctionExtentMemo& memo) {
  using Found = std::optional<ThinWrapper>;
  if (end <= begin || branch.site < begin || branch.site >= end) return Found();
  KELBRIN_TRY(const Bytes bytes, read_rva_range(input, begin, end - begin));
  KELBRIN_TRY(const auto decoded, decode_instruction_prefix(bytes, begin, max_thin_wrapper_instructions + 1));
  if (decoded.instructions.size() > max_thin_wrapper_instructions) return Found();
  bool reached = false;
  for (const DecodedInstruction& d : decoded.instructions) {
    const bool call = is_call_code(d.code);
    if (!d.branch_rva) {
      if (call || is_near_jump_code(d.code)) return Found();  // through a register or memory
      continue;
    }
    if (!call && *d.branch_rva >= begin && *d.branch_rva < end) continue;  // a branch of its own
    if (d.rva == branch.site && *d.branch_rva == branch.target) {
      reached = true;
    } else if (call_site_count(input, *d.branch_rva, memo) <= shared_callee_sites) {
      return Found();  // a second callee: more than a wrapper
    }
  }
  if (!reached) return Found();
  return Found(ThinWrapper{{begin, end, decoded.instructions.size()}, branch.site, !branch.call});
}

// Where a wrapper holding `site` and lying in no exception-table function
// starts: after the function before it (or the start of the known bytes
// holding it), its padding skipped, when that is close enough to `site`.
Result<std::optional<std::uint32_t>> walked_wrapper_start(const AnalysisImage& input, std::uint32_t site) {
  using Start = std::optional<std::uint32_t>;
  const AnalysisSection* section = containing_section(input, site);
  if (section == nullptr || !section->executable) return Start();
  const auto known = std::ranges::find_if(section->known_ranges,
                                          [&](const RvaRange& r) { return r.start <= site && site < r.end; });
  if (known == section->known_ranges.end()) return Start();
  std::uint32_t from = known->start;
  const auto after = std::ranges::upper_bound(input.pdata_functions, site, {}, &PdataFunction::begin);
  if (after != input.pdata_functions.begin()) from = std::max(from, std::prev(after)->end);
  if (from > site || site - from > max_walked_wrapper_bytes) return Start();
  KELBRIN_TRY(const Bytes bytes, read_rva_range(input, from, site - from));
  KELBRIN_TRY(const auto decoded, decode_instruction_prefix(bytes, from, max_walked_wrapper_bytes));
  std::uint32_t start = from;
  for (const DecodedInstruction& d : decoded.instructions) {
    if (!is_padding(d)) break;
    start = d.rva + d.length;
  }
  return Start(start);
}

}  // namespace

Result<std::optional<ThinWrapper>> thin_wrapper_of(const AnalysisImage& input, std::uint32_t callee,
                                                   FunctionExtentMemo& memo) {
  using Found = std::optional<ThinWrapper>;
  auto table = memo.direct_branches.find(&input);
  if (table == memo.direct_branches.end()) table = memo.direct_branches.emplace(&input, direct_branches(input)).first;
  const std::vector<DirectBranch>& branches = table->second;
  const auto [first, last] = std::ranges::equal_range(branches, callee, {}, &DirectBranch::target);
  if (static_cast<std::size_t>(last - first) > shared_callee_sites) return Found();
  const PdataFunction* own = containing_function(input, callee);
  const auto outside = [&](const DirectBranch& b) {
    const PdataFunction* f = containing_function(input, b.site);
    return f == nullptr || f != own;
  };
  // Where code or data reaches `rva` from: direct calls and jumps from
  // outside the callee, and data pointers.
  const auto reached = [&](std::uint32_t rva) {
    const auto [from, to] = std::ranges::equal_range(branches, rva, {}, &DirectBranch::target);
    return static_cast<std::size_t>(std::count_if(from, to, outside)) + data_pointer_count(input, rva, memo);
  };
  const std::size_t callee_reached = reached(callee);
  for (auto b = first; b != last; ++b) {
    const PdataFunction* f = containing_function(input, b->site);
    if (!outside(*b)) continue;  // a branch of the callee itself
    Found found;
    if (f != nullptr) {
      KELBRIN_TRY(found, wrapper_over(input, f->begin, f->end, *b, memo));
    } else {
      KELBRIN_TRY(const std::optional<std::uint32_t> start, walked_wrapper_start(input, b->site));
      if (!start) continue;
      KELBRIN_TRY(const std::optional<FunctionExtent> walked, walked_function_extent(input, *start));
      if (!walked) continue;
      KELBRIN_TRY(found, wrapper_over(input, walked->begin, walked->end, *b, memo));
    }
    // A wrapper beside a callee that keeps its own callers is a second
    // entry to it (an adapter); one reached more than the callee besides it
    // took the function's place.
    if (found && reached(found->extent.begin) > callee_reached - 1) return found;
  }
  return Found();
}

}  // namespace kelbrin::analysis
