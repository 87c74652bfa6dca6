#include "legacy/recipe_family_conversion.h"
#include "core/utf8_path.h"

#include <string>

#include "analysis/locator/locator_method.h"
#include "legacy/method_conversion.h"
#include "legacy/profile_conversion.h"
#include "store/recipe_document.h"

namespace kelbrin::legacy {
namespace {

std::string path_text(const std::filesystem::path& path) { return path_utf8(path); }

}  // namespace

const store::LegacyConverters& historical_recipe_converters() {
  static const store::LegacyConverters converters{
      [](const json::Value& profile) { return convert_historical_profile(profile); },
      // A current locator passes as it is; a historical method becomes one.
      [](const json::Value& method) -> Result<json::Value> {
        const json::Value* schema = method.is_object() ? method.find("schema") : nullptr;
        if (schema != nullptr && schema->is_string() && schema->as_string() == analysis::locator_schema) {
          return store::current_document_converters().method(method);
        }
        return convert_legacy_method_document(method);
      },
  };
  return converters;
}

Result<json::Value> convert_historical_recipe_family(const json::Value& document,
                                                     const std::filesystem::path& canonical_input) {
  return convert_historical_recipe_family(document, canonical_input, historical_recipe_converters());
}

Result<json::Value> convert_historical_recipe_family(const json::Value& document,
                                                     const std::filesystem::path& canonical_input,
                                                     const store::LegacyConverters& converters) {
  KELBRIN_TRY(store::RecipeDocument recipe,
              store::convert_historical_recipe(document, path_text(canonical_input), converters));
  return store::recipe_document_to_value(recipe);
}

}  // namespace kelbrin::legacy
