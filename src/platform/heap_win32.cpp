#include "platform/heap.h"

namespace kelbrin::platform {

// The Windows heap has no such settings.
void tune_heap() {}

// The Windows heap gives back what it frees by itself.
void release_free_heap() {}

// Large pages need a privilege the program does not ask for.
void advise_huge_pages(void*, std::size_t) {}

}  // namespace kelbrin::platform
