/*
 * Counts processors as the set bits of the process's affinity mask; a mask of 0b1011 gives 3.
 */
#include <windows.h>

#include <bit>

#include "platform/processor_count.h"

namespace kelbrin::platform {

std::size_t usable_processor_count() {
  DWORD_PTR process = 0;
  DWORD_PTR system = 0;
  // A process with threads in several processor groups can get a zero mask, which tells no count.
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
    return static_cast<std::size_t>(std::popcount(static_cast<unsigned long long>(process)));
  }
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  return info.dwNumberOfProcessors > 0 ? info.dwNumberOfProcessors : 1;
}

}  // namespace kelbrin::platform
