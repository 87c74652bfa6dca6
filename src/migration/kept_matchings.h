// The whole-build matchings a migration keeps with its operation, so that a
// run stopped (killed, or by its budget) and resumed reads the matching of
// a pair of builds back instead of matching them again.
//
// Each matching built is kept in its compact form
// (analysis/function_match/kept_matching.h) as an asset of kind "cache",
// named by the SHA-256 of its bytes and written through a temporary sibling
// linked into place, and listed in the operation: its reference among the
// operation's assets and {sourceSha256, targetSha256, sha256, bytes} in
// data.keptMatchings. The operation is saved at once after a matching is
// kept. What is kept is evidence: before the run saves anything its kept
// files are verified (hash and length), and a matching is read back only
// after its bytes hash to its name and decode as the matching of exactly
// the two module files at hand. One that fails either is dropped from the
// operation and the matching is built again (and kept again, replacing a
// damaged file by the bytes its name stands for).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/function_match/kept_matching.h"
#include "core/error.h"
#include "migration/migration_timings.h"

namespace kelbrin::analysis {
class VerifiedDigests;
}
namespace kelbrin::store {
class Store;
struct PersistentOperation;
}  // namespace kelbrin::store

namespace kelbrin::migration {

/// The operation data member listing the kept matchings.
inline constexpr std::string_view kept_matchings_member = "keptMatchings";
/// The asset kind of a kept matching: rebuilt from its inputs when missing.
inline constexpr std::string_view kept_matching_kind = "cache";

/// The keep of one run's operation (held in memory by the run, saved by it).
class OperationMatchingKeep final : public analysis::MatchingKeep {
 public:
  OperationMatchingKeep(const store::Store& store, store::PersistentOperation& operation,
                        analysis::VerifiedDigests* digests, MatchingCounts& counts)
      : store_(store), operation_(operation), digests_(digests), counts_(counts) {}

  /// Drops from the operation every kept matching whose file is missing,
  /// of another length or hash: before the run's first save, which checks
  /// the operation's assets.
  void drop_unproven();
  std::optional<analysis::BuildMatching> recall(std::string_view source_sha256,
                                                std::string_view target_sha256) override;
  void keep(std::string_view source_sha256, std::string_view target_sha256,
            const analysis::BuildMatching& matching) override;
  /// Whether a matching was kept since last asked: the operation should be
  /// saved now.
  bool take_changed();

 private:
  void drop(std::string_view sha256);
  Result<void> write_kept(const std::string& sha256, const std::string& bytes);

  const store::Store& store_;
  store::PersistentOperation& operation_;
  analysis::VerifiedDigests* digests_;
  MatchingCounts& counts_;
  bool changed_ = false;
};

/// The SHA-256 of every matching the operation lists as kept.
std::vector<std::string> kept_matching_hashes(const store::PersistentOperation& operation);

}  // namespace kelbrin::migration
