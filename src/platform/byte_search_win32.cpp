#include <cstring>

#include "platform/byte_search.h"

namespace kelbrin::platform {

// The Windows C library has no memmem: memchr finds each candidate for the
// first byte, memcmp checks the rest.
const void* find_bytes(const void* haystack, std::size_t haystack_size, const void* needle,
                       std::size_t needle_size) {
  if (needle_size == 0) return haystack;
  if (needle_size > haystack_size) return nullptr;
  const auto* bytes = static_cast<const unsigned char*>(haystack);
  const auto* key = static_cast<const unsigned char*>(needle);
  const std::size_t last = haystack_size - needle_size;  // last start that fits
  std::size_t from = 0;
  while (from <= last) {
    const void* hit = std::memchr(bytes + from, key[0], last - from + 1);
    if (hit == nullptr) return nullptr;
    const std::size_t at = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - bytes);
    if (std::memcmp(bytes + at + 1, key + 1, needle_size - 1) == 0) return bytes + at;
    from = at + 1;
  }
  return nullptr;
}

}  // namespace kelbrin::platform
