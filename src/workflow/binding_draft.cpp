#include "workflow/binding_draft.h"

#include <map>
#include <string>
#include <vector>

#include "analysis/locator/method_parameters.h"
#include "json/identity_records.h"
#include "runtime/profile/profile_loader.h"
#include "store/store_values.h"
#include "workflow/field_binding.h"

namespace kelbrin::workflow {
namespace {

constexpr std::string_view bindings_path = "/structure/bindings";
constexpr std::string_view declarations_missing_code = "BINDING_DECLARATIONS_MISSING";
constexpr std::string_view declarations_missing_message =
    "declare field names and their locatorRecipes before generating bindings";
constexpr std::string_view repeated_name_message = "multiple binding declarations have the same field name";
constexpr std::string_view profile_check_message = "source profile compilation requires a profile reader";
constexpr std::string_view source_profile_basis = "retained source outputs; no process reads";
constexpr std::string_view limitations[] = {
    "Unreviewed source-build binding draft; target-build adaptation still requires independently resolved "
    "methods and identity checks.",
    "Original scope, completeness and semantic admission declarations remain unchanged.",
};
constexpr std::string_view identity_pin_keys[] = {"buildKey", "executableSha256", "module", "modules"};

const json::Value* member(const json::Value& object, std::string_view key) {
  return object.is_object() ? object.find(key) : nullptr;
}

bool is_profile_reader(const json::Value& reader) {
  const json::Value* kind = member(reader, "kind");
  return kind != nullptr && kind->is_string() && kind->as_string() == "profile";
}

json::Value pending_issue(std::string name, std::size_t index, const Error& error) {
  json::Object issue;
  issue.set("name", std::move(name));
  issue.set("path", std::string(bindings_path) + "/" + std::to_string(index));
  issue.set("code", error.code);
  issue.set("message", error.message);
  issue.set("details", error.details);
  return json::Value(std::move(issue));
}

// Binds the recipe's parameters from the recorded source outputs, puts
// them into the profile and compiles it.
Result<void> compile_source_profile(const store::RecipeManifest& manifest, const store::RecipeDocument& recipe) {
  json::Object outputs;
  for (const json::Value& method : recipe.methods) {
    const json::Value* id = member(method, "id");
    const json::Value* source = member(method, "source");
    const json::Value* value = source != nullptr ? member(*source, "value") : nullptr;
    if (id != nullptr && id->is_string() && value != nullptr && value->is_string()) {
      outputs.set(id->as_string(), *value);
    }
  }
  KELBRIN_TRY(json::Value bound,
              analysis::bind_method_parameters(recipe.parameters, recipe.methods, json::Value(std::move(outputs)),
                                               manifest.build, store::module_identities_to_value(manifest.modules)));
  const json::Value* profile = member(recipe.reader, "profile");
  KELBRIN_TRY(json::Value substituted,
              analysis::substitute_parameters(profile != nullptr ? *profile : json::Value(), bound));
  KELBRIN_CHECK(runtime::profile::load_profile(std::move(substituted)));
  return {};
}

json::Value source_profile_check(const store::RecipeManifest& manifest, const store::RecipeDocument& recipe) {
  json::Object check;
  Result<void> compiled = is_profile_reader(recipe.reader)
                              ? compile_source_profile(manifest, recipe)
                              : Result<void>(fail(new_error(binding_code::profile_required,
                                                            std::string(profile_check_message))));
  check.set("valid", compiled.has_value());
  if (compiled) {
    check.set("identity", json::build_identity_to_json(manifest.build));
    check.set("basis", source_profile_basis);
  } else {
    check.set("error", error_to_json(compiled.error()));
  }
  return json::Value(std::move(check));
}

json::Value identity_pins(const store::RecipeDocument& recipe) {
  const json::Value* profile = member(recipe.reader, "profile");
  json::Object pins;
  for (std::string_view key : identity_pin_keys) {
    const json::Value* value = profile != nullptr ? member(*profile, key) : nullptr;
    pins.set(std::string(key), value != nullptr ? *value : json::Value());
  }
  return json::Value(std::move(pins));
}

}  // namespace

Result<json::Value> draft_reader_bindings(const store::RecipeManifest& manifest) {
  KELBRIN_CHECK(store::validate_recipe_document(manifest.recipe));
  store::RecipeDocument working = manifest.recipe;

  json::Array declarations;
  if (const json::Value* bindings = member(working.structure, "bindings"); bindings != nullptr && bindings->is_array()) {
    declarations = bindings->as_array();
  }
  std::map<std::string, std::size_t, std::less<>> name_counts;
  for (const json::Value& declaration : declarations) {
    const json::Value* name = member(declaration, "name");
    if (name != nullptr && name->is_string()) ++name_counts[name->as_string()];
  }

  json::Array mappings;
  json::Array pending;
  if (declarations.empty()) {
    json::Object issue;
    issue.set("code", declarations_missing_code);
    issue.set("path", bindings_path);
    issue.set("message", declarations_missing_message);
    pending.emplace_back(std::move(issue));
  }
  for (std::size_t index = 0; index < declarations.size(); ++index) {
    const json::Value& declaration = declarations[index];
    const json::Value* name_value = member(declaration, "name");
    std::string name = name_value != nullptr && name_value->is_string() ? name_value->as_string() : std::string();
    auto counted = name_counts.find(name);
    if (counted != name_counts.end() && counted->second >= 2) {
      pending.push_back(pending_issue(std::move(name), index,
                                      new_error(binding_code::ambiguous, std::string(repeated_name_message))));
      continue;
    }
    Result<json::Value> mapping = draft_field_binding(manifest, working, declaration);
    if (mapping) {
      mappings.push_back(std::move(*mapping));
    } else {
      pending.push_back(pending_issue(std::move(name), index, mapping.error()));
    }
  }

  json::Value profile_check = source_profile_check(manifest, working);
  json::Object summary;
  summary.set("mapped", static_cast<std::uint64_t>(mappings.size()));
  summary.set("pending", static_cast<std::uint64_t>(pending.size()));
  json::Object validation;
  validation.set("currentRecipe", true);
  validation.set("sourceProfile", std::move(profile_check));
  json::Array limitation_texts;
  for (std::string_view limitation : limitations) limitation_texts.emplace_back(limitation);

  json::Object draft;
  draft.set("reviewed", false);
  draft.set("sourceRecipeId", manifest.recipe.id);
  draft.set("sourceRevision", manifest.revision);
  draft.set("sourceBuild", json::build_identity_to_json(manifest.build));
  draft.set("mappings", json::Value(std::move(mappings)));
  draft.set("pending", json::Value(std::move(pending)));
  draft.set("summary", json::Value(std::move(summary)));
  draft.set("identityPins", identity_pins(working));
  draft.set("validation", json::Value(std::move(validation)));
  draft.set("limitations", json::Value(std::move(limitation_texts)));

  json::Value& migration = working.metadata["migration"];
  if (!migration.is_object()) migration = json::Value::object();
  migration.as_object().set("bindingDraft", json::Value(std::move(draft)));

  KELBRIN_CHECK(store::validate_recipe_document(working));
  return store::recipe_document_to_value(working);
}

}  // namespace kelbrin::workflow
