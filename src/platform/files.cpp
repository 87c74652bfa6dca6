// The file operations built from the per-system ones.
#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <limits>

#include "platform/files.h"
#include "platform/file_image.h"
#include "platform/os_error.h"
#include "platform/path.h"

namespace kelbrin::platform {

File::File(File&& other) noexcept : handle_(other.handle_), path_(std::move(other.path_)) {
  other.handle_ = invalid_handle;
}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    (void)close();
    handle_ = other.handle_;
    path_ = std::move(other.path_);
    other.handle_ = invalid_handle;
  }
  return *this;
}

File::~File() { (void)close(); }

namespace {

// Bytes read at once to tell the end of a file from more bytes, and the
// first block of a pipe or device: large enough that a pipe's per-call cost
// vanishes, small enough for the stack.
constexpr std::size_t probe_block_bytes = 64 * 1024;

// Sets the length to `n`; bytes beyond the old length are left for the
// caller to overwrite (a string is not zero-filled, a vector is).
void resize_for_overwrite(std::string& buffer, std::size_t n) {
  // The length given to the callback may be the grown capacity (libstdc++
  // 12), so the requested one is returned.
  buffer.resize_and_overwrite(n, [n](char*, std::size_t) { return n; });
}
void resize_for_overwrite(std::vector<std::uint8_t>& buffer, std::size_t n) { buffer.resize(n); }

template <class Buffer>
Result<Buffer> read_bounded(File& file, std::uint64_t max_bytes) {
  KELBRIN_TRY(const std::optional<std::uint64_t> length, file.regular_file_size());
  const std::size_t cap = static_cast<std::size_t>(
      std::min<std::uint64_t>(max_bytes, std::numeric_limits<std::size_t>::max() / 2));
  Buffer out;
  if (length) resize_for_overwrite(out, static_cast<std::size_t>(std::min<std::uint64_t>(*length, cap)));
  std::size_t used = 0;
  while (used < cap) {
    if (used == out.size()) {
      // Full: one more read tells the end from bytes the length did not
      // promise (a grown file, a pipe); only then does the buffer grow.
      std::array<std::byte, probe_block_bytes> probe;
      const std::size_t want = std::min(probe.size(), cap - used);
      KELBRIN_TRY(const std::size_t got, file.read(std::span(probe.data(), want)));
      if (got == 0) break;
      resize_for_overwrite(out, std::min(cap, std::max(used + got, 2 * used)));
      std::memcpy(out.data() + used, probe.data(), got);
      used += got;
      continue;
    }
    KELBRIN_TRY(const std::size_t got,
                file.read(std::as_writable_bytes(std::span(out.data() + used, out.size() - used))));
    if (got == 0) break;
    used += got;
  }
  out.resize(used);
  return out;
}

}  // namespace

Result<std::string> read_file_prefix(File& file, std::uint64_t max_bytes) {
  return read_bounded<std::string>(file, max_bytes);
}

Result<std::vector<std::uint8_t>> read_file_prefix_bytes(File& file, std::uint64_t max_bytes) {
  return read_bounded<std::vector<std::uint8_t>>(file, max_bytes);
}

namespace {

// IO_ERROR "file is larger than <max_bytes> bytes" naming `path`.
Error larger_than(std::string_view path, std::uint64_t max_bytes) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, max_bytes);
  return error_at_path(error_from_io_message("file is larger than " + std::string(digits, end) + " bytes"), path);
}

// The whole of an open file, refused when longer than `max_bytes`.
Result<std::string> read_to_bound(File& file, std::uint64_t max_bytes) {
  KELBRIN_TRY(std::string bytes, read_file_prefix(file, max_bytes + 1));
  if (bytes.size() > max_bytes) return fail(larger_than(file.path(), max_bytes));
  return bytes;
}

}  // namespace

Result<std::string> read_whole_file(std::string_view path, std::uint64_t max_bytes) {
  KELBRIN_TRY(File file, File::open_read(path));
  return read_to_bound(file, max_bytes);
}

Result<std::optional<std::string>> read_whole_regular_file(std::string_view path, std::uint64_t max_bytes) {
  KELBRIN_TRY(std::optional<File> file, File::open_read_regular(path));
  if (!file) return std::optional<std::string>();
  // The one read of a file (file_image.h): a change meanwhile is INPUT_CHANGED.
  KELBRIN_TRY(const FileImage image, read_file_image(*file, max_bytes));
  if (image.over_limit) return fail(larger_than(file->path(), max_bytes));
  const std::span<const std::uint8_t> bytes = image.bytes();
  return std::optional<std::string>(std::in_place, reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

Error missing_root_error(std::string_view path) {
  std::string root = split_path(path).root;
  while (root.size() > 3 && is_path_separator(root.back())) root.pop_back();
  return error_at_path(
      error_from_io_message(root + " does not exist here (no such drive, or a share that cannot be reached)"), root);
}

Result<void> create_directories(std::string_view path) {
  const std::optional<std::string> parent = parent_path(path);
  if (!parent && is_absolute_path(path)) {
    // A root no folder can be made in: a drive letter no volume has, or a
    // share that cannot be reached (the system may say either in its own
    // words, or that the device is of the wrong type).
    Result<std::optional<FileAttributes>> root = file_attributes(path, LinkMode::follow);
    if (root && *root && (*root)->kind == FileKind::directory) return {};
    return fail(missing_root_error(path));
  }
  KELBRIN_TRY(auto attributes, file_attributes(path, LinkMode::follow));
  if (attributes && attributes->kind == FileKind::directory) return {};
  if (parent) KELBRIN_CHECK(create_directories(*parent));
  KELBRIN_CHECK(create_directory(path));
  return {};
}

Result<void> place_new(std::string_view temporary, std::string_view new_path) {
  Result<void> linked = link_new(temporary, new_path);
  if (linked) return linked;
  const std::optional<int> number = os_error_number_of(linked.error());
  if (!number || !is_link_unsupported(static_cast<std::uint32_t>(*number))) return linked;
  // No link on this volume: the rename refuses an existing name as the link does.
  Result<void> renamed = rename_new(temporary, new_path);
  if (renamed) return renamed;
  const std::optional<int> reason = os_error_number_of(renamed.error());
  if (!reason || !is_no_replace_rename_unsupported(static_cast<std::uint32_t>(*reason))) return renamed;
  // Nor a rename that refuses an existing name (exFAT, FAT): the name is
  // looked at, then the temporary renamed over it. A crash leaves the
  // temporary or the whole file, never part of one; the step between the
  // look and the rename is not one, which every store file covers with the
  // store's lock (its writers are one at a time).
  KELBRIN_TRY(auto existing, file_attributes(new_path, LinkMode::no_follow));
  if (existing) return fail(file_exists_error_at(new_path));
  return replace_file(temporary, new_path);
}

}  // namespace kelbrin::platform
