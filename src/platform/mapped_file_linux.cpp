#include <sys/mman.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <mutex>
#include <string>

#include "platform/mapped_file.h"
#include "platform/mapped_file_internal.h"
#include "platform/os_error.h"

namespace kelbrin::platform {
namespace mapping_guard {
namespace {

struct sigaction previous_bus_action;
std::uintptr_t page_size = 4096;

// A page of a registered mapping that lost its file bytes (the file was cut
// short): the rest of the mapping becomes private zero pages, the slot is
// marked, and the faulting instruction runs again on the zeros. mmap is a
// plain system call, safe here; concurrent faults map the same zeros again.
void on_bus_fault(int signal_number, siginfo_t* info, void* context) {
  const int saved_errno = errno;
  const auto address = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (info->si_code > 0) {
    if (Slot* slot = find(address)) {
      const std::uintptr_t first = address & ~(page_size - 1);
      const std::uintptr_t end = (slot->end.load() + page_size - 1) & ~(page_size - 1);
      void* zeros = end > first ? ::mmap(reinterpret_cast<void*>(first), end - first, PROT_READ,
                                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0)
                                : MAP_FAILED;
      if (zeros != MAP_FAILED) {
        slot->state.store(SlotState::replaced);
        note_fault();
        errno = saved_errno;
        return;
      }
    }
  }
  // Not ours: whoever handled it before does, else the default action.
  if ((previous_bus_action.sa_flags & SA_SIGINFO) != 0 &&
      previous_bus_action.sa_sigaction != nullptr) {
    previous_bus_action.sa_sigaction(signal_number, info, context);
  } else if (previous_bus_action.sa_handler != SIG_DFL &&
             previous_bus_action.sa_handler != SIG_IGN) {
    previous_bus_action.sa_handler(signal_number);
  } else {
    struct sigaction fallback {};
    fallback.sa_handler = SIG_DFL;
    ::sigemptyset(&fallback.sa_mask);
    ::sigaction(SIGBUS, &fallback, nullptr);
    // A fault repeats on return; a sent signal is raised again (delivered
    // once this handler returns).
    if (info->si_code <= 0) ::raise(SIGBUS);
  }
  errno = saved_errno;
}

}  // namespace

void install_fault_handler() {
  static std::once_flag installed;
  std::call_once(installed, [] {
    const long size = ::sysconf(_SC_PAGESIZE);
    if (size > 0) page_size = static_cast<std::uintptr_t>(size);
    struct sigaction action {};
    action.sa_sigaction = on_bus_fault;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &previous_bus_action);
  });
}

}  // namespace mapping_guard

Result<MappedFile> MappedFile::map_read(const File& file, std::uint64_t length,
                                        std::string_view name) {
  if (length == 0 || length > std::numeric_limits<std::size_t>::max()) {
    return fail(error_from_io_message(std::string(unmappable_length_message)));
  }
  mapping_guard::install_fault_handler();
  const auto size = static_cast<std::size_t>(length);
  // Pages are mapped as they are first read, all of them after the mapping
  // is registered: a command whose digest is already known reads only what
  // it analyses. Populating the whole mapping up front cost a re-analysis of
  // a 77 MB executable about 10 ms of system time, and hashing gained
  // nothing by it.
  void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE,
                         static_cast<int>(file.native_handle()), 0);
  if (address == MAP_FAILED) return fail(last_io_error_at(file.path()));
  const auto begin = reinterpret_cast<std::uintptr_t>(address);
  const int slot = mapping_guard::claim(begin, begin + size, std::string(name));
  if (slot < 0) {
    (void)::munmap(address, size);
    return fail(error_code::mapping_limit, "too many files mapped at once");
  }
  // Read front to back once at least (hashing); a failed hint costs nothing.
  (void)::madvise(address, size, MADV_SEQUENTIAL);
  return MappedFile(static_cast<const std::uint8_t*>(address), size, slot);
}

void MappedFile::release_prefix(std::size_t offset) const {
  const std::size_t pages = std::min(offset, size_) & ~(mapping_guard::page_size - 1);
  if (data_ == nullptr || pages == 0) return;
  // Unwritten pages of a private file mapping come back from the file, and
  // the zero pages that replace a lost tail come back as zeros.
  (void)::madvise(const_cast<std::uint8_t*>(data_), pages, MADV_DONTNEED);
}

void MappedFile::unmap() { (void)::munmap(const_cast<std::uint8_t*>(data_), size_); }

}  // namespace kelbrin::platform
