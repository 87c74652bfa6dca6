// Legacy binding candidates: declarations under a recipe's free-form
// `structure.bindings` tree that plausibly describe one address input of
// its reader (by declared path, by field name, or by a method's recorded
// source value plus an addend). They are reported for a person or agent to
// turn into formal parameter references; they are never applied.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "json/value.h"
#include "store/recipe_document.h"

namespace kelbrin::recipes {

inline constexpr std::string_view candidate_role = "candidate-declaration-only";

namespace candidate_association {
inline constexpr std::string_view declared_path = "declared-path";
inline constexpr std::string_view declared_name = "declared-name";
inline constexpr std::string_view source_value = "source-value-and-addend-candidate";
}  // namespace candidate_association

/// The address input a search is about.
struct CandidateQuery {
  const store::RecipeDocument& recipe;  // `methods` is read
  std::string path;                     // JSON Pointer of the input, "/reader/..."
  std::optional<std::string> field;     // the profile field holding it
  const json::Value& value;             // the input's value
};

/// Appends to `out`, in pre-order, one candidate object per locator recipe
/// of every declaring object in `tree` that matches the query. Never fails.
/// The tree is walked as deep as it is nested; the document reader that
/// produced it bounds that.
void collect_binding_candidates(const json::Value& tree, const std::optional<std::string>& inherited_key,
                                const CandidateQuery& query, json::Array& out);

}  // namespace kelbrin::recipes
