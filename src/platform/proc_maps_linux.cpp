#include <algorithm>
#include <charconv>
#include <cstring>
#include <utility>

#include "platform/proc_maps_linux_internal.h"

namespace kelbrin::platform::linux_maps {
namespace {

// Bytes of a PE header read to find SizeOfImage: the DOS header's e_lfanew
// sits at 0x3C; after "PE\0\0" (4) and the file header (20) the optional
// header holds SizeOfImage at offset 56.
constexpr std::size_t dos_header_bytes = 0x40;
constexpr std::size_t pe_size_of_image_offset = 4 + 20 + 56;
// e_lfanew beyond this is not a header we trust (bytes).
constexpr std::uint32_t max_pe_header_offset = 0x10000;
// An image larger than this is not believed (bytes; 4 GiB is the PE limit).
constexpr std::uint64_t max_image_size = 0x100000000ULL;

bool parse_hex(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

bool parse_dec(std::string_view text, std::uint64_t& out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 10);
  return ec == std::errc() && end == text.data() + text.size();
}

// Splits off the next blank-separated word.
std::string_view next_word(std::string_view& line) {
  std::size_t start = line.find_first_not_of(' ');
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  std::size_t end = line.find(' ');
  std::string_view word = line.substr(0, end);
  line.remove_prefix(end == std::string_view::npos ? line.size() : end);
  return word;
}

std::optional<MapEntry> parse_line(std::string_view line) {
  MapEntry e;
  std::string_view range = next_word(line);
  std::string_view perms = next_word(line);
  std::string_view offset = next_word(line);
  std::string_view device = next_word(line);
  std::string_view inode = next_word(line);
  std::size_t dash = range.find('-');
  std::size_t colon = device.find(':');
  if (dash == std::string_view::npos || perms.size() != 4 || colon == std::string_view::npos)
    return std::nullopt;
  std::uint64_t major = 0, minor = 0;
  if (!parse_hex(range.substr(0, dash), e.start) || !parse_hex(range.substr(dash + 1), e.end) ||
      !parse_hex(offset, e.offset) || !parse_hex(device.substr(0, colon), major) ||
      !parse_hex(device.substr(colon + 1), minor) || !parse_dec(inode, e.inode) ||
      e.end < e.start)
    return std::nullopt;
  e.device = major << 32 | minor;
  e.read = perms[0] == 'r';
  e.write = perms[1] == 'w';
  e.execute = perms[2] == 'x';
  e.shared = perms[3] == 's';
  std::size_t path_start = line.find_first_not_of(' ');
  if (path_start != std::string_view::npos) e.path = std::string(line.substr(path_start));
  constexpr std::string_view deleted = " (deleted)";
  if (e.inode != 0 && e.path.starts_with('/') && e.path.ends_with(deleted)) {
    e.path.resize(e.path.size() - deleted.size());
    e.deleted = true;
  }
  return e;
}

std::uint32_t le32(const std::byte* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;  // x86-64 only
}

bool same_file(const MapEntry& a, const MapEntry& b) {
  return a.inode == b.inode && a.device == b.device && a.inode != 0;
}

}  // namespace

Result<std::vector<MapEntry>> parse_maps(std::string_view text) {
  std::vector<MapEntry> entries;
  while (!text.empty()) {
    std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (line.empty()) continue;
    auto entry = parse_line(line);
    if (!entry) return fail(error_from_io_message("malformed memory map line: " + std::string(line)));
    entries.push_back(std::move(*entry));
  }
  return entries;
}

bool is_file_mapping(const MapEntry& entry) {
  return entry.inode != 0 && !entry.path.empty() && entry.path.front() == '/';
}

std::uint32_t protection_of(const MapEntry& e) {
  using namespace page_protection;
  // Windows has no write-only page; a private writable file mapping is
  // copy-on-write, as image sections are before their first write.
  bool copy_on_write = e.write && !e.shared && is_file_mapping(e);
  if (e.execute) {
    if (e.write) return copy_on_write ? execute_writecopy : execute_readwrite;
    return e.read ? execute_read : execute;
  }
  if (e.write) return copy_on_write ? writecopy : readwrite;
  return e.read ? readonly : noaccess;
}

std::optional<ImageSpan> image_starting_at(const std::vector<MapEntry>& entries, std::size_t index,
                                           const MemoryReader& read) {
  const MapEntry& first = entries[index];
  if (!is_file_mapping(first) || first.offset != 0 || !first.read) return std::nullopt;
  std::byte header[dos_header_bytes];
  if (read(first.start, header) != sizeof header) return std::nullopt;
  ImageSpan span{first.start, 0, first.path, false, false, {}};
  span.deleted = first.deleted;
  if (header[0] == std::byte{'M'} && header[1] == std::byte{'Z'}) {
    span.portable = true;
    std::uint32_t pe_offset = le32(header + 0x3C);
    std::byte pe[pe_size_of_image_offset + 4];
    if (pe_offset <= max_pe_header_offset && read(first.start + pe_offset, pe) == sizeof pe &&
        std::memcmp(pe, "PE\0\0", 4) == 0) {
      std::uint32_t size = le32(pe + pe_size_of_image_offset);
      if (size != 0 && size <= max_image_size) {
        span.size = size;
        return span;
      }
    }
  } else if (std::memcmp(header, "\x7f" "ELF", 4) != 0) {
    return std::nullopt;
  }
  // A native image (or a PE whose headers do not size it) spans the
  // mappings of its file up to the next mapping of the file from offset 0.
  std::uint64_t end = first.end;
  for (std::size_t i = index + 1; i < entries.size(); ++i) {
    if (!same_file(entries[i], first)) continue;
    if (entries[i].offset == 0) break;
    end = entries[i].end;
  }
  span.size = end - first.start;
  return span;
}

namespace {

// The mappings of the image's file from past its start that lie in the image.
std::vector<std::pair<std::uint64_t, std::uint64_t>> views_of_file(const std::vector<MapEntry>& entries,
                                                                  std::size_t index, const ImageSpan& image) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> views;
  for (std::size_t i = index + 1; i < entries.size(); ++i) {
    const MapEntry& entry = entries[i];
    if (entry.start >= image.base + image.size) break;
    if (same_file(entry, entries[index]) && entry.offset != 0) {
      views.emplace_back(entry.start, std::min(entry.end, image.base + image.size));
    }
  }
  return views;
}

}  // namespace

std::vector<ImageSpan> find_images(const std::vector<MapEntry>& entries, const MemoryReader& read) {
  std::vector<ImageSpan> images;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!images.empty() && entries[i].start < images.back().base + images.back().size) continue;
    if (auto image = image_starting_at(entries, i, read)) {
      image->file_views = views_of_file(entries, i, *image);
      images.push_back(std::move(*image));
    }
  }
  return images;
}

MapView::MapView(std::vector<MapEntry> entries, MemoryReader read)
    : entries_(std::move(entries)), read_(std::move(read)), images_(entries_.size()) {}

const std::optional<ImageSpan>& MapView::image_at(std::size_t index) const {
  std::optional<std::optional<ImageSpan>>& slot = images_[index];
  if (!slot) slot.emplace(image_starting_at(entries_, index, read_));
  return *slot;
}

RegionInfo MapView::region_at(std::uint64_t address) const {
  const std::uint64_t page = address & ~(page_size - 1);
  auto it = std::upper_bound(entries_.begin(), entries_.end(), page,
                             [](std::uint64_t a, const MapEntry& e) { return a < e.end; });
  RegionInfo region;
  region.base = page;
  if (it == entries_.end() || it->start > page) {
    // A gap: free up to the next mapping or the top of user space.
    std::uint64_t next = it == entries_.end() ? user_address_limit
                                              : std::min(it->start, user_address_limit);
    region.size = next - page;
    region.state = mem_state::free;
    region.protect = page_protection::noaccess;
    return region;
  }
  const MapEntry& entry = *it;
  region.size = entry.end - page;
  region.allocation_base = entry.start;
  region.state = mem_state::commit;
  region.protect = protection_of(entry);
  region.type = is_file_mapping(entry) ? mem_type::mapped : mem_type::private_memory;
  if (!entry.read && !entry.write && !entry.execute && !is_file_mapping(entry)) {
    region.state = mem_state::reserve;
    region.protect = 0;
  }
  // The nearest image start at or below the entry decides whether the entry
  // lies in an image (images do not overlap).
  for (std::size_t i = static_cast<std::size_t>(it - entries_.begin()) + 1; i-- > 0;) {
    const MapEntry& candidate = entries_[i];
    if (!is_file_mapping(candidate) || candidate.offset != 0) continue;
    const std::optional<ImageSpan>& image = image_at(i);
    if (!image) continue;
    if (page < image->base + image->size) {
      region.type = mem_type::image;
      region.allocation_base = image->base;
      // Windows never lets a region run past its allocation.
      region.size = std::min(region.size, image->base + image->size - page);
    }
    break;
  }
  return region;
}

}  // namespace kelbrin::platform::linux_maps
