#include "analysis/passed_bytes.h"

#include <algorithm>

namespace kelbrin::analysis {

void PassedBytes::add(std::uint32_t rva, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  ranges_.push_back({rva, static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(pool_.size())});
  pool_.insert(pool_.end(), bytes.begin(), bytes.end());
}

void PassedBytes::finish(const std::vector<RvaRange>& bounds) {
  std::ranges::sort(ranges_, {}, [](const Range& r) { return std::pair{r.start, ~r.size}; });
  const auto bound_of = [&](std::uint32_t rva) -> const RvaRange* {
    const auto it = std::ranges::upper_bound(bounds, rva, {}, &RvaRange::start);
    if (it == bounds.begin() || rva >= (it - 1)->end) return nullptr;
    return &*(it - 1);
  };
  std::vector<Range> joined;
  std::vector<std::uint8_t> pool;
  pool.reserve(pool_.size());
  for (const Range& r : ranges_) {
    const std::uint64_t end = std::uint64_t{r.start} + r.size;
    if (!joined.empty()) {
      Range& last = joined.back();
      const std::uint64_t last_end = std::uint64_t{last.start} + last.size;
      const RvaRange* bound = bound_of(last.start);
      if (r.start <= last_end && bound != nullptr && r.start < bound->end && r.start >= bound->start) {
        if (end > last_end) {
          const std::size_t skip = static_cast<std::size_t>(last_end - r.start);
          pool.insert(pool.end(), pool_.begin() + r.at + skip, pool_.begin() + r.at + r.size);
          last.size = static_cast<std::uint32_t>(end - last.start);
        }
        continue;
      }
    }
    joined.push_back({r.start, r.size, static_cast<std::uint32_t>(pool.size())});
    pool.insert(pool.end(), pool_.begin() + r.at, pool_.begin() + r.at + r.size);
  }
  ranges_ = std::move(joined);
  pool_ = std::move(pool);
  ranges_.shrink_to_fit();
  pool_.shrink_to_fit();
}

std::optional<PassedBytes::Held> PassedBytes::range_at(std::uint64_t rva) const {
  const auto it = std::ranges::upper_bound(ranges_, rva, {}, [](const Range& r) { return std::uint64_t{r.start}; });
  if (it == ranges_.begin()) return std::nullopt;
  const Range& r = *(it - 1);
  if (rva >= std::uint64_t{r.start} + r.size) return std::nullopt;
  return Held{r.start, std::span<const std::uint8_t>(pool_.data() + r.at, r.size)};
}

std::span<const std::uint8_t> PassedBytes::from(std::uint64_t rva) const {
  const std::optional<Held> held = range_at(rva);
  if (!held) return {};
  return held->bytes.subspan(static_cast<std::size_t>(rva - held->start));
}

}  // namespace kelbrin::analysis
