#include "regressions/candidate_reader.h"
#include "core/utf8_path.h"

#include <set>

#include "core/sha256.h"
#include "json/identity_records.h"
#include "json/record.h"
#include "json/writer.h"
#include "regressions/regression_case.h"
#include "regressions/regression_documents.h"
#include "regressions/regression_errors.h"
#include "regressions/regression_helpers.h"
#include "store/deletion.h"
#include "store/operation_inputs.h"
#include "store/operations.h"
#include "store/recipe_document.h"
#include "store/records.h"

namespace kelbrin::regressions {
namespace {

constexpr std::string_view reader_operation_kind = "regression-reader-save";

Error scope_error() { return new_error(error_code::candidate_scope, std::string(message::candidate_scope)); }

Result<void> check_candidate_scope(const store::RecipeDocument& archived, const store::RecipeDocument& candidate) {
  if (candidate.id != archived.id) return fail(scope_error());
  if (!(candidate.parameters == archived.parameters)) return fail(scope_error());
  if (candidate.methods.size() != archived.methods.size()) return fail(scope_error());
  for (std::size_t i = 0; i < archived.methods.size(); ++i) {
    if (!(candidate.methods[i] == archived.methods[i])) return fail(scope_error());
  }
  if (!(candidate.structure == archived.structure)) return fail(scope_error());
  if (!(candidate.output == archived.output)) return fail(scope_error());
  return {};
}

Result<void> apply_candidate_recipe(store::RecipeManifest& working, json::Value document) {
  json::Value candidate_value;
  if (document.is_object() && document.find("recipe") != nullptr) {
    candidate_value = document.as_object().take("recipe");
  } else {
    candidate_value = std::move(document);
  }
  KELBRIN_TRY(store::RecipeDocument candidate, json::read(store::recipe_document_record(), std::move(candidate_value)));
  KELBRIN_CHECK(store::validate_recipe_document(candidate));
  KELBRIN_CHECK(check_candidate_scope(working.recipe, candidate));
  working.recipe.reader = std::move(candidate.reader);
  working.recipe.checks = std::move(candidate.checks);
  return {};
}

/// Imports the candidate files; the id of the operation that carries them.
Result<std::string> import_candidate_scripts(const CandidateOptions& options, const store::Store& store,
                                             store::RecipeManifest& working) {
  const json::Value& reader = working.recipe.reader;
  const json::Value* kind = reader.is_object() ? reader.find("kind") : nullptr;
  if (kind == nullptr || !kind->is_string() || kind->as_string() != "script") {
    return fail(error_code::reader_kind, std::string(message::script_reader));
  }
  const json::Value* entry = reader.find("entry");
  if (entry == nullptr || !entry->is_string()) {
    return fail(error_code::script_entry_required, std::string(message::reader_entry));
  }
  std::vector<AssetInput> inputs;
  inputs.push_back(AssetInput{utf8_path(*options.script), std::string(script_source_kind), entry->as_string(), std::nullopt, {}});
  for (const std::string& dependency : options.dependencies) {
    const std::size_t eq = dependency.find('=');
    if (eq == std::string::npos) {
      return fail(error_code::dependency_invalid, std::string(message::candidate_dependency));
    }
    inputs.push_back(AssetInput{utf8_path(dependency.substr(eq + 1)), std::string(script_source_kind), dependency.substr(0, eq),
                                std::nullopt, {}});
  }
  json::Array input_values;
  std::set<std::string, std::less<>> replaced;
  for (const AssetInput& input : inputs) {
    input_values.push_back(json::write(json::asset_input_record(), input));
    replaced.insert(*input.path);
  }
  const std::string fingerprint = sha256_hex(json::canonical_json(json::make_object(
      {{"revision", json::Value(working.revision)}, {"inputs", json::Value(std::move(input_values))}})));
  // The id follows the inputs, so two different candidates never share one.
  store::PersistentOperation operation = store::pending_operation_for_save(
      "regression-reader:" + fingerprint, std::string(reader_operation_kind), fingerprint,
      json::make_object({{"recipeId", json::Value(working.recipe.id)}}));
  operation.assets = collect_unlisted_script_sources(working.assets, replaced);
  KELBRIN_TRY(store::PersistentOperation stored, store::put_operation_with_inputs(store, operation, inputs));
  if (stored.state == store::state_missing_input) {
    const json::Value* missing = stored.data.find("missingFiles");
    return fail(error_with_details(
        new_error(error_code::candidate_input_missing, std::string(message::candidate_missing)),
        json::make_object({{"operationId", json::Value(stored.id)},
                           {"missingFiles", missing != nullptr ? *missing : json::Value()}})));
  }
  working.assets = stored.assets;
  return stored.id;
}

Result<std::string> retain_candidate(const store::Store& store, const store::RecipeManifest& working) {
  const std::string digest = reader_digest(working.recipe.reader, working.recipe.checks, working.assets);
  json::Array assets;
  for (const AssetRef& ref : working.assets) assets.push_back(json::write(json::asset_ref_record(), ref));
  json::Value document = json::make_object({
      {"schema", json::Value(reader_schema)},
      {"recipeId", json::Value(working.recipe.id)},
      {"recipeRevision", json::Value(working.revision)},
      {"readerSha256", json::Value(digest)},
      {"recipe", store::recipe_document_to_value(working.recipe)},
      {"assets", json::Value(std::move(assets))},
  });
  KELBRIN_CHECK(validate_regression_reader(document));
  const std::string id = sha256_hex(json::canonical_json(document));
  KELBRIN_CHECK(store::put_record(store, reader_record_kind, id, std::move(document), working.assets));
  return id;
}

}  // namespace

Result<ReaderUnderTest> prepare_regression_reader(const CandidateOptions& options, const store::Store& store,
                                                  const store::RecipeManifest& manifest) {
  ReaderUnderTest out{manifest, std::nullopt};
  if (!options.read_input && !options.script) return out;
  if (options.read_input) {
    KELBRIN_TRY(json::Value document, options.read_input());
    KELBRIN_CHECK(apply_candidate_recipe(out.manifest, std::move(document)));
  }
  if (!options.script) {
    KELBRIN_TRY(out.reader_ref, retain_candidate(store, out.manifest));
    return out;
  }
  KELBRIN_TRY(std::string operation_id, import_candidate_scripts(options, store, out.manifest));
  KELBRIN_TRY(out.reader_ref, retain_candidate(store, out.manifest));
  KELBRIN_CHECK(store::delete_operation(store, operation_id));
  return out;
}

}  // namespace kelbrin::regressions
