#include "analysis/passed_bytes.h"

#include <algorithm>
#include <cstdint>
#include <span>
#include <utility>

#include "platform/heap.h"
#include <cstring>

#include "platform/heap.h"

namespace kelbrin::analysis {

void PassedBytes::add(std::uint32_t rva, std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return;
  ranges_.push_back({rva, static_cast<std::uint32_t>(bytes.size()), static_cast<std::uint32_t>(pool_.size())});
  pool_.insert(pool_.end(), bytes.begin(), bytes.end());
}

namespace {

// The pages of a block read once in any order, each given back to the
// system as the last of its bytes is read, so that a copy made from it is
// not held whole beside it.
class ReadOnce {
 public:
  explicit ReadOnce(std::span<std::uint8_t> block)
      : block_(block), base_(reinterpret_cast<std::uintptr_t>(block.data())) {
    if (block.empty()) return;
    unread_.resize((base_ + block.size() - 1) / page - base_ / page + 1);
    for (std::size_t p = 0; p < unread_.size(); ++p) {
      const auto [from, to] = span_of(p);
      unread_[p] = static_cast<std::uint32_t>(to - from);
    }
  }

  // Bytes [at, at + count) of the block are read.
  void read(std::size_t at, std::size_t count) {
    while (count > 0) {
      const std::size_t p = (base_ + at) / page - base_ / page;
      const auto [from, to] = span_of(p);
      const std::size_t here = std::min(count, to - at);
      if ((unread_[p] -= static_cast<std::uint32_t>(here)) == 0) {
        platform::discard_pages(block_.data() + from, to - from);
      }
      at += here;
      count -= here;
    }
  }

 private:
  static constexpr std::size_t page = platform::discard_page_bytes;
  // The bytes of page `p` (counted from the block's first) inside the block.
  std::pair<std::size_t, std::size_t> span_of(std::size_t p) const {
    const std::uintptr_t start = (base_ / page + p) * page;
    return {std::max(start, base_) - base_, std::min(start + page, base_ + block_.size()) - base_};
  }

  std::span<std::uint8_t> block_;
  std::uintptr_t base_;
  std::vector<std::uint32_t> unread_;  // by page: bytes not read yet
};

}  // namespace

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
  ReadOnce old(pool_);
  for (const Range& r : ranges_) {
    const std::uint64_t end = std::uint64_t{r.start} + r.size;
    const auto copy = [&](std::size_t skip) {
      pool.insert(pool.end(), pool_.begin() + r.at + skip, pool_.begin() + r.at + r.size);
    };
    bool joins = false;
    if (!joined.empty()) {
      Range& last = joined.back();
      const std::uint64_t last_end = std::uint64_t{last.start} + last.size;
      const RvaRange* bound = bound_of(last.start);
      if (r.start <= last_end && bound != nullptr && r.start < bound->end && r.start >= bound->start) {
        joins = true;
        if (end > last_end) {
          copy(static_cast<std::size_t>(last_end - r.start));
          last.size = static_cast<std::uint32_t>(end - last.start);
        }
      }
    }
    if (!joins) {
      joined.push_back({r.start, r.size, static_cast<std::uint32_t>(pool.size())});
      copy(0);
    }
    old.read(r.at, r.size);
  }
  ranges_ = std::move(joined);
  ranges_.shrink_to_fit();
  // Not fitted to its size: the room reserved past it was never written
  // and takes no memory, while a fitted copy would be held beside it.
  pool_ = std::move(pool);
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
