// Execution admission: the verification receipt that governs a revision's
// native locator methods. Reads at most one operation file, writes nothing
// and takes no lock.
#pragma once

#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "store/recipe_manifest.h"
#include "store/store.h"

namespace kelbrin::recipes {

namespace admission_message {
inline constexpr std::string_view methods_absent = "reader has no native binary locator admission requirements";
inline constexpr std::string_view not_finalized = "finalize the saved B disk rules before execution or migration";
inline constexpr std::string_view other_binding = "receipt belongs to different rules or source identity";
inline constexpr std::string_view method_changed = "method changed after disk finalization";
inline constexpr std::string_view unbound_proof = "completed proof has no bound disk module and output";
}  // namespace admission_message

/// A not-applicable receipt without native methods, a draft one when no
/// finalization is stored, else the stored receipt once it is proven to
/// bind to exactly this revision, build, module set and methods.
Result<json::Value> check_binary_recipe_admission(const store::Store& store, const store::RecipeManifest& manifest);

/// The first proof of `proofs` for the method (same id, same method hash).
const json::Value* find_method_proof(const json::Value& proofs, const json::Value& method);
/// The proof's `module` is one of the manifest's modules (name, hash, size).
bool module_matches_value_module(const store::RecipeManifest& manifest, const json::Value& proof);

}  // namespace kelbrin::recipes
