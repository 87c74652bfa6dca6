// What each system's heap file gives the portable one (heap.cpp).
#pragma once

#include <cstddef>

namespace kelbrin::platform::heap_system {

/// Gives [first, first + bytes) back: whole pages of a block the caller owns.
void discard_whole_pages(void* first, std::size_t bytes);

}  // namespace kelbrin::platform::heap_system
