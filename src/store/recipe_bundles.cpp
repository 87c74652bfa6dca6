/*
 * Exports one archived recipe revision to a new folder and imports such a folder into a store.
 * Export takes the read lock, resolves and verifies the revision, then has publish_new_folder make
 * a hidden sibling, which write_bundle_contents fills before the rename. Import checks the
 * document, manifest, closure, hashes and lengths without a lock, then takes the mutation lock and
 * leaves the writes to publish_bundle. Both directions compute the file set with closure_of, so
 * they agree on what a complete bundle holds.
 */
#include "store/recipe_bundles.h"
#include "core/utf8_path.h"

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "json/identity_records.h"
#include "json/record.h"
#include "json/writer.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/random.h"
#include "platform/temporary_folder.h"
#include "schema/document_validation.h"
#include "store/archive_closure.h"
#include "store/asset_refs.h"
#include "store/asset_store.h"
#include "store/leftover_temporaries.h"
#include "store/legacy_source_identity.h"
#include "store/mutation_lock.h"
#include "store/pending_operations.h"
#include "store/publication_finalizer.h"
#include "store/revisions.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"
#include "store/verified_copy.h"

namespace kelbrin::store {
namespace {

namespace msg {
constexpr std::string_view destination_exists = "choose a new export directory";
constexpr std::string_view export_needs_parent = "export needs a parent directory";
constexpr std::string_view expected_bundle = "expected kelbrin.bundle.v2";
constexpr std::string_view closure_differs = "bundle file list differs from recipe closure";
constexpr std::string_view file_differs = "bundle file differs from its content identity";
}  // namespace msg

constexpr std::string_view bundle_document_name = "bundle.json";
constexpr std::string_view bundle_assets_folder = "assets";
constexpr std::string_view import_operation_prefix = "import:";

/// Every asset's sha256 and every dependency, sorted and unique.
std::set<std::string> closure_of(const std::vector<AssetRef>& assets) {
  // Two references to hash a, one of them depending on b, give {a, b}: shared content counts once.
  std::set<std::string> closure;
  for (const AssetRef& ref : assets) {
    closure.insert(ref.sha256);
    closure.insert(ref.dependencies.begin(), ref.dependencies.end());
  }
  return closure;
}

// Links are not followed, so a symbolic link whose target is missing still counts as an entry and
// blocks an export to that name.
Result<bool> entry_exists(std::string_view path) {
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::no_follow));
  return attributes.has_value();
}

Result<std::vector<std::string>> bundle_files(const json::Value& document) {
  const json::Value* files = document.find("files");
  // An absent member is read as null, which leaves the refusal to the list reader. Order and
  // duplicates are kept as written; the caller compares the list as a set.
  auto list = json::cli_string_list_from_value(files != nullptr ? *files : json::Value());
  if (!list) return fail(json::error_from_json(list.error()));
  return std::move(*list);
}

/// Steps of the store phase of an import, under the caller's lock.
Result<void> publish_bundle(const Store& store, const LockToken& lock, std::string_view folder,
                            const RecipeManifest& manifest, PersistentOperation& operation) {
  // The operation is stored before the first asset, so an import that stops halfway leaves its
  // record behind in the pending state.
  KELBRIN_CHECK(write_operation_file(store, lock, operation));
  const std::string assets_folder = platform::join_path(folder, bundle_assets_folder);
  VerifiedDigests memo;
  for (const AssetRef& ref : manifest.assets) {
    // The files were hashed before the lock was taken, so each input carries its expected hash
    // into the store phase as well.
    AssetInput input{utf8_path(platform::join_path(assets_folder, ref.sha256)), ref.kind, ref.path, ref.sha256,
                     ref.dependencies};
    KELBRIN_CHECK(import_asset_file(store, lock, input, &memo));
  }
  KELBRIN_CHECK(verify_typed_asset_closure(store, manifest.assets));
  KELBRIN_CHECK(check_script_closure(manifest.recipe, manifest.assets));
  KELBRIN_CHECK(check_reader_module_inputs(manifest.recipe, manifest.modules));
  const std::string revision_file = revision_path(store, manifest.recipe.id, manifest.revision);
  // A revision file that is already there is never rewritten. It is read back and its revision
  // verified, which lets a repeated import pass while a damaged stored manifest stops it before
  // the index is touched.
  KELBRIN_TRY(bool present, entry_exists(revision_file));
  if (!present) {
    KELBRIN_CHECK(write_recipe_manifest_file(revision_file, manifest));
  } else {
    KELBRIN_TRY(RecipeManifest stored, read_recipe_manifest(revision_file));
    KELBRIN_CHECK(verify_manifest_revision(stored));
  }
  KELBRIN_CHECK(index_revision(store, manifest));
  KELBRIN_CHECK(finalize_published_revision(store, lock, manifest, &memo));
  // Set only after the assets, revision file, index row and finalizer have all succeeded; an
  // earlier failure returns with the stored record still pending.
  operation.state = std::string(state_complete);
  return write_operation_file(store, lock, operation);
}

}  // namespace

json::Value bundle_export_result_to_value(const BundleExportResult& result) {
  json::Object out;
  out.set("directory", json::Value(result.directory));
  out.set("revision", json::Value(result.revision));
  out.set("assets", json::Value(result.assets));
  return json::Value(std::move(out));
}

Result<BundleExportResult> export_recipe_bundle(const Store& store, std::string_view reference,
                                                std::optional<std::string_view> revision,
                                                std::string_view destination) {
  // A read that writes outside the home: no change runs while it reads.
  KELBRIN_TRY(ReadLock lock, ReadLock::acquire(store));
  KELBRIN_TRY(RecipeManifest manifest, resolve_recipe_manifest(store, reference, revision));
  KELBRIN_CHECK(verify_typed_asset_closure(store, manifest.assets));
  KELBRIN_CHECK(contained_path(destination));
  // This early test gives the specific error before any copying. The rename in publish_new_folder
  // still refuses a destination that appears later.
  KELBRIN_TRY(bool present, entry_exists(destination));
  if (present) return fail(error_code::export_destination_exists, std::string(msg::destination_exists));
  BundleExportResult result;
  // The callback fills result by reference, and result is returned only once the rename has
  // succeeded, so a caller never gets a result for a folder that was not published.
  KELBRIN_CHECK(publish_new_folder(store, destination, [&](const std::string& temporary) -> Result<void> {
    KELBRIN_CHECK(platform::create_directory(platform::join_path(temporary, bundle_assets_folder)));
    KELBRIN_TRY(result, write_bundle_contents(manifest, store, temporary, destination));
    return {};
  }));
  return result;
}

Result<void> publish_new_folder(const Store& store, std::string_view destination,
                                const std::function<Result<void>(const std::string&)>& fill) {
  std::optional<std::string> parent = destination_parent(destination);
  if (!parent) return fail(error_code::path_invalid, std::string(msg::export_needs_parent));
  KELBRIN_CHECK(platform::create_directories(*parent));

  KELBRIN_TRY(OutsideTemporary claim, OutsideTemporary::claim(store, *parent, OutsideKind::export_folder));
  const std::string& temporary = claim.path();
  Result<bool> created = platform::create_directory(temporary);
  if (!created) return fail(platform::error_at_destination(std::move(created).error(), temporary, destination));
  // False means the folder was already there. It is refused and left alone, since the cleanup
  // below would otherwise remove contents this call did not make.
  if (!*created) return fail(error_from_io_message("export folder already exists: " + temporary));
  // The outcome is held rather than returned at once, so the cleanup below runs whether the fill
  // or the rename failed. The rename is tried only after a complete fill.
  Result<void> outcome = fill(temporary);
  if (outcome) outcome = platform::rename_new(temporary, destination);
  // After success the folder was renamed away; after a failure it goes
  // with everything in it. A failed removal leaves only a hidden sibling.
  if (auto left = entry_exists(temporary); left && *left) (void)platform::remove_tree(temporary);
  if (!outcome) return fail(platform::error_at_destination(std::move(outcome).error(), temporary, destination));
  return outcome;
}

Result<BundleExportResult> write_bundle_contents(const RecipeManifest& manifest, const Store& store,
                                                 std::string_view temporary, std::string_view destination) {
  const std::set<std::string> closure = closure_of(manifest.assets);
  const std::string assets_folder = platform::join_path(temporary, bundle_assets_folder);
  json::Array files;
  // The set iterates in sorted order, which is what makes the file list in the document sorted.
  // Each copy is checked against the hash that names it.
  for (const std::string& sha256 : closure) {
    KELBRIN_TRY(std::string source, asset_path(store, sha256));
    KELBRIN_CHECK(copy_file_verified(source, platform::join_path(assets_folder, sha256), sha256));
    files.push_back(json::Value(sha256));
  }
  json::Object document;
  document.set("files", json::Value(std::move(files)));
  document.set("manifest", recipe_manifest_to_value(manifest));
  document.set("schema", json::Value(bundle_schema));
  KELBRIN_CHECK(write_immutable_file(platform::join_path(temporary, bundle_document_name),
                                     json::to_pretty_string(json::Value(std::move(document))),
                                     WriteMode::immutable));
  // The result names the final destination, not the temporary folder the files are in now. The
  // count is of distinct files, so three references to two hashes without further dependencies
  // report 2.
  return BundleExportResult{std::string(destination), manifest.revision, closure.size()};
}

Result<RecipeManifest> import_recipe_bundle(const Store& store, std::string_view folder) {
  KELBRIN_CHECK(contained_path(folder));
  KELBRIN_TRY(json::Value document, read_bounded_json_file(platform::join_path(folder, bundle_document_name)));
  // The document is validated before its members are taken out, and the explicit schema comparison
  // after it pins the type, since another kind of current asset is not a bundle.
  KELBRIN_CHECK(schema::validate_current_asset(document));
  const json::Value* schema = document.find("schema");
  if (schema == nullptr || !schema->is_string() || schema->as_string() != bundle_schema) {
    return fail(error_code::bundle_invalid, std::string(msg::expected_bundle));
  }
  const json::Value* manifest_value = document.find("manifest");
  KELBRIN_TRY(RecipeManifest manifest,
              json::read(recipe_manifest_record(), manifest_value != nullptr ? *manifest_value : json::Value()));
  KELBRIN_CHECK(verify_manifest_revision(manifest));
  KELBRIN_CHECK(check_legacy_source_identity(json::Value(), manifest.recipe, manifest.build));
  KELBRIN_TRY(std::vector<std::string> files, bundle_files(document));
  // References are validated before their hashes and dependencies enter the closure comparison.
  // That comparison uses sets, so a list [a, a, b] matches the closure {a, b}, while a missing or
  // additional name fails.
  for (const AssetRef& ref : manifest.assets) KELBRIN_CHECK(validate_asset_ref(ref));
  if (std::set<std::string>(files.begin(), files.end()) != closure_of(manifest.assets)) {
    return fail(error_code::bundle_closure_invalid, std::string(msg::closure_differs));
  }
  const std::string assets_folder = platform::join_path(folder, bundle_assets_folder);
  std::map<std::string, std::uint64_t> sizes;
  for (const std::string& file : files) {
    // The name must pass as an asset id before it is joined to the folder path and opened.
    KELBRIN_CHECK(check_asset_id(file));
    KELBRIN_TRY(FileDigest digest, hash_regular_file(platform::join_path(assets_folder, file)));
    if (digest.sha256 != file) return fail(error_code::bundle_hash_mismatch, std::string(msg::file_differs));
    sizes[file] = digest.bytes;
  }
  // A declared length the file does not have would fail the closure check
  // only after the operation and the assets were written.
  for (const AssetRef& ref : manifest.assets) {
    // The lookup cannot miss: the file list equals the closure, the closure holds the hash of
    // every reference, and the loop above stored a size for each file. A reference declaring 10
    // bytes for a 12-byte file fails here, even though its hash matches.
    std::uint64_t bytes = sizes.at(ref.sha256);
    if (bytes != ref.bytes) return fail(asset_mismatch_error(ref.sha256, bytes, ref.sha256));
  }

  // Reading and hashing are finished by now, so a slow or broken bundle does not hold up other
  // changes to the store.
  KELBRIN_TRY(MutationLock lock, MutationLock::acquire(store));
  json::Object data;
  data.set("recipeId", json::Value(manifest.recipe.id));
  data.set("revision", json::Value(manifest.revision));
  // The id is derived from the revision alone, so importing the same revision again names the same
  // operation instead of adding another.
  PersistentOperation operation = new_pending_operation(std::string(import_operation_prefix) + manifest.revision,
                                                        bundle_import_kind, manifest.revision,
                                                        json::Value(std::move(data)));
  // A new operation starts with no assets; the references are set before publish_bundle writes the
  // record for the first time, so even the pending record lists them.
  operation.assets = manifest.assets;
  KELBRIN_CHECK(publish_bundle(store, lock.token(), folder, manifest, operation));
  return manifest;
}

}  // namespace kelbrin::store
