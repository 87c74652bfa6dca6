// Bytes of an input's sections that its read did not hold, kept as the read
// passed them where an analysis named them beforehand: a few scattered
// ranges of a large section (its texts, the unwind information an
// exception table points to), so that the section need not be held whole.
// Readers that find a section's bytes unknown ask here next; what is kept
// is the file's own bytes, so a read that finds them reads what the whole
// file would show.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "analysis/analysis_image.h"

namespace kelbrin::analysis {

class PassedBytes {
 public:
  /// One kept range: its first RVA and its bytes.
  struct Held {
    std::uint32_t start = 0;
    std::span<const std::uint8_t> bytes;
  };

  /// Keeps `bytes` at `rva` (while building; ranges may overlap).
  void add(std::uint32_t rva, std::span<const std::uint8_t> bytes);
  /// Once every range is added: sorted, and those that overlap or touch
  /// inside one of `bounds` (the sections' extents) joined, never across
  /// two.
  void finish(const std::vector<RvaRange>& bounds);

  /// The kept range holding `rva`, or none.
  std::optional<Held> range_at(std::uint64_t rva) const;
  /// Bytes kept from `rva` to the end of its range (empty: none kept).
  std::span<const std::uint8_t> from(std::uint64_t rva) const;
  std::size_t bytes_kept() const { return pool_.size(); }

 private:
  struct Range {
    std::uint32_t start = 0;
    std::uint32_t size = 0;
    std::uint32_t at = 0;  // place in `pool_`
  };
  std::vector<Range> ranges_;
  std::vector<std::uint8_t> pool_;
};

}  // namespace kelbrin::analysis
