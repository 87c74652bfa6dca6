#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

#include "core/memory_advice.h"
#include "platform/heap.h"
#include "platform/heap_internal.h"

namespace kelbrin::platform {

namespace {

// The advisor of core/memory_advice.h: only blocks with their own mapping
// are advised; smaller ones live in the shared heap, whose pages are reused.
void advise_own_mapping(void* data, std::size_t size) {
  if (size >= heap_own_mapping_bytes) advise_huge_pages(data, size);
}

}  // namespace

void tune_heap() {
  // A failure leaves the library's defaults, which are correct, only slower.
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(heap_own_mapping_bytes));
  (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(heap_keep_free_bytes));
  set_large_block_advisor(&advise_own_mapping);
}

void tune_heap_for_records() {
  // A failure keeps the start-up settings, which cost memory only.
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(heap_records_mapping_bytes));
  (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(heap_records_mapping_bytes));
}

void release_free_heap() { (void)malloc_trim(0); }

void heap_system::discard_whole_pages(void* first, std::size_t bytes) {
  // A refusal keeps the pages, which costs memory only.
  (void)::madvise(first, bytes, MADV_DONTNEED);
}

void advise_huge_pages(void* block, std::size_t bytes) {
  if (block == nullptr || bytes < huge_page_advice_bytes) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + huge_page_bytes - 1) & ~(std::uintptr_t{huge_page_bytes} - 1);
  const std::uintptr_t end = (start + bytes) & ~(std::uintptr_t{huge_page_bytes} - 1);
  if (end <= first) return;
  // Advice only: a failure leaves small pages, which are correct.
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace kelbrin::platform
