// A read-only view of a whole regular file, mapped instead of read.
//
// Linux: mmap(PROT_READ, MAP_PRIVATE | MAP_POPULATE), so the page cache is
// shared rather than copied and the page tables are filled in one call
// instead of one fault per page. Windows: CreateFileMappingW(PAGE_READONLY)
// and MapViewOfFile(FILE_MAP_READ).
//
// A mapping shows the file as it is, not as it was: bytes another process
// writes meanwhile may appear in it. Callers that need the bytes to stay
// what they hashed compare the file's identity after use.
//
// Pages that cannot be read any more (a file cut short meanwhile: SIGBUS on
// Linux; a failed page-in, EXCEPTION_IN_PAGE_ERROR, on Windows) never stop
// the program. Every mapping is registered with a fault handler; a fault on
// a registered mapping replaces the rest of it with zero-filled pages, marks
// it damaged and lets the faulting read go on. Nothing unwinds or jumps, so
// any code may read a mapping; what it computed from a damaged one is
// worthless, and `check_intact` (or `check_mapped_reads` for all of them)
// turns the damage into IO_ERROR before a result is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/error.h"
#include "platform/files.h"

namespace kelbrin::platform {

/// The IO_ERROR message for a length of 0 or one the address space cannot hold.
inline constexpr std::string_view unmappable_length_message = "file length cannot be mapped";
/// The IO_ERROR message of a mapped file whose pages could not be read (details: {"path"}).
inline constexpr std::string_view mapped_file_changed_message =
    "file changed while it was read";

namespace error_code {
/// Every guard slot is taken (mapped_file_internal.h); the file can be read instead.
inline constexpr std::string_view mapping_limit = "MAPPING_LIMIT";
}  // namespace error_code

class MappedFile {
 public:
  /// The first `length` bytes of the open regular `file`, read-only; the
  /// caller takes `length` from the file's metadata and passes at least 1.
  /// The mapping stays valid after `file` is closed. `name` is the path
  /// errors name. IO_ERROR; MAPPING_LIMIT.
  static Result<MappedFile> map_read(const File& file, std::uint64_t length,
                                     std::string_view name);

  MappedFile() = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  std::span<const std::uint8_t> bytes() const { return {data_, size_}; }

  /// Lets the whole pages of the first `offset` bytes leave the process's
  /// memory: a reader done with them says so, and one that reads them
  /// again gets them from the file again. Advice only: the bytes seen do
  /// not change, and a refusal changes nothing but memory use.
  void release_prefix(std::size_t offset) const;

  /// IO_ERROR mapped_file_changed_message, details {"path": name}, once a
  /// page of the mapping could not be read: the bytes read since are zeros.
  Result<void> check_intact() const;

 private:
  MappedFile(const std::uint8_t* data, std::size_t size, int slot)
      : data_(data), size_(size), slot_(slot) {}
  void release();
  void unmap();

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  int slot_ = -1;  // guard slot (it holds the name errors give), -1 without a mapping
};

/// `check_intact` of every live mapping and of those released since the
/// last `forget_released_mapping_damage`: the first one that lost pages fails.
Result<void> check_mapped_reads();
/// Starts a new command's account of released mappings.
void forget_released_mapping_damage();

}  // namespace kelbrin::platform
