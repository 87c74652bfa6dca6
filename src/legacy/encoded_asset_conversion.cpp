#include "legacy/encoded_asset_conversion.h"

#include <string>

#include "legacy/historical_document_errors.h"
#include "schema/document_validation.h"
#include "store/legacy_recipe_conversion.h"

namespace kelbrin::legacy {
namespace {

constexpr std::string_view current_schema = "kelbrin.encoded-asset.v2";
constexpr std::string_view first_schema = "kelbrin.encoded-asset.v1";

}  // namespace

Result<json::Value> convert_encoded_asset_descriptor(const json::Value& document) {
  json::Value copy = document;
  const json::Value* schema = copy.find("schema");
  const bool text = schema != nullptr && schema->is_string();
  if (!(text && schema->as_string() == current_schema)) {
    if (!(text && schema->as_string() == first_schema)) {
      return fail(store::error_code::asset_migration_unsupported,
                  std::string(conversion_message::encoded_asset_unsupported));
    }
    json::Object& descriptor = copy.as_object();
    descriptor.set("schema", json::Value(current_schema));
    descriptor.erase("owner");
    descriptor.erase("role");
  }
  KELBRIN_CHECK(schema::validate_current_asset(copy));
  return copy;
}

}  // namespace kelbrin::legacy
