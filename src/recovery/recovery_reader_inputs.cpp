#include "recovery/recovery_reader_inputs.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "recipes/parameter_sources.h"

namespace kelbrin::recovery {
namespace {

// The copied members of an unbound reader input, in the stored names.
constexpr std::array<std::string_view, 7> unbound_input_members = {
    "path", "field", "kind", "value", "reason", "formallyBound", "blocksTargetReader"};
constexpr std::array<std::string_view, 4> candidate_members = {"name", "methodId", "addend",
                                                               "association"};

template <std::size_t N>
std::vector<json::Member> copied_members(const json::Value& from,
                                         const std::array<std::string_view, N>& keys) {
  std::vector<json::Member> members;
  members.reserve(N + 1);
  for (std::string_view key : keys) members.push_back({std::string(key), from.member_or_null(key)});
  return members;
}

// The readiness object the run stored with the remaining entry.
const json::Value& stored_readiness(const json::Value& entry) {
  return entry.member_or_null("details").member_or_null("readerReadiness");
}

// The first archived recipe whose id equals `recipe_id`, or nullptr.
const json::Value* find_recipe(const json::Value& data, std::string_view recipe_id) {
  const json::Value& recipes = data.member_or_null("recipes");
  if (!recipes.is_array()) return nullptr;
  for (const json::Value& manifest : recipes.as_array()) {
    const json::Value& recipe = manifest.member_or_null("recipe");
    const json::Value& id = recipe.member_or_null("id");
    if (recipe.is_object() && id.is_string() && id.as_string() == recipe_id) return &recipe;
  }
  return nullptr;
}

// The method id and every parameter whose `method` names it.
std::set<std::string> method_reference_set(const json::Value& recipe,
                                           const std::string& method_id) {
  std::set<std::string> names{method_id};
  const json::Value& parameters = recipe.member_or_null("parameters");
  if (!parameters.is_object()) return names;
  for (const json::Member& parameter : parameters.as_object()) {
    const json::Value& method = parameter.value.member_or_null("method");
    if (method.is_string() && method.as_string() == method_id) names.insert(parameter.key);
  }
  return names;
}

bool meets(const std::set<std::string>& a, const std::set<std::string>& b) {
  auto x = a.begin();
  auto y = b.begin();
  while (x != a.end() && y != b.end()) {
    if (*x < *y) {
      ++x;
    } else if (*y < *x) {
      ++y;
    } else {
      return true;
    }
  }
  return false;
}

}  // namespace

void collect_value_address_inputs(const json::Value& value, std::set<std::string>& names) {
  recipes::collect_parameter_references(value, names);
}

json::Value build_candidate_bindings(const json::Value& candidates) {
  json::Array records;
  if (!candidates.is_array()) return json::Value(std::move(records));
  records.reserve(candidates.as_array().size());
  for (const json::Value& candidate : candidates.as_array()) {
    std::vector<json::Member> members = copied_members(candidate, candidate_members);
    members.push_back({"formalBinding", json::Value(false)});
    records.push_back(json::make_object(std::move(members)));
  }
  return json::Value(std::move(records));
}

json::Value build_unbound_reader_inputs(const json::Value& records) {
  json::Array inputs;
  if (!records.is_array()) return json::Value(std::move(inputs));
  inputs.reserve(records.as_array().size());
  for (const json::Value& record : records.as_array()) {
    std::vector<json::Member> members = copied_members(record, unbound_input_members);
    members.push_back({"candidateBindings",
                       build_candidate_bindings(record.member_or_null("candidateBindings"))});
    inputs.push_back(json::make_object(std::move(members)));
  }
  return json::Value(std::move(inputs));
}

json::Value recovery_affected_fields(const RecoveryMethodFacts& facts, const json::Value& entry,
                                     const json::Value& data) {
  if (!facts.method_id) return stored_readiness(entry).member_or_null("affectedFields");
  json::Array names;
  const json::Value* recipe = find_recipe(data, facts.recipe_id);
  if (recipe == nullptr) return json::Value(std::move(names));
  const json::Value& fields =
      recipe->member_or_null("reader").member_or_null("profile").member_or_null("fields");
  if (!fields.is_object()) return json::Value(std::move(names));
  const std::set<std::string> references = method_reference_set(*recipe, *facts.method_id);
  // Members are kept in byte order of their names, the order asked for.
  for (const json::Member& field : fields.as_object()) {
    std::set<std::string> used;
    collect_value_address_inputs(field.value, used);
    if (meets(used, references)) names.push_back(json::Value(field.key));
  }
  return json::Value(std::move(names));
}

json::Value recovery_candidate_reader_fields(const RecoveryMethodFacts& facts, const json::Value&,
                                             const json::Value& data) {
  std::set<std::string> fields;
  if (facts.method_id) {
    const json::Value& inputs = data.member_or_null("bindings")
                                    .member_or_null(facts.recipe_id)
                                    .member_or_null("readerReadiness")
                                    .member_or_null("addressInputs");
    if (inputs.is_array()) {
      for (const json::Value& input : inputs.as_array()) {
        const json::Value& candidates = input.member_or_null("candidateBindings");
        const json::Value& field = input.member_or_null("field");
        if (!candidates.is_array() || !field.is_string()) continue;
        const bool names_method =
            std::ranges::any_of(candidates.as_array(), [&](const json::Value& candidate) {
              const json::Value& method_id = candidate.member_or_null("methodId");
              return method_id.is_string() && method_id.as_string() == *facts.method_id;
            });
        if (names_method) fields.insert(field.as_string());
      }
    }
  }
  json::Array names;
  names.reserve(fields.size());
  for (const std::string& field : fields) names.push_back(json::Value(field));
  return json::Value(std::move(names));
}

json::Value recovery_unbound_reader_inputs(const RecoveryMethodFacts& facts,
                                           const json::Value& entry, const json::Value&) {
  if (facts.stage != "reader") return json::Value();
  return build_unbound_reader_inputs(stored_readiness(entry).member_or_null("unboundFields"));
}

}  // namespace kelbrin::recovery
