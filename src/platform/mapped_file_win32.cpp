#include <windows.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <string>

#include "platform/mapped_file.h"
#include "platform/mapped_file_internal.h"
#include "platform/os_error.h"

namespace kelbrin::platform {
namespace mapping_guard {
namespace {

// A page of a registered view that could not be paged in (the file's volume
// failed or went away): the view is replaced by zero-filled memory at the
// same address, the slot is marked, and the faulting instruction runs again
// on the zeros. One thread replaces; others that faulted on the same view
// wait for it.
LONG CALLBACK on_exception(EXCEPTION_POINTERS* pointers) {
  const EXCEPTION_RECORD* record = pointers->ExceptionRecord;
  if (record->ExceptionCode != EXCEPTION_IN_PAGE_ERROR || record->NumberParameters < 2) {
    return EXCEPTION_CONTINUE_SEARCH;
  }
  Slot* slot = find(static_cast<std::uintptr_t>(record->ExceptionInformation[1]));
  if (slot == nullptr) return EXCEPTION_CONTINUE_SEARCH;
  SlotState expected = SlotState::intact;
  if (slot->state.compare_exchange_strong(expected, SlotState::replacing)) {
    const std::uintptr_t begin = slot->begin.load();
    void* base = reinterpret_cast<void*>(begin);
    const SIZE_T size = static_cast<SIZE_T>(slot->end.load() - begin);
    bool replaced = false;
    if (::UnmapViewOfFile(base)) {
      replaced = ::VirtualAlloc(base, size, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY) == base;
    }
    // Marked replaced either way: the view is gone, and releasing frees
    // what was allocated (a failed free costs nothing).
    slot->state.store(SlotState::replaced);
    if (!replaced) return EXCEPTION_CONTINUE_SEARCH;
    note_fault();
    return EXCEPTION_CONTINUE_EXECUTION;
  }
  while (slot->state.load() == SlotState::replacing) ::SwitchToThread();
  return EXCEPTION_CONTINUE_EXECUTION;
}

}  // namespace

void install_fault_handler() {
  static std::once_flag installed;
  std::call_once(installed, [] { (void)::AddVectoredExceptionHandler(1, on_exception); });
}

}  // namespace mapping_guard

Result<MappedFile> MappedFile::map_read(const File& file, std::uint64_t length,
                                        std::string_view name) {
  if (length == 0 || length > std::numeric_limits<std::size_t>::max()) {
    return fail(error_from_io_message(std::string(unmappable_length_message)));
  }
  mapping_guard::install_fault_handler();
  HANDLE handle = reinterpret_cast<HANDLE>(file.native_handle());
  HANDLE section = ::CreateFileMappingW(handle, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (section == nullptr) return fail(last_io_error_at(file.path()));
  void* view = ::MapViewOfFile(section, FILE_MAP_READ, 0, 0, static_cast<SIZE_T>(length));
  const DWORD view_error = ::GetLastError();
  // The view keeps the section alive; its handle is not needed any more.
  ::CloseHandle(section);
  if (view == nullptr) return fail(io_error_at(view_error, file.path()));
  const auto size = static_cast<std::size_t>(length);
  const auto begin = reinterpret_cast<std::uintptr_t>(view);
  const int slot = mapping_guard::claim(begin, begin + size, std::string(name));
  if (slot < 0) {
    (void)::UnmapViewOfFile(view);
    return fail(error_code::mapping_limit, "too many files mapped at once");
  }
  return MappedFile(static_cast<const std::uint8_t*>(view), size, slot);
}

void MappedFile::release_prefix(std::size_t offset) const {
  const std::size_t bytes = std::min(offset, size_);
  if (data_ == nullptr || bytes == 0) return;
  // Unlocking pages that were never locked takes them out of the working
  // set (the call then reports ERROR_NOT_LOCKED); they page in again from
  // the file when read.
  (void)::VirtualUnlock(const_cast<std::uint8_t*>(data_), bytes);
}

void MappedFile::unmap() {
  void* base = const_cast<std::uint8_t*>(data_);
  if (mapping_guard::slot_at(slot_).state.load() == mapping_guard::SlotState::intact) {
    (void)::UnmapViewOfFile(base);
  } else {
    (void)::VirtualFree(base, 0, MEM_RELEASE);
  }
}

}  // namespace kelbrin::platform
