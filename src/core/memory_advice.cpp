/*
 * Holds one process-wide advisor pointer without locking and forwards blocks to it; while null,
 * advising does nothing.
 */
#include "core/memory_advice.h"

namespace kelbrin {

namespace {
LargeBlockAdvisor current_advisor = nullptr;
}  // namespace

void set_large_block_advisor(LargeBlockAdvisor advisor) { current_advisor = advisor; }

void advise_large_block(void* data, std::size_t size) {
  if (current_advisor != nullptr) current_advisor(data, size);
}

}  // namespace kelbrin
