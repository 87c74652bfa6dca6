// Process-wide settings of the C heap, made once at start-up.
#pragma once

#include <cstddef>

namespace kelbrin::platform {

/// Blocks at or above this size get their own mapping from the system, in
/// bytes. Documents hold many strings a little above the C library's
/// default (128 KiB: the hex text of a 64 KiB read); mapping and unmapping
/// each one costs more system time than the parse itself.
inline constexpr std::size_t heap_own_mapping_bytes = std::size_t{32} << 20;
/// Free memory at the top of the heap kept for reuse before it is returned
/// to the system, in bytes: twice the above, so a freed large block is not
/// given back and faulted in again by the next one.
inline constexpr std::size_t heap_keep_free_bytes = 2 * heap_own_mapping_bytes;

/// Applies the two settings above where the C library has them (a no-op
/// elsewhere) and, where the system has large pages, sets the advisor of
/// core/memory_advice.h to ask for them over blocks with their own mapping.
/// Call once, before the first large allocation.
void tune_heap();

}  // namespace kelbrin::platform
