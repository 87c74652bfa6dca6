#include <malloc.h>

#include "platform/heap.h"

namespace kelbrin::platform {

void tune_heap() {
  // A failure leaves the library's defaults, which are correct, only slower.
  (void)mallopt(M_MMAP_THRESHOLD, static_cast<int>(heap_own_mapping_bytes));
  (void)mallopt(M_TRIM_THRESHOLD, static_cast<int>(heap_keep_free_bytes));
}

}  // namespace kelbrin::platform
