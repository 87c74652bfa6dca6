// Finding where two bytes stand at a fixed distance in a buffer, many
// starts at a time: the filter of byte-pattern searches, whose candidates
// are far fewer than those of one byte (1 in 65,536 of random bytes against
// 1 in 256) while the pass costs about the same.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kelbrin {

/// The first of the `count` starts at `p` where `a` stands at offset `at_a`
/// and `b` at offset `at_b`, or nullptr. Bytes up to
/// p + count - 1 + max(at_a, at_b) must be readable.
const std::uint8_t* find_byte_pair(const std::uint8_t* p, std::size_t count, std::size_t at_a,
                                   std::uint8_t a, std::size_t at_b, std::uint8_t b);

}  // namespace kelbrin
