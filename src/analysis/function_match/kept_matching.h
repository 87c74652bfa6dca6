// A whole-build matching in the compact form a command keeps beyond itself
// (a migration keeps it with its operation, so that a resume reads it back
// instead of matching the builds again), and where a command keeps it.
//
// Format, little-endian, every field fixed width:
//   8 bytes   "KBMATCH1" (the version is the last byte; another is refused)
//   64 bytes  SHA-256 text (lower case) of the source build's module file
//   64 bytes  the same of the target build's module file
//   u64 u64   functions of the source and of the target build matched over
//   u32 u32   count of pairs, count of conflicts
//   pairs     source u32, target u32, route u8, via source u32, via target
//             u32, ordinal u32 (21 bytes each), ascending by source
//   conflicts source u32, target a u32, route a u8, target b u32, route b
//             u8, rival source u32 (18 bytes each), ascending by source
// and nothing after. Only what `BuildMatching::from_pairs` and `evidence`
// need is kept: the chains of proof are the pairs' own steps.
//
// Kept bytes are evidence like any other: a reader proves them (the exact
// length, the routes, the order, one partner per target, both digests those
// of the builds at hand) and refuses them otherwise; the caller then builds
// the matching anew, never trusting what was kept.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "analysis/function_match/build_matching.h"
#include "core/error.h"

namespace kelbrin::analysis {

/// Bytes of one kept matching at most (64 MiB): about three million pairs,
/// thirty times node.exe's; a longer file is refused unread, never cut.
inline constexpr std::uint64_t max_kept_matching_bytes = std::uint64_t{64} << 20;

namespace kept_matching_error {
/// Bytes that do not read as a kept matching (damaged, cut, another format).
inline constexpr std::string_view invalid = "KEPT_MATCHING_INVALID";
/// A sound kept matching of other builds than the ones asked for.
inline constexpr std::string_view foreign = "KEPT_MATCHING_FOREIGN";
}  // namespace kept_matching_error

/// The compact form of `matching` of the builds whose module files have the
/// SHA-256 texts `source_sha256` and `target_sha256`.
std::string encode_kept_matching(const BuildMatching& matching, std::string_view source_sha256,
                                 std::string_view target_sha256);

/// The matching `bytes` keep, proven to be of the builds `source_sha256`
/// and `target_sha256`: KEPT_MATCHING_INVALID naming what is wrong,
/// KEPT_MATCHING_FOREIGN for a matching of other builds.
Result<BuildMatching> decode_kept_matching(std::span<const std::uint8_t> bytes, std::string_view source_sha256,
                                           std::string_view target_sha256);

/// Where a command keeps the matchings it builds beyond itself. Its
/// `BuildMatchings` asks it before building a matching and tells it of each
/// one built; keeping is a saving of work, so a keep that cannot keep says
/// nothing and the matching is built again when next asked.
class MatchingKeep {
 public:
  virtual ~MatchingKeep() = default;
  /// The matching kept for the builds of these module digests; none where
  /// none is kept or what is kept does not prove to be theirs.
  virtual std::optional<BuildMatching> recall(std::string_view source_sha256, std::string_view target_sha256) = 0;
  /// Keeps `matching`, just built for the builds of these digests.
  virtual void keep(std::string_view source_sha256, std::string_view target_sha256,
                    const BuildMatching& matching) = 0;
};

}  // namespace kelbrin::analysis
