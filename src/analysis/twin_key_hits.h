// The candidate starts a twin key finds in one haystack, kept for a
// resolution run.
//
// A twin search keys a window by slices of its instructions with their
// constants open, so every member of a family of look-alike functions
// (the same code but for its numbers) keys its window alike: without this
// memo each member's search scans all the code again for the same slices
// and sorts the same starts, and a family of N costs N scans of the code.
// With it the first member's search scans, and the others take its starts.
// Only a scan that ran to its end is kept (not one cut by the candidate
// bound or the budget), with the number of starts it met before removing
// repeats, so that a search that takes the starts is cut where the scan
// would have been.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace kelbrin::analysis {

/// Starts all kept keys of one memo hold at most (8 bytes each, 32 MiB):
/// bounds a run's memory; past it, a key's scan is not kept.
inline constexpr std::uint64_t max_kept_twin_starts = std::uint64_t{1} << 22;

class TwinKeyHits {
 public:
  struct Hits {
    std::vector<std::size_t> starts;  // ascending, once each
    std::uint64_t met = 0;            // the starts the scan met, repeats included
  };

  /// The hits kept for `key` over the haystack at `base` of `size` bytes, or
  /// null.
  const Hits* find(std::uint32_t base, std::size_t size, const std::string& key) const;
  /// Keeps the hits of one finished scan (within `max_kept_twin_starts`).
  void keep(std::uint32_t base, std::size_t size, std::string key, Hits hits);
  /// The scans the searches of this memo's run made (the hits they did
  /// not find kept).
  std::uint64_t scans() const { return scans_; }
  void count_scan() { ++scans_; }

 private:
  std::map<std::tuple<std::uint32_t, std::size_t, std::string>, Hits, std::less<>> kept_;
  std::uint64_t kept_starts_ = 0;
  std::uint64_t scans_ = 0;
};

}  // namespace kelbrin::analysis
