// A read-only view of a whole regular file, mapped instead of read.
//
// Linux: mmap(PROT_READ, MAP_PRIVATE | MAP_POPULATE), so the page cache is
// shared rather than copied and the page tables are filled in one call
// instead of one fault per page. Windows: CreateFileMappingW(PAGE_READONLY)
// and MapViewOfFile(FILE_MAP_READ).
//
// A mapping shows the file as it is, not as it was: bytes another process
// writes meanwhile may appear in it, and on Linux a file cut short
// meanwhile ends the program with SIGBUS when the lost pages are touched
// (Windows refuses to truncate a mapped file). Callers that need the bytes
// to stay what they hashed compare the file's identity after use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "platform/files.h"

namespace kelbrin::platform {

/// The IO_ERROR message for a length of 0 or one the address space cannot hold.
inline constexpr std::string_view unmappable_length_message = "file length cannot be mapped";

class MappedFile {
 public:
  /// The first `length` bytes of the open regular `file`, read-only; the
  /// caller takes `length` from the file's metadata and passes at least 1.
  /// The mapping stays valid after `file` is closed. IO_ERROR.
  static Result<MappedFile> map_read(const File& file, std::uint64_t length);

  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

 private:
  MappedFile(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  void release();

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace kelbrin::platform
