#include "platform/file_image.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "platform/heap.h"

#if KELBRIN_FILE_HOOKS && !defined(_WIN32)
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/environment.h"
#endif

namespace kelbrin::platform {
namespace {

#if KELBRIN_FILE_HOOKS && !defined(_WIN32)
// The rewrite the environment asks for, taken once per process.
struct Rewrite {
  std::uint64_t offset = 0;
  std::string replacement;
};

std::optional<Rewrite>& pending_rewrite() {
  static std::optional<Rewrite> pending = []() -> std::optional<Rewrite> {
    const std::optional<std::string> value = environment_variable(rewrite_input_variable);
    if (!value) return std::nullopt;
    const std::size_t colon = value->find(':');
    if (colon == std::string::npos) return std::nullopt;
    Rewrite rewrite;
    rewrite.offset = std::strtoull(value->substr(0, colon).c_str(), nullptr, 10);
    Result<std::string> bytes = read_whole_file(value->substr(colon + 1), std::uint64_t{1} << 32);
    if (!bytes) return std::nullopt;
    rewrite.replacement = std::move(*bytes);
    return rewrite;
  }();
  return pending;
}

// Writes the replacement over the file through a shared mapping, as another
// program may, and puts its last write time back.
void rewrite_in_place(const File& file, const std::string& bytes) {
  const int fd = ::open(file.path().c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  struct stat before {};
  if (::fstat(fd, &before) == 0 && static_cast<std::size_t>(before.st_size) == bytes.size()) {
    void* view = ::mmap(nullptr, bytes.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (view != MAP_FAILED) {
      std::memcpy(view, bytes.data(), bytes.size());
      (void)::msync(view, bytes.size(), MS_SYNC);
      (void)::munmap(view, bytes.size());
    }
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    (void)::futimens(fd, times);
  }
  ::close(fd);
}

// Runs the rewrite once the read of a file of its length has passed its
// offset (`length` + 1: once the read and its checks are done).
void rewrite_when_due(const File& file, std::uint64_t length, std::uint64_t read) {
  std::optional<Rewrite>& pending = pending_rewrite();
  if (!pending || pending->replacement.size() != length || read < pending->offset) return;
  const std::string bytes = std::move(pending->replacement);
  pending.reset();
  rewrite_in_place(file, bytes);
}
#else
void rewrite_when_due(const File&, std::uint64_t, std::uint64_t) {}
#endif

}  // namespace

Error input_changed_error(std::string_view path) {
  return error_with_details(
      new_error(error_code::input_changed, std::string(input_changed_message)),
      json::make_object({{"path", std::string(path)},
                         {"nextAction", std::string(input_changed_next_action)}}));
}

namespace {

// Whether block [at, at + length) meets one of the sorted, merged `ranges`.
bool meets(const std::vector<FileRange>& ranges, std::uint64_t at, std::uint64_t length) {
  auto after = std::ranges::upper_bound(ranges, at, {}, &FileRange::end);
  return after != ranges.end() && after->begin < at + length;
}

// Sorted and merged; empty ranges dropped.
std::vector<FileRange> merged(std::vector<FileRange> ranges) {
  std::erase_if(ranges, [](const FileRange& r) { return r.end <= r.begin; });
  std::ranges::sort(ranges, {}, &FileRange::begin);
  std::vector<FileRange> out;
  for (const FileRange& r : ranges) {
    if (!out.empty() && r.begin <= out.back().end) {
      out.back().end = std::max(out.back().end, r.end);
    } else {
      out.push_back(r);
    }
  }
  return out;
}

// The blocks that meet the ranges `ahead` names, read into their place in
// `data` (the first block aside, read already), then each range shown.
Result<void> read_ranges_ahead(File& file, std::span<const std::uint8_t> head, std::size_t size,
                               const ReadAhead& ahead, std::uint8_t* data, std::vector<std::size_t>& blocks) {
  std::vector<FileRange> ranges = merged(ahead.ranges(head));
  for (FileRange& r : ranges) r.end = std::min<std::uint64_t>(r.end, size);
  std::erase_if(ranges, [](const FileRange& r) { return r.end <= r.begin; });
  for (const FileRange& r : ranges) {
    for (std::size_t b = static_cast<std::size_t>(r.begin / file_image_block_bytes);
         b * file_image_block_bytes < r.end; ++b) {
      if (b == 0 || (!blocks.empty() && blocks.back() >= b)) continue;
      const std::size_t at = b * file_image_block_bytes;
      const std::size_t want = std::min(file_image_block_bytes, size - at);
      KELBRIN_TRY(const std::size_t n,
                  file.read_at(at, std::span<std::byte>(reinterpret_cast<std::byte*>(data) + at, want)));
      // A file shorter than it was when the read began.
      if (n != want) return fail(input_changed_error(file.path()));
      blocks.push_back(b);
    }
  }
  if (ahead.seen) {
    for (const FileRange& r : ranges) ahead.seen(r.begin, {data + r.begin, static_cast<std::size_t>(r.end - r.begin)});
  }
  return {};
}

// `read_file_image` into `image`, which the caller frees.
// The blocks not held take turns in the blocks of `passing`, which
// the caller frees after the observer's last block.
Result<void> read_into(File& file, std::uint64_t max_bytes, const ReadBlocks& blocks,
                       const ChooseHeld* choose, const ReadAhead* ahead, FileImage& image,
                       std::unique_ptr<std::byte[]>& passing) {
  KELBRIN_TRY(image.identity, file.identity());
  image.length = image.identity.size;
  if (image.identity.size > max_bytes) {
    image.over_limit = true;
    return {};
  }
  const auto size = static_cast<std::size_t>(image.identity.size);
  image.data = std::make_unique_for_overwrite<std::uint8_t[]>(std::max<std::size_t>(size, 1));
  // Filled by the reads below: a fault per 2 MiB, not one per 4 KiB. A
  // read that holds only some ranges writes only their pages.
  if (choose == nullptr) advise_huge_pages(image.data.get(), size);
  auto* const bytes = reinterpret_cast<std::byte*>(image.data.get());
  std::size_t passed = 0;
  std::optional<std::vector<FileRange>> wanted;
  std::vector<FileRange> held;
  // Blocks read ahead, by index (offset / file_image_block_bytes), ascending.
  std::vector<std::size_t> read_ahead;
  const auto read_ahead_at = [&](std::uint64_t at) {
    return at % file_image_block_bytes == 0 &&
           std::ranges::binary_search(read_ahead, static_cast<std::size_t>(at / file_image_block_bytes));
  };
  rewrite_when_due(file, size, 0);
  while (image.size < size) {
    const std::size_t want = std::min(file_image_block_bytes, size - image.size);
    const bool first = image.size == 0;
    const bool early = read_ahead_at(image.size);
    const bool keep = first || early || !wanted || meets(*wanted, image.size, want);
    std::byte* into = bytes + image.size;
    if (!keep) {
      if (!passing) {
        passing = std::make_unique_for_overwrite<std::byte[]>(file_image_passing_blocks *
                                                              file_image_block_bytes);
      }
      into = passing.get() + (passed++ % file_image_passing_blocks) * file_image_block_bytes;
    }
    std::size_t n = want;
    if (!early) {
      KELBRIN_TRY(n, file.read_at(image.size, std::span<std::byte>(into, want)));
    }
    if (n == 0) break;
    blocks(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(into), n), keep);
    if (keep) {
      if (!held.empty() && held.back().end == image.size) {
        held.back().end += n;
      } else {
        held.push_back({image.size, image.size + n});
      }
    }
    if (first && choose != nullptr) {
      if (auto ranges = (*choose)(std::span<const std::uint8_t>(image.data.get(), n))) {
        wanted = merged(std::move(*ranges));
      }
      if (wanted && ahead != nullptr && ahead->ranges) {
        KELBRIN_CHECK(read_ranges_ahead(file, std::span<const std::uint8_t>(image.data.get(), n), size, *ahead,
                                        image.data.get(), read_ahead));
      }
    }
    image.size += n;
    rewrite_when_due(file, size, image.size);
  }
  if (wanted) image.held = std::move(held);
  // A byte past the length it had: the file grew while it was read.
  std::byte past{};
  KELBRIN_TRY(const std::size_t extra, file.read_at(size, std::span<std::byte>(&past, 1)));
  KELBRIN_TRY(const FileIdentity after, file.identity());
  if (extra != 0 && (after.size > max_bytes || size == max_bytes)) {
    image.over_limit = true;
    image.length = std::max<std::uint64_t>(after.size, std::uint64_t{size} + 1);
    return {};
  }
  if (extra != 0 || image.size != size || after != image.identity) {
    return fail(input_changed_error(file.path()));
  }
  rewrite_when_due(file, size, std::uint64_t{size} + 1);
  return {};
}

// The read, then the empty block and the bound.
Result<FileImage> read_image(File& file, std::uint64_t max_bytes, const ReadBlocks& blocks,
                             const ChooseHeld* choose, const ReadAhead* ahead = nullptr) {
  FileImage image;
  std::unique_ptr<std::byte[]> passing;
  Result<void> read = read_into(file, max_bytes, blocks, choose, ahead, image, passing);
  // The blocks end here, before a failed read frees them.
  if (!read || image.over_limit || passing) blocks({}, true);
  passing.reset();
  if (!read) return fail(std::move(read).error());
  if (image.over_limit) {
    image.data.reset();
    image.size = 0;
    image.held.reset();
  }
  return image;
}

}  // namespace

Result<FileImage> read_file_image(File& file, std::uint64_t max_bytes, const ReadBlocks& blocks) {
  return read_image(file, max_bytes, blocks, nullptr);
}

Result<FileImage> read_file_image(File& file, std::uint64_t max_bytes, const ReadBlocks& blocks,
                                  const ChooseHeld& choose) {
  return read_image(file, max_bytes, blocks, &choose);
}

Result<FileImage> read_file_image(File& file, std::uint64_t max_bytes, const ReadBlocks& blocks,
                                  const ChooseHeld& choose, const ReadAhead& ahead) {
  return read_image(file, max_bytes, blocks, &choose, &ahead);
}

Result<FileImage> read_file_image(File& file, std::uint64_t max_bytes) {
  return read_file_image(file, max_bytes, [](std::span<const std::uint8_t>, bool) {});
}

}  // namespace kelbrin::platform
