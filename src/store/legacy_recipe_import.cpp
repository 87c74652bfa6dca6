#include "store/legacy_recipe_import.h"

#include <string>
#include <utility>

#include "core/sha256.h"
#include "json/record.h"
#include "json/writer.h"
#include "store/archive_closure.h"
#include "store/legacy_source_identity.h"
#include "store/operation_inputs.h"
#include "store/pending_operations.h"
#include "store/recipe_save.h"
#include "store/store_files.h"

namespace kelbrin::store {
namespace {

constexpr std::string_view legacy_original_kind = "legacy-original";

std::string import_fingerprint(const json::Value& document, const BuildIdentity& build,
                               const std::vector<ModuleInput>& modules) {
  json::Array module_values;
  for (const ModuleInput& module : modules) {
    json::Object entry;
    entry.set("name", json::Value(module.name));
    entry.set("sha256", json::Value(module.sha256));
    module_values.push_back(json::Value(std::move(entry)));
  }
  json::Object subject;
  subject.set("original", document);
  subject.set("build", json::build_identity_to_json(build));
  subject.set("modules", json::Value(std::move(module_values)));
  return sha256_hex(json::canonical_json(json::Value(std::move(subject))));
}

/// Which detail of the failing service travels with the new details.
enum class FailureDetail : std::uint8_t { none, conversion, conflict };

/// Stores the operation as "conversion-failed" and returns the failure
/// with its details replaced.
Error finish_failed(const Store& store, PersistentOperation operation, Error failure, FailureDetail carried,
                    std::string_view input_path) {
  const std::string operation_id = operation.id;
  operation.state = std::string(state_conversion_failed);
  if (!operation.data.is_object()) operation.data = json::Value::object();
  operation.data.as_object().set("error", error_to_json(failure));
  if (auto stored = put_operation(store, std::move(operation)); !stored) return stored.error();
  json::Object details;
  details.set("operationId", json::Value(operation_id));
  details.set("originalFile", json::Value(input_path));
  if (carried == FailureDetail::conversion) details.set("conversion", failure.details);
  if (carried == FailureDetail::conflict) details.set("conflict", failure.details);
  return error_with_details(std::move(failure), json::Value(std::move(details)));
}

}  // namespace

Result<SaveOutcome> import_legacy_recipe(const Store& store, std::string_view input_path,
                                         const BuildIdentity& build,
                                         std::optional<std::filesystem::path> executable,
                                         std::vector<AssetInput> files, std::vector<ModuleInput> modules,
                                         const LegacyConverters& converters) {
  KELBRIN_TRY(json::Value document, read_bounded_json_file(input_path));
  const json::Value* schema = document.find("schema");
  if (schema != nullptr && schema->is_string() && schema->as_string() == recipe_schema) {
    KELBRIN_TRY(RecipeDocument recipe, json::read(recipe_document_record(), document));
    KELBRIN_CHECK(validate_recipe_document(recipe));
    KELBRIN_CHECK(check_legacy_source_identity(document, recipe, build));
    return save_recipe(store, SaveRequest{std::nullopt, std::move(recipe), build, std::move(executable),
                                          std::move(files), std::move(modules)});
  }

  const std::string fingerprint = import_fingerprint(document, build, modules);
  Result<std::vector<AssetInput>> closure =
      build_archive_closure(input_path, legacy_original_kind, ClosureMode::historical);
  json::Object data;
  data.set("source", json::Value(input_path));
  data.set("sourceSchema", schema != nullptr && document.is_object() ? *schema : json::Value());
  data.set("targetSchema", json::Value(recipe_schema));
  PersistentOperation operation = new_pending_operation(std::string(legacy_import_prefix) + fingerprint,
                                                        asset_import_kind, fingerprint, json::Value(std::move(data)));
  std::vector<AssetInput> recorded_inputs =
      closure ? *closure : std::vector<AssetInput>{new_asset_input(input_path, legacy_original_kind)};
  KELBRIN_TRY(operation, put_operation_with_inputs(store, std::move(operation), recorded_inputs));

  if (!closure) return fail(finish_failed(store, std::move(operation), closure.error(), FailureDetail::none, input_path));
  Result<RecipeDocument> converted = convert_historical_recipe(document, input_path, converters);
  if (!converted) {
    return fail(finish_failed(store, std::move(operation), converted.error(), FailureDetail::conversion, input_path));
  }
  if (auto identity = check_legacy_source_identity(document, *converted, build); !identity) {
    return fail(finish_failed(store, std::move(operation), identity.error(), FailureDetail::conflict, input_path));
  }
  std::vector<AssetInput> save_files = std::move(*closure);
  save_files.insert(save_files.end(), std::make_move_iterator(files.begin()), std::make_move_iterator(files.end()));
  KELBRIN_TRY(SaveOutcome outcome, save_recipe(store, SaveRequest{std::nullopt, std::move(*converted), build,
                                                                  std::move(executable), std::move(save_files),
                                                                  std::move(modules)}));
  operation.state = std::string(state_complete);
  if (!operation.data.is_object()) operation.data = json::Value::object();
  operation.data.as_object().set("saveOperationId", json::Value(outcome.operationId));
  KELBRIN_CHECK(put_operation(store, std::move(operation)));
  return outcome;
}

}  // namespace kelbrin::store
