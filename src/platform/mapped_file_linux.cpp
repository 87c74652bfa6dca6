#include <sys/mman.h>

#include <limits>
#include <string>

#include "platform/mapped_file.h"
#include "platform/os_error.h"

namespace kelbrin::platform {

Result<MappedFile> MappedFile::map_read(const File& file, std::uint64_t length) {
  if (length == 0 || length > std::numeric_limits<std::size_t>::max()) {
    return fail(error_from_io_message(std::string(unmappable_length_message)));
  }
  const auto size = static_cast<std::size_t>(length);
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE,
                         static_cast<int>(file.native_handle()), 0);
  if (address == MAP_FAILED) return fail(last_io_error());
  // Read front to back once at least (hashing); a failed hint costs nothing.
  (void)::madvise(address, size, MADV_SEQUENTIAL);
  return MappedFile(static_cast<const std::uint8_t*>(address), size);
}

void MappedFile::release() {
  if (data_ != nullptr) (void)::munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace kelbrin::platform
