#include <sched.h>
#include <unistd.h>

#include "platform/processor_count.h"

namespace kelbrin::platform {

std::size_t usable_processor_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  // More processors than the set can name, or no answer: the online count.
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

}  // namespace kelbrin::platform
