#include "analysis/timed_hash.h"

#include <chrono>
#include <limits>
#include <string_view>

#include "core/sha256.h"

namespace kelbrin::analysis {
namespace {

thread_local HashCounters counters;

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  return sum < a ? std::numeric_limits<std::uint64_t>::max() : sum;
}

}  // namespace

std::string sha256_hex_timed(std::span<const std::uint8_t> bytes) {
  const auto start = std::chrono::steady_clock::now();
  std::string digest =
      sha256_hex(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
  record_timed_digest(nanos > 0 ? static_cast<std::uint64_t>(nanos) : 0, bytes.size());
  return digest;
}

HashCounters hash_counters_snapshot() { return counters; }

void record_timed_digest(std::uint64_t nanos, std::uint64_t bytes) {
  counters.hash_nanos = saturating_add(counters.hash_nanos, nanos);
  counters.hash_calls = saturating_add(counters.hash_calls, 1);
  counters.hashed_bytes = saturating_add(counters.hashed_bytes, bytes);
}

void set_hash_counters_for_testing(const HashCounters& value) { counters = value; }

}  // namespace kelbrin::analysis
