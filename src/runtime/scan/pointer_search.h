// Pointer search: the 8-byte slots of a range (8 bytes apart from its start
// unless the caller names another spacing) whose
// value points at a target or at most `maxOffset` bytes below it. The walk,
// coverage, limit and resume rules are the region walk's; chunks are 64 KiB.
#pragma once

#include <cstdint>

#include "core/error.h"
#include "json/value.h"
#include "runtime/scan/region_search.h"

namespace kelbrin::runtime::scan {

/// Largest distance below the target a slot may point at (16 MiB).
inline constexpr std::uint64_t max_pointer_offset = 16777216;
/// Bytes of one chunk read of a pointer search.
inline constexpr std::uint64_t pointer_chunk_size = 65536;
/// Highest canonical user-space pointer (47 bits).
inline constexpr std::uint64_t max_canonical_pointer = 0x7FFFFFFFFFFF;
/// Hits of a "pointerSearch" request without a usable `maxResults`.
inline constexpr std::uint64_t default_pointer_results = 1024;

/// Matches slots holding a value in [low, high] (nothing when low > high).
class PointerMatcher final : public SlotMatcher {
 public:
  PointerMatcher(std::uint64_t target, std::uint64_t max_offset);
  std::size_t width() const override { return 8; }
  void scan(std::span<const std::uint8_t> buffer, std::size_t first, std::size_t step,
            HitSink& sink) const override;

 private:
  std::uint64_t low_ = 0;
  std::uint64_t high_ = 0;
};

/// Slot spacing of a pointer search that names none: 8-byte slots.
inline constexpr std::uint64_t default_pointer_alignment = 8;

/// POINTER_LIMIT for maxOffset above 16 MiB, then SCAN_INVALID for an
/// empty range, maxResults 0 or alignment 0, all before any session call.
/// Slots lie `alignment` bytes apart counted from `start`.
Result<FindResult> search_pointers(ScanSource& source, std::uint64_t start, std::uint64_t end,
                                   std::uint64_t target, std::uint64_t max_offset,
                                   std::uint64_t max_results,
                                   std::uint64_t alignment = default_pointer_alignment);

/// The "pointerSearch" operation: `start`, `end`, `target` required,
/// `maxOffset` 0 and `maxResults` 1024 by default.
Result<json::Value> run_pointer_search_operation(ScanSource& source, const json::Value& request);

}  // namespace kelbrin::runtime::scan
