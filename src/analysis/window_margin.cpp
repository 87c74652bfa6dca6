#include "analysis/window_margin.h"

#include <algorithm>

#include "analysis/x86_decoder.h"
#include "core/text.h"

namespace kelbrin::analysis {
namespace {

// Differences of the window at `at` from the pattern's concrete entries
// (`concrete`: their positions), counted up to `limit + 1`; `compared`
// grows by the entries looked at.
std::size_t distance_at(const std::vector<PatternEntry>& entries,
                        const std::vector<std::size_t>& concrete, const std::uint8_t* at,
                        std::size_t limit, std::uint64_t& compared) {
  std::size_t differ = 0;
  for (const std::size_t i : concrete) {
    ++compared;
    if (at[i] != entries[i].value && ++differ > limit) break;
  }
  return differ;
}

// The instruction sets the stack pointer (sub/add rsp, imm): its constant
// is the frame's size, which a rebuild lays out anew like its registers.
bool sizes_stack_frame(const DecodedInstruction& d) {
  return !d.operands.empty() && d.operands.front().register_name &&
         ascii_equal_ignore_case(*d.operands.front().register_name, "rsp");
}

}  // namespace

void NearWindows::add(NearWindow w) {
  ++count;
  if (nearest == 0 || w.distance < nearest) nearest = w.distance;
  if (kept.size() < max_near_windows) kept.push_back(w);
}

WindowShape window_shape(std::span<const std::uint8_t> window, std::uint32_t rva,
                         std::size_t count) {
  WindowShape out;
  auto decoded = decode_instruction_prefix(window, rva, std::max<std::size_t>(count, 1));
  if (!decoded) return out;
  out.constant.assign(window.size(), false);
  std::size_t at = 0;
  for (const DecodedInstruction& d : decoded->instructions) {
    out.lengths.push_back(d.length);
    out.codes.push_back(d.code);
    if (sizes_stack_frame(d)) {
      at += d.length;
      continue;
    }
    for (const auto& [offset, size] : {std::pair{d.immediate_offset, d.immediate_size},
                                       std::pair{d.displacement_offset, d.displacement_size}}) {
      for (std::uint64_t k = offset; k < offset + size && at + k < window.size(); ++k) {
        out.constant[at + k] = true;
      }
    }
    at += d.length;
  }
  return out;
}

void find_near_windows(const BytePattern& pattern, const WindowShape& shape,
                       std::span<const std::uint8_t> haystack, std::size_t max_distance,
                       std::uint32_t base, NearWindows& out, SearchBudget* budget) {
  SearchBudget own;
  SearchBudget& spend = budget != nullptr ? *budget : own;
  const std::vector<PatternEntry>& entries = pattern.entries();
  const std::size_t n = entries.size();
  if (max_distance == 0 || haystack.size() < n || out.exhausted) return;
  std::vector<std::size_t> concrete;
  for (std::size_t i = 0; i < n; ++i) {
    if (!entries[i].wildcard) concrete.push_back(i);
  }
  // False once the budget has run out.
  const auto consider = [&](std::size_t start) {
    std::uint64_t compared = 1;
    const std::size_t d =
        distance_at(entries, concrete, haystack.data() + start, max_distance, compared);
    if (d != 0 && d <= max_distance) {
      compared += decode_comparisons * shape.codes.size();
      const auto rva = static_cast<std::uint32_t>(base + start);
      const WindowShape other = window_shape(haystack.subspan(start, n), rva, shape.codes.size());
      // Another constant is another computation, not another register choice.
      const bool same_computation =
          other.lengths == shape.lengths && other.codes == shape.codes &&
          std::ranges::none_of(concrete, [&](std::size_t i) {
            return haystack[start + i] != entries[i].value && other.constant[i];
          });
      if (same_computation) out.add({rva, d});
    }
    if (Result<void> r = spend.spend(compared); !r) {
      out.exhausted = std::move(r.error());
      return false;
    }
    return true;
  };
  if (concrete.size() <= max_distance) {
    // No slice is left to be exact: every window is a candidate.
    for (std::size_t start = 0; start + n <= haystack.size(); ++start) {
      if (!consider(start)) return;
    }
    return;
  }
  const std::size_t slices = max_distance + 1;
  std::vector<std::size_t> starts;
  for (std::size_t s = 0; s < slices; ++s) {
    const std::size_t first = concrete[s * concrete.size() / slices];
    const std::size_t last = concrete[(s + 1) * concrete.size() / slices - 1];
    const BytePattern slice(
        std::vector<PatternEntry>(entries.begin() + static_cast<std::ptrdiff_t>(first),
                                  entries.begin() + static_cast<std::ptrdiff_t>(last) + 1));
    PatternScan scan(slice, haystack, spend);
    while (true) {
      Result<std::optional<std::size_t>> at = scan.next();
      if (!at) {
        out.exhausted = std::move(at.error());
        return;
      }
      if (!*at) break;
      if (**at < first) continue;
      const std::size_t start = **at - first;
      if (start + n > haystack.size()) break;
      starts.push_back(start);
    }
  }
  std::ranges::sort(starts);
  const auto [dup, end] = std::ranges::unique(starts);
  starts.erase(dup, end);
  for (const std::size_t start : starts) {
    if (!consider(start)) return;
  }
}

}  // namespace kelbrin::analysis
