// Disk proofs of native methods: every native locator method of a revision
// evaluated on the retained disk originals of its own build, in passes (a
// method that reads another's output waits for it), with one proof and one
// history entry per method. Reads the store only; takes no lock.
#pragma once

#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "recipes/finalization_history.h"
#include "store/asset_store.h"
#include "store/recipe_manifest.h"
#include "store/store.h"

namespace kelbrin::recipes {

namespace error_code {
inline constexpr std::string_view binary_source_confirmation_required = "BINARY_SOURCE_CONFIRMATION_REQUIRED";
inline constexpr std::string_view binary_expected_output_required = "BINARY_EXPECTED_OUTPUT_REQUIRED";
inline constexpr std::string_view source_identity_mismatch = "SOURCE_IDENTITY_MISMATCH";
inline constexpr std::string_view module_input_required = "MODULE_INPUT_REQUIRED";
inline constexpr std::string_view binary_disk_input_required = "BINARY_DISK_INPUT_REQUIRED";
inline constexpr std::string_view parameter_unresolved = "PARAMETER_UNRESOLVED";
}  // namespace error_code

namespace proof_message {
inline constexpr std::string_view no_disk_proof = "native locator has no complete B disk proof";
inline constexpr std::string_view confirmation_required =
    "finalization needs the confirmed B output and exact source identity";
inline constexpr std::string_view expected_output_required =
    "a source location alone does not confirm the extracted output";
inline constexpr std::string_view other_build = "method belongs to another B build";
inline constexpr std::string_view module_absent = "source module is absent";
inline constexpr std::string_view disk_required = "binary finalization requires complete disk originals";
inline constexpr std::string_view dependents_unresolved =
    "resolve the dependent B binary methods before finalizing this rule";
}  // namespace proof_message

/// What one evaluation produced: the history entries in ascending method-id
/// order, and the receipt.
struct BinaryEvaluation {
  std::vector<SourceFinalizationEntry> history;
  json::Value receipt;
};

/// Evaluates the revision's native methods. Module files are hashed through
/// `digests` (one memo per command); each file is opened once per name.
Result<BinaryEvaluation> evaluate_binary_recipe(const store::Store& store, const store::RecipeManifest& manifest,
                                                store::VerifiedDigests* digests = nullptr);

}  // namespace kelbrin::recipes
