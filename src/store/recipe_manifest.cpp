#include "store/recipe_manifest.h"

#include "core/sha256.h"
#include "core/text.h"
#include "json/record.h"
#include "json/writer.h"
#include "schema/document_validation.h"
#include "store/asset_refs.h"
#include "store/store_errors.h"
#include "store/store_files.h"
#include "store/store_values.h"

namespace kelbrin::store {
namespace {

namespace manifest_msg {
constexpr std::string_view schema = "expected kelbrin.recipe-manifest.v2; migrate historical assets explicitly";
constexpr std::string_view module_unique = "module basename must be nonempty and unique";
constexpr std::string_view main_hash = "main module hash differs from build EXE";
constexpr std::string_view module_reference = "module requires a matching retained binary reference";
constexpr std::string_view one_main = "committed archive must identify exactly one main EXE";
constexpr std::string_view closure = "dependency is omitted from typed manifest closure";
constexpr std::string_view hash_mismatch = "recipe manifest differs from its revision or module identity";
}  // namespace manifest_msg

Error manifest_error_at(std::string_view code, std::string_view text, std::string pointer) {
  json::Object details;
  details.set("path", json::Value(std::move(pointer)));
  return error_with_details(new_error(code, std::string(text)), json::Value(std::move(details)));
}

json::Value manifest_build_value(const BuildIdentity& build) {
  json::Object o;
  o.set("product", json::Value(build.product));
  o.set("buildKey", json::Value(build.buildKey));
  o.set("executableSha256", json::Value(build.executableSha256));
  return json::Value(std::move(o));
}

}  // namespace

const json::Record<RecipeManifest>& recipe_manifest_record() {
  using namespace json;
  using M = RecipeManifest;
  static const auto r = record<M>(
      "RecipeManifest", unknown_keys::refuse, field("schema", &M::schema, codec::text),
      field("revision", &M::revision, codec::text), field("operationId", &M::operationId, codec::text),
      field("createdAt", &M::createdAt, codec::u64),
      field("recipe", &M::recipe, recipe_document_record()),
      field("build", &M::build, build_identity_record()),
      field("assets", &M::assets, codec::list(asset_ref_record())),
      field("modules", &M::modules, codec::list(module_identity_record()), presence::defaulted),
      field("moduleSetSha256", &M::moduleSetSha256, codec::text));
  return r;
}

json::Value recipe_manifest_to_value(const RecipeManifest& manifest) {
  return json::write(recipe_manifest_record(), manifest);
}

std::string recipe_manifest_file_text(const RecipeManifest& manifest) {
  return json::to_store_text(recipe_manifest_record(), manifest);
}

Result<void> write_recipe_manifest_file(std::string_view path, const RecipeManifest& manifest) {
  return write_immutable_file(path, recipe_manifest_file_text(manifest), WriteMode::immutable);
}

Result<RecipeManifest> read_recipe_manifest(std::string_view path) {
  KELBRIN_TRY(json::Value document, read_bounded_json_file(path));
  KELBRIN_CHECK(schema::validate_current_asset(document));
  return json::read(recipe_manifest_record(), std::move(document));
}

std::string compute_module_set_sha256(const std::vector<ModuleIdentity>& modules) {
  return sha256_hex(json::canonical_json(module_identities_to_value(modules)));
}

std::string compute_manifest_revision(const RecipeDocument& recipe, const BuildIdentity& build,
                                      const std::vector<AssetRef>& assets,
                                      const std::vector<ModuleIdentity>& modules) {
  json::Object o;
  o.set("recipe", recipe_document_to_value(recipe));
  o.set("build", manifest_build_value(build));
  o.set("assets", asset_refs_to_value(assets));
  o.set("modules", module_identities_to_value(modules));
  return sha256_hex(json::canonical_json(json::Value(std::move(o))));
}

Result<void> validate_recipe_manifest(const RecipeManifest& manifest) {
  if (manifest.schema != recipe_manifest_schema) {
    return fail(manifest_error_at(error_code::asset_migration_required, manifest_msg::schema, "/schema"));
  }
  KELBRIN_CHECK(schema::validate_document(recipe_manifest_to_value(manifest), "recipe-manifest"));
  KELBRIN_CHECK(validate_recipe_document(manifest.recipe));
  KELBRIN_CHECK(validate_build_identity(manifest.build));
  std::vector<std::string> names;
  std::size_t executables = 0;
  for (std::size_t i = 0; i < manifest.modules.size(); ++i) {
    const ModuleIdentity& module = manifest.modules[i];
    const std::string pointer = "/modules/" + std::to_string(i);
    std::string lowered = ascii_lower(module.name);
    for (const std::string& earlier : names) {
      if (earlier == lowered) {
        return fail(manifest_error_at(error_code::module_identity_invalid, manifest_msg::module_unique, pointer + "/name"));
      }
    }
    names.push_back(std::move(lowered));
    if (module.role == "executable") {
      if (module.sha256 != manifest.build.executableSha256) {
        return fail(manifest_error_at(error_code::module_identity_invalid, manifest_msg::main_hash, pointer + "/sha256"));
      }
      ++executables;
    }
    if (!assets_contain_module_content(manifest.assets, module.sha256, module.bytes)) {
      return fail(manifest_error_at(error_code::module_reference_missing, manifest_msg::module_reference, pointer));
    }
  }
  if (executables != 1) return fail(manifest_error_at(error_code::module_identity_invalid, manifest_msg::one_main, "/modules"));
  for (const AssetRef& asset : manifest.assets) {
    KELBRIN_CHECK(validate_asset_ref(asset));
    for (const std::string& dependency : asset.dependencies) {
      bool found = false;
      for (const AssetRef& other : manifest.assets) found = found || other.sha256 == dependency;
      if (!found) return fail(manifest_error_at(error_code::asset_closure_invalid, manifest_msg::closure, "/assets"));
    }
  }
  return {};
}

Result<void> verify_manifest_revision(const RecipeManifest& manifest) {
  KELBRIN_CHECK(validate_recipe_manifest(manifest));
  if (compute_manifest_revision(manifest.recipe, manifest.build, manifest.assets, manifest.modules) !=
          manifest.revision ||
      compute_module_set_sha256(manifest.modules) != manifest.moduleSetSha256) {
    return fail(error_code::manifest_hash_mismatch, std::string(manifest_msg::hash_mismatch));
  }
  return {};
}

Result<void> check_recipe_manifest_document(const json::Value& document) {
  KELBRIN_TRY(RecipeManifest manifest, json::read(recipe_manifest_record(), document));
  return validate_recipe_manifest(manifest);
}

}  // namespace kelbrin::store
