#include "runtime/memory/image_sections.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "core/hex.h"
#include "runtime/memory/scalar_types.h"

namespace kelbrin::runtime {
namespace {
// A namespace of its own: the area builds as one unit, beside the header
// parser's helpers.
namespace pe_sections {

constexpr std::size_t file_header_bytes = 20;
constexpr std::size_t section_header_bytes = 40;
constexpr std::uint16_t pe32_magic = 0x10B;
constexpr std::uint16_t pe32_plus_magic = 0x20B;
constexpr std::uint32_t scn_initialized_data = 0x00000040;
constexpr std::uint32_t scn_code = 0x00000020;
constexpr std::uint32_t scn_discardable = 0x02000000;
constexpr std::uint32_t scn_write = 0x80000000;
constexpr std::size_t basereloc_directory = 5;
constexpr std::size_t load_config_directory = 10;
constexpr std::size_t iat_directory = 12;
// Bytes of a relocation block's header (page RVA, block size).
constexpr std::uint32_t relocation_block_header = 8;
// Bytes of the load configuration read: through the control-flow guard's
// dispatch pointer of a PE32+ one.
constexpr std::size_t load_config_bytes = 0x80;
// Bytes of each running and file difference shown.
constexpr std::size_t shown_bytes = 8;

std::uint64_t le(std::span<const std::uint8_t> b, std::size_t at, std::size_t width) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < width; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}

struct Section {
  std::string name;
  std::uint32_t rva = 0;
  std::uint32_t virtual_size = 0;
  std::uint32_t raw_size = 0;
  std::uint32_t raw_offset = 0;
  std::uint32_t characteristics = 0;
};

struct Layout {
  bool plus = false;
  std::uint64_t image_base = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> directories;  // (rva, size)
  std::vector<Section> sections;
};

std::optional<Layout> parse_layout(std::span<const std::uint8_t> b) {
  if (b.size() < 0x40) return std::nullopt;
  const std::size_t nt = static_cast<std::size_t>(le(b, 0x3C, 4));
  if (nt > b.size() || b.size() - nt < 4 + file_header_bytes ||
      std::memcmp(b.data() + nt, "PE\0\0", 4) != 0)
    return std::nullopt;
  const std::size_t fh = nt + 4;
  const std::size_t count = static_cast<std::size_t>(le(b, fh + 2, 2));
  const std::size_t optional_size = static_cast<std::size_t>(le(b, fh + 16, 2));
  const std::size_t oh = fh + file_header_bytes;
  if (b.size() - oh < optional_size || optional_size < 2) return std::nullopt;
  Layout layout;
  const std::uint64_t magic = le(b, oh, 2);
  if (magic != pe32_magic && magic != pe32_plus_magic) return std::nullopt;
  layout.plus = magic == pe32_plus_magic;
  const std::size_t count_at = layout.plus ? 108 : 92;
  if (optional_size < count_at + 4) return std::nullopt;
  layout.image_base = layout.plus ? le(b, oh + 24, 8) : le(b, oh + 28, 4);
  const std::size_t directories = std::min<std::size_t>(
      static_cast<std::size_t>(le(b, oh + count_at, 4)), (optional_size - count_at - 4) / 8);
  for (std::size_t i = 0; i < directories; ++i) {
    const std::size_t at = oh + count_at + 4 + i * 8;
    layout.directories.emplace_back(static_cast<std::uint32_t>(le(b, at, 4)),
                                    static_cast<std::uint32_t>(le(b, at + 4, 4)));
  }
  const std::size_t table = oh + optional_size;
  if ((b.size() - table) / section_header_bytes < count) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = table + i * section_header_bytes;
    Section s;
    for (std::size_t k = 0; k < 8 && b[at + k] != 0; ++k)
      s.name.push_back(static_cast<char>(b[at + k]));
    s.virtual_size = static_cast<std::uint32_t>(le(b, at + 8, 4));
    s.rva = static_cast<std::uint32_t>(le(b, at + 12, 4));
    s.raw_size = static_cast<std::uint32_t>(le(b, at + 16, 4));
    s.raw_offset = static_cast<std::uint32_t>(le(b, at + 20, 4));
    s.characteristics = static_cast<std::uint32_t>(le(b, at + 36, 4));
    layout.sections.push_back(std::move(s));
  }
  return layout;
}

std::pair<std::uint32_t, std::uint32_t> directory(const Layout& layout, std::size_t index) {
  return index < layout.directories.size() ? layout.directories[index]
                                           : std::pair<std::uint32_t, std::uint32_t>{};
}

// The file offset of `rva` and how many bytes of its section's file data
// follow it; none outside every section's file data.
std::optional<std::pair<std::uint64_t, std::uint64_t>> file_place(const Layout& layout,
                                                                  std::uint32_t rva) {
  for (const Section& s : layout.sections) {
    if (rva >= s.rva && rva - s.rva < s.raw_size) {
      return std::pair<std::uint64_t, std::uint64_t>{std::uint64_t{s.raw_offset} + (rva - s.rva),
                                                     s.raw_size - (rva - s.rva)};
    }
  }
  return std::nullopt;
}

// The bytes of the file at `rva`, as many as its section holds up to `size`.
Result<std::vector<std::uint8_t>> file_bytes_at(const Layout& layout, const ImageBytes& file,
                                                std::uint32_t rva, std::uint64_t size) {
  std::vector<std::uint8_t> bytes;
  const auto place = file_place(layout, rva);
  if (!place) return bytes;
  bytes.resize(static_cast<std::size_t>(std::min(size, place->second)));
  KELBRIN_TRY(const std::size_t got, file(place->first, bytes));
  bytes.resize(got);
  return bytes;
}

using Ranges = std::vector<std::pair<std::uint64_t, std::uint64_t>>;  // [start, end) RVAs

// Widest write of the loader but the import address table's (bytes).
constexpr std::uint64_t widest_write = 8;

// The RVAs the loader writes: sorted writes of at most `widest_write`
// bytes, and the import address table.
struct LoaderWrites {
  Ranges narrow;
  std::pair<std::uint64_t, std::uint64_t> table{};
};

// The bytes a relocation entry's type rewrites: none for padding, the
// pointer's width for the x64 and x86 forms, 8 (the widest) for any other.
std::uint64_t relocated_bytes(unsigned type) {
  switch (type) {
    case 0: return 0;   // IMAGE_REL_BASED_ABSOLUTE
    case 1:             // HIGH
    case 2:             // LOW
    case 4: return 2;   // HIGHADJ
    case 3: return 4;   // HIGHLOW
    default: return 8;  // DIR64 and the rest
  }
}

// The RVAs the loader writes: the targets of base relocations, the import
// address table and the control-flow guard's pointers. A relocation table
// past its bound gives no ranges and `too_large`.
Result<LoaderWrites> loader_writes(const Layout& layout, const ImageBytes& file, bool& too_large) {
  LoaderWrites loader;
  Ranges& writes = loader.narrow;
  const auto [iat, iat_size] = directory(layout, iat_directory);
  loader.table = {iat, std::uint64_t{iat} + iat_size};
  const auto [config, config_size] = directory(layout, load_config_directory);
  if (config_size != 0) {
    KELBRIN_TRY(const std::vector<std::uint8_t> c,
                file_bytes_at(layout, file, config, load_config_bytes));
    const std::size_t width = layout.plus ? 8 : 4;
    // The control-flow guard's check and dispatch pointers (VAs), in a
    // PE32+ and in a PE32 load configuration.
    for (std::size_t at : layout.plus ? std::vector<std::size_t>{0x70, 0x78}
                                      : std::vector<std::size_t>{0x48, 0x4C}) {
      if (at + width > c.size() || at + width > config_size) continue;
      const std::uint64_t va = le(c, at, width);
      if (va > layout.image_base)
        writes.emplace_back(va - layout.image_base, va - layout.image_base + width);
    }
  }
  const auto [relocs, relocs_size] = directory(layout, basereloc_directory);
  if (relocs_size > max_image_relocation_bytes) {
    too_large = true;
    return loader;
  }
  if (relocs_size != 0) {
    KELBRIN_TRY(const std::vector<std::uint8_t> table,
                file_bytes_at(layout, file, relocs, relocs_size));
    for (std::size_t at = 0; at + relocation_block_header <= table.size();) {
      const std::uint64_t page = le(table, at, 4);
      const std::size_t block = static_cast<std::size_t>(le(table, at + 4, 4));
      if (block < relocation_block_header) break;
      const std::size_t end = std::min(table.size(), at + block);
      for (std::size_t e = at + relocation_block_header; e + 2 <= end; e += 2) {
        const std::uint64_t entry = le(table, e, 2);
        const std::uint64_t width = relocated_bytes(static_cast<unsigned>(entry >> 12));
        if (width != 0) writes.emplace_back(page + (entry & 0xFFF), page + (entry & 0xFFF) + width);
      }
      at += block;
    }
  }
  std::ranges::sort(writes);
  return loader;
}

// Whether the loader writes the byte at `rva`: a narrow write holding it
// starts at most `widest_write` - 1 bytes before it.
bool written_by_loader(const LoaderWrites& writes, std::uint64_t rva) {
  if (writes.table.first <= rva && rva < writes.table.second) return true;
  const std::uint64_t from = rva >= widest_write - 1 ? rva - (widest_write - 1) : 0;
  for (auto it = std::ranges::lower_bound(writes.narrow,
                                          std::pair<std::uint64_t, std::uint64_t>{from, 0});
       it != writes.narrow.end() && it->first <= rva; ++it) {
    if (it->second > rva) return true;
  }
  return false;
}

std::string shown(std::span<const std::uint8_t> bytes, std::size_t at) {
  const std::size_t n = std::min(shown_bytes, bytes.size() - at);
  return hex_encode(std::string_view(reinterpret_cast<const char*>(bytes.data() + at), n));
}

// Sections the process neither writes nor drops hold the file's bytes.
bool compared(const Section& s) {
  if ((s.characteristics & (scn_write | scn_discardable)) != 0) return false;
  return (s.characteristics & (scn_code | scn_initialized_data)) != 0;
}

std::uint64_t compared_size(const Section& s) {
  return s.virtual_size == 0 ? s.raw_size : std::min(s.virtual_size, s.raw_size);
}

}  // namespace pe_sections
}  // namespace

std::vector<std::pair<std::uint64_t, std::uint64_t>> compared_section_ranges(
    std::span<const std::uint8_t> file_headers) {
  using namespace pe_sections;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  const std::optional<Layout> layout = parse_layout(file_headers);
  if (!layout) return ranges;
  for (const Section& s : layout->sections) {
    if (compared(s)) ranges.emplace_back(s.rva, std::uint64_t{s.rva} + compared_size(s));
  }
  return ranges;
}

std::vector<std::pair<std::uint64_t, std::uint64_t>> page_aligned_section_ranges(
    std::span<const std::uint8_t> file_headers, std::uint64_t page_bytes) {
  using namespace pe_sections;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges;
  const std::optional<Layout> layout = parse_layout(file_headers);
  if (!layout || page_bytes == 0) return ranges;
  for (const Section& s : layout->sections) {
    if (s.raw_size != 0 && s.raw_offset % page_bytes == 0)
      ranges.emplace_back(s.rva, std::uint64_t{s.rva} + s.raw_size);
  }
  return ranges;
}

Result<std::optional<HeaderDifference>> image_section_difference(
    std::span<const std::uint8_t> file_headers, const ImageBytes& running, const ImageBytes& file) {
  using namespace pe_sections;
  const std::optional<Layout> layout = parse_layout(file_headers);
  if (!layout) return std::optional<HeaderDifference>();
  bool too_large = false;
  KELBRIN_TRY(const LoaderWrites writes, loader_writes(*layout, file, too_large));
  if (too_large) {
    return std::optional<HeaderDifference>(HeaderDifference{
        "sections", "not compared",
        "a base relocation table over " + std::to_string(max_image_relocation_bytes) + " bytes"});
  }
  std::vector<std::uint8_t> ran(image_compare_chunk_bytes);
  std::vector<std::uint8_t> disk(image_compare_chunk_bytes);
  for (const Section& s : layout->sections) {
    if (!compared(s)) continue;
    const std::uint64_t size = compared_size(s);
    for (std::uint64_t done = 0; done < size;) {
      const std::size_t want =
          static_cast<std::size_t>(std::min<std::uint64_t>(image_compare_chunk_bytes, size - done));
      const std::uint64_t rva = std::uint64_t{s.rva} + done;
      KELBRIN_TRY(const std::size_t got_running,
                  running(rva, std::span<std::uint8_t>(ran.data(), want)));
      KELBRIN_TRY(const std::size_t got_file, file(std::uint64_t{s.raw_offset} + done,
                                                   std::span<std::uint8_t>(disk.data(), want)));
      // Bytes the process cannot read are not compared; a file cut short
      // differs where it ends.
      const std::size_t n = std::min(got_running, want);
      if (n != 0 && std::memcmp(ran.data(), disk.data(), std::min(n, got_file)) != 0) {
        for (std::size_t i = 0; i < std::min(n, got_file); ++i) {
          if (ran[i] == disk[i] || written_by_loader(writes, rva + i)) continue;
          return std::optional<HeaderDifference>(HeaderDifference{
              "section " + s.name,
              "at RVA " + address_text(rva + i) + ": " + shown(std::span(ran.data(), n), i),
              shown(std::span(disk.data(), got_file), i)});
        }
      }
      if (got_file < n) {
        return std::optional<HeaderDifference>(
            HeaderDifference{"section " + s.name,
                             "at RVA " + address_text(rva + got_file) + ": " +
                                 shown(std::span(ran.data(), n), got_file),
                             "the file ends"});
      }
      if (got_running < want) break;  // the rest of the section cannot be read
      done += want;
    }
  }
  return std::optional<HeaderDifference>();
}

}  // namespace kelbrin::runtime
