// How many bytes this process has passed to SHA-256 (core/sha256.h), over
// every entry point and thread. One relaxed atomic addition per hashing
// call keeps it cheap enough to stay on in every build. Tests take the
// difference of two readings to count how often a command hashes a file.
#pragma once

#include <cstdint>

namespace kelbrin {

/// Bytes hashed by this process so far; never reset.
std::uint64_t sha256_bytes_hashed();

}  // namespace kelbrin
