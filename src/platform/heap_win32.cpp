#include <windows.h>

#include <cstdint>

#include "platform/heap.h"

namespace kelbrin::platform {

// The Windows heap has no such settings.
void tune_heap() {}

// The Windows heap gives back what it frees by itself.
void release_free_heap() {}

void discard_pages(void* block, std::size_t bytes) {
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  constexpr std::uintptr_t page = discard_page_bytes;
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + bytes) & ~(page - 1);
  if (block == nullptr || end <= first) return;
  void* const from = reinterpret_cast<void*>(first);
  // The contents are of no more interest, and unlocking pages that were
  // never locked takes them out of the working set; refusals keep them,
  // which costs memory only.
  if (VirtualAlloc(from, end - first, MEM_RESET, PAGE_READWRITE) != nullptr) (void)VirtualUnlock(from, end - first);
}

// Large pages need a privilege the program does not ask for.
void advise_huge_pages(void*, std::size_t) {}

}  // namespace kelbrin::platform
