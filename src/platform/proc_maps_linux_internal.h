// /proc/PID/maps read into the Windows view of memory (Linux only).
//
// Kept apart from the system calls so the translation can be tested on
// text: the parser, the protection and type mapping, the image spans (a
// PE image mapped by Wine is sized by SizeOfImage from its headers; a
// native ELF image spans the mappings of its file), and the region that
// holds an address, with the gaps reported as free, answered from one
// reading of the map.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error.h"
#include "platform/memory.h"

namespace kelbrin::platform::linux_maps {

struct MapEntry {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool read = false;
  bool write = false;
  bool execute = false;
  bool shared = false;
  std::uint64_t offset = 0;
  std::uint64_t device = 0;  // major << 32 | minor
  std::uint64_t inode = 0;   // 0 for anonymous memory
  std::string path;          // "" for anonymous memory, "[heap]", "/usr/lib/..."
  /// The mapped file was deleted or replaced since it was mapped: the map
  /// marks it " (deleted)", which `path` leaves out.
  bool deleted = false;
};

/// Parses the whole maps text; a malformed line fails with IO_ERROR.
Result<std::vector<MapEntry>> parse_maps(std::string_view text);

/// True for a mapping of a regular file (an inode and an absolute path).
bool is_file_mapping(const MapEntry& entry);

/// PAGE_* value for the entry's permissions.
std::uint32_t protection_of(const MapEntry& entry);

/// Reads target memory: returns the number of bytes copied into `out`.
using MemoryReader = std::function<std::size_t(std::uint64_t address, std::span<std::byte> out)>;

/// A loaded image: a file mapped from offset 0 whose first bytes are "MZ" or
/// "\x7fELF".
struct ImageSpan {
  std::uint64_t base = 0;
  std::uint64_t size = 0;
  std::string path;
  bool portable = false;  // a PE image ("MZ"), not a native ELF one
  bool deleted = false;   // its file was deleted or replaced since it was mapped
  /// Address ranges past its first mapping that map its file (a native
  /// image's segments; the sections Wine maps instead of copying, those
  /// page-aligned in the file): they show the file as it is now.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> file_views;
};

/// The image that starts at entries[index], if that entry starts one.
std::optional<ImageSpan> image_starting_at(const std::vector<MapEntry>& entries, std::size_t index,
                                           const MemoryReader& read);

/// Every image, in address order.
std::vector<ImageSpan> find_images(const std::vector<MapEntry>& entries, const MemoryReader& read);

/// One reading of the map, answering region queries: the image an entry
/// starts (its headers read from memory) is looked up at most once, however
/// many queries need it.
class MapView {
 public:
  MapView(std::vector<MapEntry> entries, MemoryReader read);

  /// The region holding `address` (below user_address_limit, which the
  /// caller checks).
  RegionInfo region_at(std::uint64_t address) const;

 private:
  const std::optional<ImageSpan>& image_at(std::size_t index) const;

  std::vector<MapEntry> entries_;
  MemoryReader read_;
  mutable std::vector<std::optional<std::optional<ImageSpan>>> images_;  // by entry, once looked up
};

}  // namespace kelbrin::platform::linux_maps
