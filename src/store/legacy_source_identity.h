// The declared source identity check: a recipe that says which build it was
// made for (its profile, its locators' source identities, or the historical
// document it came from, kept under metadata.legacyOriginal) is never stored
// under a build identity that contradicts it. Moving a recipe to another
// build is recipe migration's work, not an import's.
#pragma once

#include <string_view>

#include "core/build_identity.h"
#include "core/error.h"
#include "json/value.h"
#include "store/recipe_document.h"

namespace kelbrin::store {

/// Compares, in order, the candidates of `input` (the document the recipe
/// was read from; null for none), of the recipe itself, and, only when the
/// recipe itself declares no build key or executable digest, of its
/// legacyOriginal; per candidate buildKey, executableSha256, product.
/// SOURCE_BUILD_IDENTITY_MISMATCH at the first difference, details
/// {instancePointer, sourceValue, requestedValue, requestedIdentity, nextAction}.
Result<void> check_legacy_source_identity(const json::Value& input, const RecipeDocument& recipe,
                                          const BuildIdentity& requested);

namespace error_code {
inline constexpr std::string_view source_build_identity_mismatch = "SOURCE_BUILD_IDENTITY_MISMATCH";
}  // namespace error_code

}  // namespace kelbrin::store
