#include <cstdint>

#include "platform/heap.h"
#include "platform/heap_internal.h"

namespace kelbrin::platform {

void discard_pages(void* block, std::size_t bytes) {
  constexpr std::uintptr_t page = discard_page_bytes;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + page - 1) & ~(page - 1);
  const std::uintptr_t end = (start + bytes) & ~(page - 1);
  if (block == nullptr || end <= first) return;
  heap_system::discard_whole_pages(reinterpret_cast<void*>(first), end - first);
}

}  // namespace kelbrin::platform
