#include "migration/linked_restart.h"

#include <algorithm>
#include <cctype>

#include "core/sha256.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "json/writer.h"
#include "migration/json_reading_internal.h"
#include "migration/migration_errors.h"
#include "migration/migration_identifiers.h"
#include "migration/migration_inputs.h"
#include "store/operation_inputs.h"
#include "store/operations.h"
#include "store/recipe_manifest.h"

namespace kelbrin::migration {
namespace {

constexpr std::string_view restart_policy = "linked-restart-v1";

Result<json::Value> required_data_member(const store::PersistentOperation& op, std::string_view name) {
  if (!op.data.is_object()) {
    return fail(error_from_json(json::JsonError{"invalid type: operation data, expected a map", 0, 0}));
  }
  const json::Value* v = op.data.as_object().find(name);
  if (v == nullptr) return fail(error_from_json(json::JsonError{"missing field `" + std::string(name) + "`", 0, 0}));
  return *v;
}

bool blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

bool hex64(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); });
}

Result<std::string> parent_id_of(const RestartRequest& request) {
  if (!request.positionals.empty()) return request.positionals.front();
  if (!request.ids.empty()) return request.ids.back();
  return fail(error_code::operation_required, std::string(message::parent_id_required));
}

struct ParentInputs {
  BuildIdentity target;
  std::vector<ModuleIdentity> modules;
  std::vector<store::RecipeManifest> recipes;
  MigrationInputs inputs;
};

Result<ParentInputs> read_parent_inputs(const store::PersistentOperation& parent) {
  ParentInputs p;
  KELBRIN_TRY(json::Value target_value, required_data_member(parent, "target"));
  KELBRIN_TRY(p.target, read_json(json::cli_build_identity_from_value(std::move(target_value))));
  if (blank(p.target.product) || blank(p.target.buildKey) || !hex64(p.target.executableSha256)) {
    return fail(error_code::build_identity_invalid, std::string(message::build_identity_required));
  }
  KELBRIN_TRY(json::Value modules_value, required_data_member(parent, "modules"));
  KELBRIN_TRY(p.modules, read_json(json::cli_module_identity_list_from_value(std::move(modules_value))));
  const auto executables = std::count_if(p.modules.begin(), p.modules.end(), [&](const ModuleIdentity& m) {
    return m.role == "executable" && m.sha256 == p.target.executableSha256;
  });
  if (executables != 1) {
    return fail(error_code::restart_target_identity_invalid, std::string(message::one_exact_executable));
  }
  KELBRIN_TRY(json::Value recipes_value, required_data_member(parent, "recipes"));
  KELBRIN_TRY(p.recipes,
              read_json(json::read_value(json::codec::list(store::recipe_manifest_record()), std::move(recipes_value))));
  if (p.recipes.empty()) return fail(error_code::recipe_required, std::string(message::no_recipe_snapshots));
  for (const store::RecipeManifest& manifest : p.recipes) KELBRIN_CHECK(store::validate_recipe_manifest(manifest));
  KELBRIN_TRY(p.inputs, cli_migration_inputs_from_value(parent));
  KELBRIN_TRY(json::Value raw_modules, required_data_member(parent, "modules"));
  const json::Value* declared = parent.data.as_object().find("moduleSetSha256");
  if (declared == nullptr || !declared->is_string() ||
      sha256_hex(json::canonical_json(raw_modules)) != declared->as_string()) {
    return fail(error_code::restart_target_identity_invalid, std::string(message::module_set_hash_differs));
  }
  return p;
}

Result<json::Value> input_snapshot(const ParentInputs& p, const store::PersistentOperation& parent) {
  json::Array recipes;
  for (const store::RecipeManifest& m : p.recipes) recipes.push_back(store::recipe_manifest_to_value(m));
  KELBRIN_TRY(json::Value inputs, migration_inputs_to_json(p.inputs));
  return json::make_object({
      {"target", json::build_identity_to_json(p.target)},
      {"modules", json::write(json::codec::list(json::module_identity_record()), p.modules)},
      {"recipes", json::Value(std::move(recipes))},
      {"analysisInputs", std::move(inputs)},
      {"assets", json::write(json::codec::list(json::asset_ref_record()), parent.assets)},
  });
}

Result<std::vector<AssetRef>> parent_module_assets(const ParentInputs& p, const store::PersistentOperation& parent) {
  std::vector<AssetRef> refs;
  for (const ModuleIdentity& module : p.modules) {
    auto found = std::find_if(parent.assets.begin(), parent.assets.end(),
                              [&](const AssetRef& a) { return a.sha256 == module.sha256; });
    if (found == parent.assets.end()) {
      return fail(error_with_details(
          new_error(error_code::restart_target_input_required, std::string(message::target_module_not_archived)),
          json::make_object({{"module", json::write(json::module_identity_record(), module)}})));
    }
    refs.push_back(*found);
  }
  return refs;
}

store::PersistentOperation build_successor(const store::PersistentOperation& parent, std::string id,
                                           std::string fingerprint, const std::string& snapshot_sha256) {
  json::Value data = parent.data;
  json::Object& d = data.as_object();
  d.set("steps", json::Value(json::Object()));
  d.set("bindings", json::Value(json::Object()));
  d.set("requests", json::Value(json::Array()));
  d.set("remaining", json::Value(json::Array()));
  d.set("recovery", json::Value(json::Array()));
  d.set("completedMethods", json::Value(0));
  d.set("engine", json::Value(engine_version));
  d.erase("summary");
  d.erase("performance");
  d.erase("timings");
  const json::Value* parent_engine = parent.data.as_object().find("engine");
  d.set("restart",
        json::make_object({
            {"parentOperationId", json::Value(parent.id)},
            {"parentFingerprint", json::Value(parent.fingerprint)},
            {"parentOperationSha256", json::Value(sha256_hex(json::canonical_json(store::operation_to_json(parent))))},
            {"parentEngine", parent_engine ? *parent_engine : json::Value()},
            {"inputSnapshotSha256", json::Value(snapshot_sha256)},
            {"completedResultsInherited", json::Value(false)},
            {"externalProofsInherited", json::Value(false)},
        }));
  store::PersistentOperation successor = store::pending_operation_for_save(
      std::move(id), std::string(migration_kind), std::move(fingerprint), std::move(data));
  successor.assets = parent.assets;
  return successor;
}

}  // namespace

Result<json::Value> restart_migration_operation(const RestartRequest& request, const store::Store& store,
                                                const MigrationRun& run, analysis::InputFileSystem& files,
                                                analysis::VerifiedDigests* digests) {
  KELBRIN_TRY(std::string parent_id, parent_id_of(request));
  KELBRIN_TRY(store::PersistentOperation parent, store::read_named_operation(store, parent_id));
  if (parent.kind != migration_kind) {
    return fail(error_code::operation_kind, std::string(message::restart_requires_migration));
  }
  KELBRIN_TRY(ParentInputs inputs, read_parent_inputs(parent));
  KELBRIN_TRY(json::Value snapshot, input_snapshot(inputs, parent));
  const std::string snapshot_sha256 = sha256_hex(json::canonical_json(snapshot));
  const std::string fingerprint = sha256_hex(json::canonical_json(json::make_object({
      {"parentId", json::Value(parent.id)},
      {"parentFingerprint", json::Value(parent.fingerprint)},
      {"snapshotSha256", json::Value(snapshot_sha256)},
      {"engine", json::Value(engine_version)},
      {"policy", json::Value(restart_policy)},
  })));
  const std::string successor_id =
      request.operation_ids.empty() ? restart_successor_id(fingerprint) : request.operation_ids.back();
  if (successor_id == parent.id) {
    return fail(error_code::restart_parent_overwrite, std::string(message::successor_differs_from_parent));
  }

  store::PersistentOperation successor;
  if (auto existing = store::read_operation(store, successor_id)) {
    if (existing->kind != migration_kind || existing->fingerprint != fingerprint) {
      return fail(error_code::operation_conflict, std::string(message::successor_bound_elsewhere));
    }
    successor = std::move(*existing);
  } else {
    KELBRIN_TRY(std::vector<AssetRef> module_assets, parent_module_assets(inputs, parent));
    KELBRIN_CHECK(store::check_asset_closure_locked(store, module_assets));
    KELBRIN_TRY(successor, store::put_operation(store, build_successor(parent, successor_id, fingerprint,
                                                                        snapshot_sha256)));
  }
  KELBRIN_TRY(successor, apply_migration_inputs(request.inputs, store, std::move(successor), files, digests));
  return run(store, successor.id);
}

}  // namespace kelbrin::migration
