#include "core/byte_pair_search.h"

#include <bit>
#include <cstring>

namespace kelbrin {
namespace {

// Candidate starts a vector at a time (SSE2's 16 lanes on every x86-64,
// AVX2's 32 where the processor has it): a start is a candidate where both
// bytes stand; the lanes' byte mask gives the first. The sanitizers leave
// these loops alone (their checks of every lane load would multiply the
// time of each search in the sanitized build); the callers keep to the
// bound of the header. Two loops rather than one template: the AVX2 one is
// compiled for that target as a whole.
using lanes_16 = char __attribute__((vector_size(16)));
using lanes_32 = char __attribute__((vector_size(32)));

[[gnu::no_sanitize("address", "undefined")]] const std::uint8_t* find_pair_16(
    const std::uint8_t* p, std::size_t count, std::size_t at_a, std::uint8_t a, std::size_t at_b,
    std::uint8_t b) {
  const auto want_a = static_cast<char>(a), want_b = static_cast<char>(b);
  std::size_t i = 0;
  for (; i + sizeof(lanes_16) <= count; i += sizeof(lanes_16)) {
    lanes_16 x, y;
    std::memcpy(&x, p + i + at_a, sizeof x);
    std::memcpy(&y, p + i + at_b, sizeof y);
    const auto mask = static_cast<unsigned>(__builtin_ia32_pmovmskb128((x == want_a) & (y == want_b)));
    if (mask != 0) return p + i + static_cast<std::size_t>(std::countr_zero(mask));
  }
  for (; i < count; ++i) {
    if (p[i + at_a] == a && p[i + at_b] == b) return p + i;
  }
  return nullptr;
}

[[gnu::no_sanitize("address", "undefined"), gnu::target("avx2")]] const std::uint8_t* find_pair_32(
    const std::uint8_t* p, std::size_t count, std::size_t at_a, std::uint8_t a, std::size_t at_b,
    std::uint8_t b) {
  const auto want_a = static_cast<char>(a), want_b = static_cast<char>(b);
  std::size_t i = 0;
  for (; i + sizeof(lanes_32) <= count; i += sizeof(lanes_32)) {
    lanes_32 x, y;
    std::memcpy(&x, p + i + at_a, sizeof x);
    std::memcpy(&y, p + i + at_b, sizeof y);
    const auto mask = static_cast<unsigned>(__builtin_ia32_pmovmskb256((x == want_a) & (y == want_b)));
    if (mask != 0) return p + i + static_cast<std::size_t>(std::countr_zero(mask));
  }
  // The rest as the 16 lanes take it, so that every processor runs that loop.
  return find_pair_16(p + i, count - i, at_a, a, at_b, b);
}

}  // namespace

const std::uint8_t* find_byte_pair(const std::uint8_t* p, std::size_t count, std::size_t at_a,
                                   std::uint8_t a, std::size_t at_b, std::uint8_t b) {
  static const bool avx2 = __builtin_cpu_supports("avx2");
  return avx2 ? find_pair_32(p, count, at_a, a, at_b, b) : find_pair_16(p, count, at_a, a, at_b, b);
}

}  // namespace kelbrin
