#include <string.h>

#include "platform/byte_search.h"

namespace kelbrin::platform {

const void* find_bytes(const void* haystack, std::size_t haystack_size, const void* needle,
                       std::size_t needle_size) {
  return ::memmem(haystack, haystack_size, needle, needle_size);
}

}  // namespace kelbrin::platform
