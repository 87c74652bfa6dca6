#include "recipes/legacy_binding_candidates.h"

#include "core/unsigned_integer.h"

namespace kelbrin::recipes {
namespace {

const json::Value* first_present(const json::Value& object, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    if (const json::Value* found = object.find(key)) return found;
  }
  return nullptr;
}

std::optional<std::uint64_t> unsigned_of(const json::Value& value) {
  Result<std::uint64_t> parsed = parse_unsigned(value);
  if (!parsed) return std::nullopt;
  return *parsed;
}

// The addend as a signed amount wider than 64 bits: null is 0, "-<n>" is -n.
std::optional<__int128> addend_of(const json::Value* addend) {
  if (addend == nullptr || addend->is_null()) return 0;
  if (addend->is_string() && addend->as_string().starts_with('-')) {
    Result<std::uint64_t> rest = parse_unsigned_text(std::string_view(addend->as_string()).substr(1));
    if (!rest) return std::nullopt;
    return -static_cast<__int128>(*rest);
  }
  std::optional<std::uint64_t> plain = unsigned_of(*addend);
  if (!plain) return std::nullopt;
  return static_cast<__int128>(*plain);
}

bool numeric_match(const CandidateQuery& query, const json::Value& method_id, const json::Value* addend) {
  if (!method_id.is_string()) return false;
  const json::Value* method = nullptr;
  for (const json::Value& candidate : query.recipe.methods) {
    const json::Value* id = candidate.is_object() ? candidate.find("id") : nullptr;
    if (id != nullptr && id->is_string() && id->as_string() == method_id.as_string()) {
      method = &candidate;
      break;
    }
  }
  if (method == nullptr) return false;
  const json::Value* source = method->find("source");
  const json::Value* source_value = source != nullptr && source->is_object() ? source->find("value") : nullptr;
  if (source_value == nullptr) return false;
  std::optional<std::uint64_t> base = unsigned_of(*source_value);
  std::optional<std::uint64_t> reader = unsigned_of(query.value);
  std::optional<__int128> offset = addend_of(addend);
  if (!base || !reader || !offset) return false;
  return static_cast<__int128>(*base) + *offset == static_cast<__int128>(*reader);
}

bool path_matches(const std::optional<std::string>& candidate, const std::string& query) {
  if (!candidate) return false;
  return *candidate == query || "/reader/profile" + *candidate == query || "/reader" + *candidate == query;
}

bool name_matches(const json::Value& declaring, const std::optional<std::string>& field) {
  const json::Value* name = declaring.find("name");
  if (name == nullptr || !name->is_string() || !field) return false;
  const std::string& n = name->as_string();
  if (*field == n) return true;
  return field->size() > n.size() && field->starts_with(n) && ((*field)[n.size()] == '.' || (*field)[n.size()] == '_');
}

std::optional<std::string> candidate_path(const json::Value& declaring, const std::optional<std::string>& inherited) {
  if (const json::Value* declared = first_present(declaring, {"path", "targetPath", "target", "readerPath"})) {
    if (declared->is_string()) return declared->as_string();
  }
  if (inherited && !inherited->empty() && inherited->starts_with('/')) return inherited;
  return std::nullopt;
}

void collect_from_object(const json::Value& declaring, const std::optional<std::string>& inherited_key,
                         const CandidateQuery& query, json::Array& out) {
  const bool by_path = path_matches(candidate_path(declaring, inherited_key), query.path);
  const bool by_name = !by_path && name_matches(declaring, query.field);
  const std::string_view association = by_path   ? candidate_association::declared_path
                                       : by_name ? candidate_association::declared_name
                                                 : candidate_association::source_value;
  std::vector<const json::Value*> locator_recipes;
  const json::Value* listed = declaring.find("locatorRecipes");
  if (listed != nullptr && listed->is_array()) {
    for (const json::Value& recipe : listed->as_array()) locator_recipes.push_back(&recipe);
  } else {
    locator_recipes.push_back(&declaring);
  }
  const json::Value* name = declaring.find("name");
  for (const json::Value* recipe : locator_recipes) {
    const json::Value* method_id = nullptr;
    if (recipe->is_object()) method_id = first_present(*recipe, {"methodId", "method"});
    if (method_id == nullptr) method_id = first_present(declaring, {"methodId", "method"});
    const json::Value* addend = declaring.find("addend");
    if (addend == nullptr && recipe->is_object()) addend = recipe->find("addend");
    const json::Value method_value = method_id != nullptr ? *method_id : json::Value();
    if (!by_path && !by_name && !numeric_match(query, method_value, addend)) continue;
    out.push_back(json::make_object({
        {"name", name != nullptr && name->is_string() ? *name : json::Value()},
        {"declaration", declaring},
        {"methodId", method_value},
        {"addend", addend != nullptr ? *addend : json::Value()},
        {"association", json::Value(association)},
        {"role", json::Value(candidate_role)},
        {"formalBinding", false},
    }));
  }
  for (const json::Member& member : declaring.as_object()) {
    if (member.key == "locatorRecipes") continue;
    collect_binding_candidates(member.value, member.key, query, out);
  }
}

}  // namespace

void collect_binding_candidates(const json::Value& tree, const std::optional<std::string>& inherited_key,
                                const CandidateQuery& query, json::Array& out) {
  if (tree.is_array()) {
    for (const json::Value& element : tree.as_array()) collect_binding_candidates(element, std::nullopt, query, out);
  } else if (tree.is_object()) {
    collect_from_object(tree, inherited_key, query, out);
  }
}

}  // namespace kelbrin::recipes
