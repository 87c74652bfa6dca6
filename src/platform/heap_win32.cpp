#include <windows.h>

#include "platform/heap.h"
#include "platform/heap_internal.h"

namespace kelbrin::platform {

// The Windows heap has no such settings.
void tune_heap() {}

// The Windows heap gives back what it frees by itself.
// Nor these: it maps large blocks of its own and returns them when freed.
void tune_heap_for_records() {}

void release_free_heap() {}

void heap_system::discard_whole_pages(void* first, std::size_t bytes) {
  // The contents are of no more interest, and unlocking pages that were
  // never locked takes them out of the working set; refusals keep them,
  // which costs memory only.
  if (VirtualAlloc(first, bytes, MEM_RESET, PAGE_READWRITE) != nullptr) (void)VirtualUnlock(first, bytes);
}

// Large pages need a privilege the program does not ask for.
void advise_huge_pages(void*, std::size_t) {}

}  // namespace kelbrin::platform
