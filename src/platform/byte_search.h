// Finding a byte string inside a buffer with the C library's fastest search
// (memmem where the library has one).
#pragma once

#include <cstddef>

namespace kelbrin::platform {

/// The first occurrence of `needle` (`needle_size` bytes, at least one) in
/// `haystack` (`haystack_size` bytes), or nullptr.
const void* find_bytes(const void* haystack, std::size_t haystack_size, const void* needle,
                       std::size_t needle_size);

}  // namespace kelbrin::platform
