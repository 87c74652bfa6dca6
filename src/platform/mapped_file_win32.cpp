#include <windows.h>

#include <limits>
#include <string>

#include "platform/mapped_file.h"
#include "platform/os_error.h"

namespace kelbrin::platform {

Result<MappedFile> MappedFile::map_read(const File& file, std::uint64_t length) {
  if (length == 0 || length > std::numeric_limits<std::size_t>::max()) {
    return fail(error_from_io_message(std::string(unmappable_length_message)));
  }
  HANDLE handle = reinterpret_cast<HANDLE>(file.native_handle());
  HANDLE section = ::CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (section == nullptr) return fail(last_io_error());
  void* view = ::MapViewOfFile(section, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length));
  const DWORD view_error = ::GetLastError();
  // The view keeps the section alive; its handle is not needed any more.
  ::CloseHandle(section);
  if (view == nullptr) return fail(io_error(view_error));
  return MappedFile(static_cast<const std::uint8_t*>(view), static_cast<std::size_t>(length));
}

void MappedFile::release() {
  if (data_ != nullptr) (void)::UnmapViewOfFile(data_);
  data_ = nullptr;
  size_ = 0;
}

}  // namespace kelbrin::platform
