// What an external analysis must search and what it rests on: the
// competition domain of a method over one analysis input (the RVA ranges
// the agent has to enumerate, declared by the `domain` of each external
// step's `method` object), and the proof inputs (the retained files both
// analysis inputs were loaded from), hashed again from the asset store
// before a request is published or reused.
#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "analysis/analysis_image.h"
#include "analysis/locator/locator_method.h"
#include "core/error.h"
#include "json/identity_records.h"
#include "json/value.h"

namespace kelbrin::analysis {
class VerifiedDigests;
}
namespace kelbrin::store {
class Store;
}

namespace kelbrin::migration {

namespace external_domain_error {
inline constexpr std::string_view required = "EXTERNAL_DOMAIN_REQUIRED";
inline constexpr std::string_view unsupported = "EXTERNAL_DOMAIN_UNSUPPORTED";
inline constexpr std::string_view empty = "EXTERNAL_DOMAIN_EMPTY";
inline constexpr std::string_view asset_hash_mismatch = "ASSET_HASH_MISMATCH";
inline constexpr std::string_view named_section_message = "named whole section required";
inline constexpr std::string_view unsupported_message =
    "external domain needs full executable/readonly/named-section domain; function domain requires imported "
    "preceding identity proof";
inline constexpr std::string_view empty_message = "declared module domain has no ranges";
inline constexpr std::string_view proof_input_changed_message =
    "external proof input changed before request publication";
}  // namespace external_domain_error

/// Asset kind of a verified proof input.
inline constexpr std::string_view proof_input_asset_kind = "file-closure";

/// The union of the domains the external steps declare, normalised, as a
/// JSON list of {start, end}. A missing or malformed declaration means
/// "executable". EXTERNAL_DOMAIN_REQUIRED, EXTERNAL_DOMAIN_UNSUPPORTED,
/// EXTERNAL_DOMAIN_EMPTY.
Result<json::Value> external_competition_domain(std::span<const analysis::AnalysisSection> sections,
                                                std::span<const analysis::LocatorStep> steps);

/// Whether an external step's `method` declares a data domain ("readonly",
/// or a named "section"), where the answer is one of the places searched;
/// any other declaration, or none, is the executable code.
bool declares_data_domain(const json::Value& method);

/// Hashes every file of the source closure, then of the target closure,
/// from the asset store (through `digests` when given: a file unchanged
/// since this command verified it is not read again) and compares it with
/// its recorded digest: ASSET_HASH_MISMATCH on a difference, the errors of
/// `asset_path` and hashing otherwise. One "file-closure" reference per
/// distinct digest, sorted by digest.
Result<std::vector<AssetRef>> verify_proof_inputs(const store::Store& store,
                                                  std::span<const InputFileIdentity> source_closure,
                                                  std::span<const InputFileIdentity> target_closure,
                                                  analysis::VerifiedDigests* digests = nullptr);

}  // namespace kelbrin::migration
