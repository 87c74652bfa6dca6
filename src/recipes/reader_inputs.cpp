#include "recipes/reader_inputs.h"

#include "analysis/locator/method_parameters.h"
#include "recipes/reader_binding_classification.h"
#include "recipes/reader_readiness.h"
#include "runtime/profile/profile_subset.h"

namespace kelbrin::recipes {

bool is_profile_reader(const json::Value& reader) {
  const json::Value* kind = reader.is_object() ? reader.find("kind") : nullptr;
  return kind != nullptr && kind->is_string() && kind->as_string() == "profile";
}

Result<json::Value> reader_with_field_subset(const json::Value& reader, const std::vector<std::string>& fields) {
  json::Value copy = reader;
  if (!is_profile_reader(copy) || fields.empty()) return copy;
  const json::Value* profile = copy.find("profile");
  KELBRIN_TRY(json::Value subset,
              runtime::profile::select_profile_subset(profile != nullptr ? *profile : json::Value(), fields));
  copy.as_object().set("profile", std::move(subset));
  return copy;
}

Result<json::Value> bind_reader_parameters(const json::Value& reader, const json::Value& bound,
                                           const std::vector<std::string>& fields) {
  KELBRIN_TRY(json::Value subset, reader_with_field_subset(reader, fields));
  return analysis::substitute_parameters(subset, bound, 0);
}

Result<json::Value> check_reader_bindings(const store::RecipeDocument& recipe, const BuildIdentity& source,
                                          const BuildIdentity& target, const std::vector<std::string>& fields) {
  store::RecipeDocument copy = recipe;
  KELBRIN_TRY(copy.reader, reader_with_field_subset(recipe.reader, fields));
  json::Value readiness = check_reader_readiness(copy, source, target);
  if (!is_cross_build(source, target)) return readiness;
  const json::Value* blocked = readiness.find("blockedInputs");
  if (is_profile_reader(copy.reader) && blocked != nullptr && blocked->is_array() && !blocked->as_array().empty()) {
    return fail(error_with_details(
        new_error(error_code::reader_bindings_required, std::string(reader_message::bindings_required)),
        std::move(readiness)));
  }
  return readiness;
}

}  // namespace kelbrin::recipes
