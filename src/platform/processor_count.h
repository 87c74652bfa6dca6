// How many processors this process may run its threads on.
#pragma once

#include <cstddef>

namespace kelbrin::platform {

/// Processors the process may run on now: its affinity set (what `taskset`
/// or a job object allows), not the machine's count; at least 1.
std::size_t usable_processor_count();

}  // namespace kelbrin::platform
