#include "migration/migration_creation.h"
#include "core/utf8_path.h"

#include <algorithm>
#include <filesystem>
#include <memory>

#include "analysis/bounded_file_read.h"
#include "analysis/input_integrity.h"
#include "analysis/pe_image.h"
#include "core/sha256.h"
#include "core/text.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "json/writer.h"
#include "migration/committed_recipes.h"
#include "migration/migration_errors.h"
#include "migration/migration_identifiers.h"
#include "store/asset_store.h"
#include "store/operation_inputs.h"
#include "store/operations.h"
#include "store/pending_operations.h"
#include "store/revisions.h"
#include "store/staged_sources.h"
#include "store/store.h"
#include "store/store_values.h"

namespace kelbrin::migration {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view executable_role = "executable";
constexpr std::string_view executable_asset_kind = "executable";
constexpr std::string_view module_asset_kind = "module";

// The target executable, hashed, identified and parsed.
struct TargetExecutable {
  fs::path path;  // canonical
  BuildIdentity identity;
};

// The executable is streamed through SHA-256 first, with no bound, so an
// oversized file still gets its identity checked before it is refused;
// the bounded read then reuses that digest through the command's memo
// when the file is unchanged, and hashes again when it is not. That one
// read stages the copy the operation's retention publishes, unless the
// file is over the bound or the memo knows it already.
Result<TargetExecutable> load_target_executable(const MigrationCreation& request, const store::Store& store,
                                                analysis::InputFileSystem& files, store::StagedSources& staged) {
  if (!request.executable) {
    return fail(error_code::target_exe_required, std::string(creation_message::target_exe_required));
  }
  std::string product = request.product.value_or(std::string(default_target_product));
  if (!request.build_key) return fail(error_code::build_required, std::string(creation_message::build_required));
  analysis::VerifiedDigests* memo = files.operation_digests();
  KELBRIN_TRY(fs::path canonical, files.canonical_path(utf8_path(*request.executable)));
  KELBRIN_TRY(analysis::FileStamp stamp, files.stamp(canonical));
  const std::string path = path_utf8(canonical);
  KELBRIN_TRY(store::FileDigest digest, memo != nullptr && stamp.length <= analysis::max_input_file_bytes
                                            ? staged.stage(store, path, *memo)
                                            : store::hash_file_verified(path, memo));
  BuildIdentity identity{std::move(product), *request.build_key, digest.sha256};
  KELBRIN_CHECK(validate_build_identity(identity));
  KELBRIN_TRY(analysis::FileContents contents, analysis::read_file_contents_limited(files, canonical));
  KELBRIN_TRY(const std::string sha, analysis::file_contents_digest(files, canonical, contents));
  if (sha != ascii_lower(identity.executableSha256)) {
    return fail(analysis::error_code::input_identity_mismatch, std::string(creation_message::exe_hash_differs));
  }
  // Parsed only to be checked: sections view the bytes instead of copying them.
  const auto held = std::make_shared<const analysis::FileContents>(std::move(contents));
  const auto parsed = analysis::parse_pe64(held->bytes(), canonical, identity, sha, held);
  KELBRIN_CHECK(held->check_intact());
  KELBRIN_CHECK(parsed);
  return TargetExecutable{std::move(canonical), std::move(identity)};
}

Result<std::vector<store::RecipeManifest>> select_recipe_manifests(const MigrationCreation& request,
                                                                   const store::Store& store) {
  std::vector<store::RecipeManifest> selected;
  for (const std::string& file : request.recipe_files) {
    if (!request.read_document) return fail(error_from_io_message("no reader for recipe manifest files"));
    KELBRIN_TRY(json::Value document, request.read_document(file));
    KELBRIN_TRY(store::RecipeManifest supplied, json::read(store::recipe_manifest_record(), std::move(document)));
    // Only a revision the store committed is migrated: an edited file that
    // keeps an old revision text is refused, never used as read.
    KELBRIN_TRY(store::RecipeManifest committed, committed_recipe_manifest(store, supplied));
    selected.push_back(std::move(committed));
  }
  const std::optional<std::string_view> revision =
      request.revision ? std::optional<std::string_view>(*request.revision) : std::nullopt;
  for (const std::string& selector : request.recipe_selectors) {
    KELBRIN_TRY(store::RecipeManifest manifest, store::resolve_recipe_manifest(store, selector, revision));
    selected.push_back(std::move(manifest));
  }
  if (request.all) {
    KELBRIN_TRY(std::vector<store::RevisionSummary> rows, store::list_recipe_revisions(store, false));
    for (const store::RevisionSummary& row : rows) {
      KELBRIN_TRY(store::RecipeManifest manifest, store::resolve_recipe_manifest(store, row.id, row.revision));
      selected.push_back(std::move(manifest));
    }
  }
  sort_recipe_manifests(selected);
  if (selected.empty()) return fail(error_code::recipe_required, std::string(creation_message::recipe_required));
  return selected;
}

Result<std::uint64_t> file_size(analysis::InputFileSystem& files, const fs::path& path) {
  KELBRIN_TRY(analysis::FileStamp stamp, files.stamp(path));
  return stamp.length;
}

bool names_executable(std::string_view name) {
  return name.size() > 4 && ascii_equal_ignore_case(name.substr(name.size() - 4), ".exe");
}

// MIGRATION_INPUT_INVALID for a `--module-file NAME=PATH` whose file is the
// target executable under another name.
Error module_is_executable_error(const ModuleInput& module, const std::string& exe_name) {
  const std::string path = analysis::path_display_text(*module.path);
  return error_with_details(
      new_error(error_code::migration_input_invalid,
                "--module-file " + module.name + "=" + path + " is the target executable " + exe_name +
                    ": a run of the migrated recipe looks for " + module.name +
                    " among the modules the process loads, where this file is loaded as " + exe_name +
                    ", so the migration would be asked for again"),
      json::make_object({{"module", json::Value(module.name)},
                         {"path", json::Value(path)},
                         {"executable", json::Value(exe_name)},
                         {"nextAction", json::Value("copy " + exe_name + " to a file named " + module.name +
                                                    ", start the client from that copy, and migrate with "
                                                    "--target-exe <path of that copy> and without this "
                                                    "--module-file")}}));
}

struct TargetInputs {
  std::vector<AssetInput> files;  // the executable first, then the modules in collected order
  std::vector<ModuleIdentity> modules;
};

Result<TargetInputs> collect_target_inputs(const MigrationCreation& request, const TargetExecutable& exe,
                                           analysis::InputFileSystem& files) {
  TargetInputs inputs;
  const fs::path given = utf8_path(*request.executable);
  KELBRIN_TRY(std::uint64_t exe_bytes, file_size(files, given));
  inputs.files.push_back(
      AssetInput{exe.path, std::string(executable_asset_kind), std::nullopt, exe.identity.executableSha256, {}});
  inputs.modules.push_back(ModuleIdentity{analysis::path_display_text(given.filename()),
                                          exe.identity.executableSha256, exe_bytes, std::string(executable_role)});
  std::vector<ModuleInput> modules;
  if (request.module_inputs) {
    KELBRIN_TRY(modules, request.module_inputs());
  }
  for (const ModuleInput& module : modules) {
    if (!module.path) return fail(module_input_required_error(module.name));
    // A run finds each module of the binding by its name among those the
    // process loads; a client's executable is loaded under its own name
    // only, so an executable name given to its file would never be found.
    // (A DLL migrated as the target is analysed, not run: its old name
    // stays the way to reach its methods.)
    const std::string exe_name = analysis::path_display_text(given.filename());
    if (module.sha256 == exe.identity.executableSha256 && names_executable(module.name) &&
        !ascii_equal_ignore_case(module.name, exe_name))
      return fail(module_is_executable_error(module, exe_name));
    KELBRIN_TRY(std::uint64_t bytes, file_size(files, *module.path));
    // Recorded with the operation: an absolute path still names the file
    // when the migration is resumed from another folder.
    KELBRIN_TRY(fs::path source, files.canonical_path(*module.path));
    inputs.files.push_back(AssetInput{std::move(source), std::string(module_asset_kind), std::nullopt, module.sha256, {}});
    inputs.modules.push_back(ModuleIdentity{module.name, module.sha256, bytes, module.role});
  }
  sort_module_entries(inputs.modules);
  return inputs;
}

// `inputs` records where the target files were found, so that a run
// stopped before they were all retained can retain them when resumed.
Result<json::Value> creation_data(const BuildIdentity& target, const json::Value& modules,
                                  const std::vector<store::RecipeManifest>& manifests,
                                  std::span<const AssetInput> files) {
  json::Array recipes;
  for (const store::RecipeManifest& m : manifests) recipes.push_back(store::recipe_manifest_to_value(m));
  json::Object data;
  data.set("target", json::build_identity_to_json(target));
  data.set("modules", modules);
  data.set("moduleSetSha256", json::Value(canonical_json_sha256(modules)));
  data.set("recipes", json::Value(std::move(recipes)));
  data.set("steps", json::Value(json::Object()));
  data.set("bindings", json::Value(json::Object()));
  data.set("requests", json::Value(json::Array()));
  data.set("engine", json::Value(engine_version));
  KELBRIN_TRY(json::Value inputs, store::asset_inputs_to_json(files));
  data.set("inputs", std::move(inputs));
  return json::Value(std::move(data));
}

}  // namespace

std::string canonical_json_sha256(const json::Value& value) { return sha256_hex(json::canonical_json(value)); }

void sort_recipe_manifests(std::vector<store::RecipeManifest>& manifests) {
  std::stable_sort(manifests.begin(), manifests.end(), [](const store::RecipeManifest& a, const store::RecipeManifest& b) {
    if (a.recipe.id != b.recipe.id) return a.recipe.id < b.recipe.id;
    return a.revision < b.revision;
  });
  // A repeated revision of the same recipe is dropped; the recipe id is
  // compared too, so that no other recipe is ever lost to it.
  auto repeated = std::unique(manifests.begin(), manifests.end(),
                              [](const store::RecipeManifest& kept, const store::RecipeManifest& next) {
                                return kept.revision == next.revision && kept.recipe.id == next.recipe.id;
                              });
  manifests.erase(repeated, manifests.end());
}

void sort_module_entries(std::vector<ModuleIdentity>& modules) {
  std::stable_sort(modules.begin(), modules.end(), [](const ModuleIdentity& a, const ModuleIdentity& b) {
    return ascii_lower(a.name) < ascii_lower(b.name);
  });
}

json::Value migration_fingerprint_object(const std::vector<store::RecipeManifest>& manifests,
                                         const BuildIdentity& target, const json::Value& modules) {
  json::Array recipes;
  for (const store::RecipeManifest& m : manifests) {
    recipes.push_back(json::make_object({{"id", json::Value(m.recipe.id)}, {"revision", json::Value(m.revision)}}));
  }
  return json::make_object({
      {"recipes", json::Value(std::move(recipes))},
      {"target", json::build_identity_to_json(target)},
      {"modules", modules},
      {"engine", json::Value(engine_version)},
  });
}

Result<json::Value> create_migration_operation(const MigrationCreation& request, const store::Store& store,
                                               const MigrationServices& services, analysis::InputFileSystem& files) {
  analysis::VerifiedDigests* memo = files.operation_digests();
  // The target's staged copy; removed at the end unless it was published.
  store::StagedSources staged;
  KELBRIN_TRY(TargetExecutable exe, load_target_executable(request, store, files, staged));
  KELBRIN_TRY(std::vector<store::RecipeManifest> manifests, select_recipe_manifests(request, store));
  KELBRIN_TRY(TargetInputs inputs, collect_target_inputs(request, exe, files));

  const json::Value modules = json::write(json::codec::list(json::module_identity_record()), inputs.modules);
  const std::string fingerprint =
      canonical_json_sha256(migration_fingerprint_object(manifests, exe.identity, modules));
  const std::string id = request.operation_id ? *request.operation_id : default_migration_id(fingerprint);

  // Equal inputs continue the stored operation; an unreadable one is left
  // to the store's own checks when it is recorded.
  if (auto stored = store::read_operation(store, id)) {
    if (stored->fingerprint != fingerprint) {
      return fail(error_code::operation_conflict, std::string(creation_message::operation_bound));
    }
    // A run stopped while the target inputs were being retained left some
    // of them unstored: retain them now, or the run could never read them.
    if (stored->state == store::state_assets_pending || stored->state == store::state_missing_input) {
      KELBRIN_CHECK(store::put_operation_with_inputs(store, *stored, inputs.files, {&*stored, memo, &staged}));
    }
    return resume_migration_operation(request.inputs, store, id, services, files);
  }

  KELBRIN_TRY(json::Value data, creation_data(exe.identity, modules, manifests, inputs.files));
  store::PersistentOperation operation =
      store::new_pending_operation_from_str(id, migration_kind, fingerprint, std::move(data));
  for (const store::RecipeManifest& m : manifests) {
    operation.assets.insert(operation.assets.end(), m.assets.begin(), m.assets.end());
  }
  // The journal stores an operation of its own: an operation the store
  // would refuse for its depth is refused before anything is written.
  KELBRIN_CHECK(store::check_operation_depth(store::operation_to_json(operation)));
  KELBRIN_CHECK(services.journal(store, operation, false));
  KELBRIN_TRY(store::PersistentOperation recorded,
              store::put_operation_with_inputs(store, std::move(operation), inputs.files, {nullptr, memo, &staged}));
  KELBRIN_CHECK(apply_migration_inputs(request.inputs, store, std::move(recorded), files, memo));
  return services.run(store, id);
}

}  // namespace kelbrin::migration
