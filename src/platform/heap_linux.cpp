#include <sys/mman.h>

#include <cstdint>
#include <malloc.h>
#include <sys/mman.h>

#include <cstdint>

#include "core/memory_advice.h"
#include "platform/heap.h"

namespace kelbrin::platform {

namespace {

// Size of a large page on x86-64 Linux, in bytes.
constexpr std::uintptr_t large_page_bytes = std::uintptr_t{2} << 20;

// Asks for large pages over the whole large pages inside a block that has
// its own mapping, so filling it faults once per 2 MiB instead of once per
// 4 KiB. Smaller blocks live in the shared heap, whose pages are reused.
void advise_large_pages(void* data, std::size_t size) {
  if (size < heap_own_mapping_bytes) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + large_page_bytes - 1) & ~(large_page_bytes - 1);
  const std::uintptr_t last = (begin + size) & ~(large_page_bytes - 1);
  if (last <= first) return;
  // Advice only: a failure leaves small pages, which are correct.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace

void tune_heap() {
  // A failure leaves the library's defaults, which are correct, only slower.
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(heap_own_mapping_bytes));
  (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(heap_keep_free_bytes));
  set_large_block_advisor(&advise_large_pages);
}

void advise_huge_pages(void* block, std::size_t bytes) {
  if (block == nullptr || bytes < huge_page_advice_bytes) return;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + huge_page_bytes - 1) & ~(std::uintptr_t{huge_page_bytes} - 1);
  const std::uintptr_t end = (start + bytes) & ~(std::uintptr_t{huge_page_bytes} - 1);
  if (end <= first) return;
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

}  // namespace kelbrin::platform
