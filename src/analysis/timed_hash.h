// SHA-256 of analysis input bytes that measures itself.
//
// Every digest of analysis input bytes and files goes through
// `sha256_hex_timed`, so that long operations can tell how much of their
// time went into hashing analysis inputs. The counters are per thread
// (no locks, no atomics), start at zero, saturate instead of wrapping and
// are never reset: readers take the difference of two snapshots. Digests
// the store computes for itself use the plain `sha256_hex` and are not
// counted here.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kelbrin::analysis {

struct HashCounters {
  std::uint64_t hash_nanos = 0;    // nanoseconds spent in timed digests
  std::uint64_t hash_calls = 0;    // number of timed digests
  std::uint64_t hashed_bytes = 0;  // bytes digested by them
  friend bool operator==(const HashCounters&, const HashCounters&) = default;
};

/// The scope sentence reports print next to these counters.
inline constexpr std::string_view hash_counters_scope =
    "Hash counters measure AnalysisImage hashing only, not Store internal hashing.";

/// SHA-256 as 64 lower-case hexadecimal characters; advances this thread's counters.
std::string sha256_hex_timed(std::span<const std::uint8_t> bytes);

/// This thread's counters.
HashCounters hash_counters_snapshot();

/// Adds one timed digest to this thread's counters (saturating). Exposed
/// for digests whose time is measured elsewhere and for tests.
void record_timed_digest(std::uint64_t nanos, std::uint64_t bytes);
/// Replaces this thread's counters; tests use it to reach the saturation edge.
void set_hash_counters_for_testing(const HashCounters& counters);

}  // namespace kelbrin::analysis
