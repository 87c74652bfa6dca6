#include "platform/heap.h"

namespace kelbrin::platform {

// The Windows heap has no such settings.
void tune_heap() {}

}  // namespace kelbrin::platform
