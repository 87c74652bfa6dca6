/*
 * Counts the rows and declared record bytes of the schema table by walking its b-tree depth first
 * from page 1 over raw image bytes. The page size is checked first, because every later offset is
 * computed from it. The walk keeps an explicit stack of frames rather than recursing: entering a
 * page checks and pushes it, a leaf is counted whole and popped, and an interior page stays until
 * its last child is done. Any malformed page or passed bound ends the walk at once, with the
 * counts reached so far.
 */
#include "store/sqlite_schema_census.h"

#include <vector>

namespace kelbrin::store {
namespace {

constexpr std::uint8_t interior_table_page = 5;
constexpr std::uint8_t leaf_table_page = 13;
constexpr std::uint32_t file_header_bytes = 100;
// The library refuses a page whose usable part is smaller.
constexpr std::uint32_t min_usable_bytes = 480;

// The image as the library's pager sees it: pages of one size, zero past the end.
class PagedImage {
 public:
  PagedImage(std::string_view image, std::uint32_t page_size, std::uint32_t usable)
      : image_(image), page_size_(page_size), usable_(usable) {}

  // Rounds up, so a partial last page counts: 5000 bytes at page size 4096 make 2 pages.
  std::uint64_t page_count() const { return (image_.size() + page_size_ - 1) / page_size_; }
  std::uint32_t usable() const { return usable_; }

  std::uint8_t byte(std::uint32_t page, std::uint32_t offset) const {
    // Pages are numbered from 1, so callers must not pass page 0. The product is widened to 64
    // bits first, since a 32-bit one could wrap on a large image.
    const std::uint64_t at = std::uint64_t{page - 1} * page_size_ + offset;
    return at < image_.size() ? static_cast<std::uint8_t>(image_[at]) : 0;
  }
  std::uint32_t u16(std::uint32_t page, std::uint32_t offset) const {
    return std::uint32_t{byte(page, offset)} << 8 | byte(page, offset + 1);
  }
  std::uint32_t u32(std::uint32_t page, std::uint32_t offset) const {
    return u16(page, offset) << 16 | u16(page, offset + 2);
  }
  /// The varint at `offset`, or false when it runs past the usable bytes.
  bool varint(std::uint32_t page, std::uint32_t offset, std::uint64_t& out) const {
    // Seven bits per byte, high bit meaning more follows: 0x81 0x00 gives 1, then 1 << 7 | 0 =
    // 128. A ninth byte gives all its eight bits, which fills 64 (8 * 7 + 8).
    out = 0;
    for (std::uint32_t i = 0; i < 9; ++i) {
      if (offset + i >= usable_) return false;
      const std::uint8_t b = byte(page, offset + i);
      if (i == 8) {
        out = out << 8 | b;
        return true;
      }
      out = out << 7 | (b & 0x7f);
      if ((b & 0x80) == 0) return true;
    }
    return true;
  }

 private:
  std::string_view image_;
  std::uint32_t page_size_;
  std::uint32_t usable_;
};

// One page of the walk and the next of its children to visit: cells
// 0..cells-1, then the right-most child at `cells`.
struct Frame {
  std::uint32_t page = 0;
  std::uint32_t header = 0;  // offset of its b-tree header
  std::uint32_t cells = 0;
  std::uint32_t next = 0;
};

}  // namespace

SchemaCensus count_schema(std::string_view image, const SchemaCensusBounds& bounds) {
  SchemaCensus census;
  auto header_byte = [&](std::size_t at) {
    return at < image.size() ? static_cast<std::uint8_t>(image[at]) : std::uint8_t{0};
  };
  // Putting the second byte at bit 16 makes the stored value 1 come out as 65536 without a special
  // case, while 0x10 0x00 still gives 4096. An image too short for these bytes yields 0 and is
  // refused below.
  const std::uint32_t page_size =
      std::uint32_t{header_byte(16)} << 8 | std::uint32_t{header_byte(17)} << 16;
  const bool power_of_two = page_size != 0 && (page_size & (page_size - 1)) == 0;
  if (!power_of_two || page_size < 512 || page_size > 65536 ||
      page_size - header_byte(20) < min_usable_bytes) {
    census.verdict = SchemaVerdict::header_unreadable;
    return census;
  }
  const PagedImage pages(image, page_size, page_size - header_byte(20));
  // One extra slot lets page numbers index directly from 1.
  std::vector<bool> visited(pages.page_count() + 1, false);
  std::vector<Frame> stack;

  // Enters `page` below the frames on the stack; false when it is malformed.
  auto enter = [&](std::uint64_t page) {
    // The range test must come before `visited[page]`, which it keeps in bounds. Marking pages
    // visited means a cycle or shared child is refused, so the walk always ends.
    if (page == 0 || page > pages.page_count() || visited[page] ||
        stack.size() >= static_cast<std::size_t>(max_schema_tree_depth)) {
      return false;
    }
    visited[page] = true;
    const auto number = static_cast<std::uint32_t>(page);
    const std::uint32_t header = number == 1 ? file_header_bytes : 0;
    const std::uint8_t type = pages.byte(number, header);
    const std::uint32_t cells = pages.u16(number, header + 3);
    const std::uint32_t header_size = type == interior_table_page ? 12 : 8;
    // The cell offset array must fit in the usable bytes: on page 1 as a leaf with 4096 usable,
    // 100 + 8 + 2 * cells allows at most 1994 cells.
    if ((type != interior_table_page && type != leaf_table_page) ||
        header + header_size + 2 * cells > pages.usable()) {
      return false;
    }
    stack.push_back(Frame{number, header, cells, 0});
    return true;
  };
  // The offset of cell `index` of `frame`, or 0 when it lies outside the page.
  auto cell_offset = [&](const Frame& frame, std::uint32_t index, std::uint32_t least_bytes) {
    const std::uint8_t type = pages.byte(frame.page, frame.header);
    const std::uint32_t header_size = type == interior_table_page ? 12 : 8;
    // Cell content may not overlap the header or the offset array. As `first` is at least 8, 0 can
    // never be a valid offset and is free to mean failure.
    const std::uint32_t first = frame.header + header_size + 2 * frame.cells;
    const std::uint32_t at = pages.u16(frame.page, frame.header + header_size + 2 * index);
    return at >= first && at + least_bytes <= pages.usable() ? at : 0;
  };

  auto stop = [&](SchemaVerdict verdict) {
    census.verdict = verdict;
    return census;
  };
  if (!enter(1)) return stop(SchemaVerdict::malformed);
  while (!stack.empty()) {
    Frame& frame = stack.back();
    if (pages.byte(frame.page, frame.header) == leaf_table_page) {
      for (std::uint32_t i = 0; i < frame.cells; ++i) {
        const std::uint32_t at = cell_offset(frame, i, 1);
        std::uint64_t record = 0;
        if (at == 0 || !pages.varint(frame.page, at, record)) return stop(SchemaVerdict::malformed);
        if (++census.objects > bounds.max_objects) return stop(SchemaVerdict::too_many_objects);
        // Subtracting from the bound avoids the overflow that adding a huge declared size could
        // cause. `record_bytes` never exceeds the bound, so the difference cannot wrap: with a
        // bound of 100 and 90 counted, a record of 11 stops the walk and is not added.
        if (record > bounds.max_record_bytes - census.record_bytes) {
          return stop(SchemaVerdict::too_many_bytes);
        }
        census.record_bytes += record;
      }
      stack.pop_back();
      continue;
    }
    // A page with 2 cells has 3 children: `next` 0 and 1 are cells, 2 is the right-most child, and
    // 3 means done.
    if (frame.next > frame.cells) {
      stack.pop_back();
      continue;
    }
    std::uint64_t child = 0;
    if (frame.next < frame.cells) {
      const std::uint32_t at = cell_offset(frame, frame.next, 4);
      if (at == 0) return stop(SchemaVerdict::malformed);
      child = pages.u32(frame.page, at);
    } else {
      child = pages.u32(frame.page, frame.header + 8);
    }
    // Advance before entering the child: `enter` pushes onto the vector, which may reallocate and
    // leave `frame` dangling.
    ++frame.next;
    if (!enter(child)) return stop(SchemaVerdict::malformed);
  }
  return census;
}

}  // namespace kelbrin::store
