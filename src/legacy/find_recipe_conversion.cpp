#include "legacy/find_recipe_conversion.h"

#include "legacy/legacy_provenance.h"
#include "schema/document_validation.h"

namespace kelbrin::legacy {
namespace {

// A `source` that is present but neither an object nor null is left as it
// is: the catalog check refuses it.
void complete_source_product(json::Value& copy) {
  json::Value* source = copy.find("source");
  if (source != nullptr && source->is_object()) {
    const json::Value* product = source->find("product");
    if (product != nullptr && !product->is_null()) return;
    source->as_object().set("product", product_from_build_key(source->find("buildKey")));
    return;
  }
  if (source == nullptr || source->is_null()) {
    copy.as_object().set("source",
                         json::make_object({{"product", product_from_build_key(nullptr)}}));
  }
}

}  // namespace

Result<json::Value> convert_legacy_find_recipe(const json::Value& document) {
  const std::string* schema = text_member(document, "schema");
  if (schema != nullptr && *schema == runtime_find_schema) {
    KELBRIN_CHECK(schema::validate_current_asset(document));
    return document;
  }
  if (schema == nullptr || *schema != find_recipe_v1_schema) {
    return fail(error_code::legacy_find_schema_unsupported,
                std::string(legacy_find_schema_message));
  }
  json::Value copy = document;
  copy.as_object().set("schema", runtime_find_schema);
  complete_source_product(copy);
  copy.as_object().erase("evidence");
  copy.as_object().erase("validation");
  json::Value record = conversion_record(*schema, document);
  record.as_object().set("original", document);
  copy.as_object().set("metadata", json::make_object({{"conversion", std::move(record)}}));
  KELBRIN_CHECK(schema::validate_current_asset(copy));
  return copy;
}

}  // namespace kelbrin::legacy
