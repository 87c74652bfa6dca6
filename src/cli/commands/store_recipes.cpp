// The store side of the recipes group: listing, showing and checking the
// retained revisions, save progress and resumption, the two-step deletion
// of a retention root, and the index rebuild.
#include "cli/commands/store_commands.h"
#include "cli/commands/store_inputs.h"
#include "store/asset_refs.h"
#include "store/asset_retention.h"
#include "store/deletion.h"
#include "store/mutation_lock.h"
#include "store/operations.h"
#include "store/recipe_manifest.h"
#include "store/recipe_save.h"
#include "store/reindex.h"
#include "store/revisions.h"
#include "store/store_errors.h"
#include "store/store_integrity.h"
#include "store/store_values.h"
#include "core/utf8_path.h"

namespace kelbrin::cli {
namespace {

constexpr std::string_view recipe_kind = "recipe";
constexpr std::string_view operation_kind = "operation";
constexpr std::string_view delete_next_action =
    "Repeat with --execute to remove this retention root, then run assets cleanup --execute";
constexpr std::string_view referenced_next_action =
    "Delete the records of referencedBy first (recipes delete <id> --kind <kind> --execute); --execute "
    "refuses this revision while any refers to it";

namespace msg {
inline constexpr std::string_view supply_operation_id = "supply --operation-id";
inline constexpr std::string_view revision_needs_recipe = "--revision selects a recipe revision; use it with --kind recipe";
}  // namespace msg

Result<json::Value> root_value(const store::Store& store) { return store::path_to_value(store.root()); }

struct DeletionTarget {
  std::string kind;
  std::string id;
  std::optional<store::RecipeManifest> manifest;
};

Result<DeletionTarget> deletion_target(const CommandInvocation& invocation, const store::Store& store) {
  DeletionTarget target;
  std::optional<std::string> revision;
  if (auto operation = option_value(invocation.options, "operation-id")) {
    target.kind = std::string(operation_kind);
    target.id = *operation;
  } else {
    target.kind = option_value(invocation.options, "kind").value_or(std::string(recipe_kind));
    KELBRIN_TRY(target.id, recipe_selector_from_command(invocation));
    // A named revision is the one deleted, never silently the newest.
    revision = option_value(invocation.options, "revision");
    if (revision && target.kind != recipe_kind) {
      return fail(new_error(error_code::argument_invalid, std::string(msg::revision_needs_recipe)));
    }
  }
  if (target.kind == recipe_kind) {
    KELBRIN_TRY(target.manifest, store::resolve_recipe_manifest(store, target.id, revision));
  }
  return target;
}

bool keeps_target(const store::RootUsage& root, const DeletionTarget& target) {
  if (target.manifest) {
    std::string prefix = std::string(recipe_kind) + ":" + target.manifest->recipe.id + ":" +
                         target.manifest->revision + ":";
    return root.source.starts_with(prefix);
  }
  return root.source == "record:" + target.kind + ":" + target.id || root.source.ends_with(":" + target.id);
}

json::Value affected_roots(const store::StorageUsage& usage, const DeletionTarget& target) {
  store::StorageUsage kept;
  for (const store::RootUsage& root : usage.roots) {
    if (keeps_target(root, target)) kept.roots.push_back(root);
  }
  json::Value value = store::storage_usage_to_value(kept);
  return value.as_object().take("roots");
}

Result<void> delete_target(const store::Store& store, const DeletionTarget& target) {
  if (target.kind == operation_kind) return store::delete_operation(store, target.id);
  if (target.manifest) {
    return store::delete_recipe_revision(store, target.manifest->recipe.id, target.manifest->revision);
  }
  return store::delete_record(store, target.kind, target.id);
}

}  // namespace

Result<json::Value> run_recipes_list(const CommandInvocation& invocation, const store::Store& store) {
  KELBRIN_TRY(std::vector<store::RevisionSummary> revisions,
              store::list_recipe_revisions(store, has_flag(invocation.flags, "all")));
  json::Object result;
  KELBRIN_TRY(json::Value home, root_value(store));
  result.set("home", std::move(home));
  result.set("recipes", store::revision_summaries_to_json(revisions));
  return json::Value(std::move(result));
}

Result<json::Value> run_recipes_show(const CommandInvocation& invocation, const store::Store& store) {
  KELBRIN_TRY(std::string selector, recipe_selector_from_command(invocation));
  std::optional<std::string> revision = option_value(invocation.options, "revision");
  KELBRIN_TRY(store::RecipeManifest manifest, store::resolve_recipe_manifest(store, selector, revision));
  return store::recipe_manifest_to_value(manifest);
}

Result<json::Value> run_recipes_path(const CommandInvocation&, const store::Store& store) {
  json::Object result;
  KELBRIN_TRY(json::Value home, root_value(store));
  result.set("home", home);
  result.set("recipeHome", std::move(home));
  KELBRIN_TRY(json::Value assets, store::path_to_value(store.path(store::layout::assets)));
  result.set("assets", std::move(assets));
  KELBRIN_TRY(json::Value manifests, store::path_to_value(store.path(store::layout::revisions)));
  result.set("manifests", std::move(manifests));
  return json::Value(std::move(result));
}

Result<json::Value> run_recipes_check(const CommandInvocation&, const store::Store& store) {
  // The check reads the documents, not the index: damage anywhere in the
  // index is looked for here, and rebuilt as any command that meets it does.
  // A store that may not be written now (a read-only medium, a full disk)
  // is checked as it is.
  if (auto recovered = store::recover_damaged_index(store);
      !recovered && !store::store_unwritable(recovered.error())) {
    return fail(std::move(recovered).error());
  }
  KELBRIN_TRY(store::IntegrityReport report, store::check_store_integrity(store));
  json::Object result;
  result.set("ok", report.issues.empty());
  result.set("report", store::integrity_report_to_json(report));
  return json::Value(std::move(result));
}

Result<json::Value> run_recipes_status(const CommandInvocation& invocation, const store::Store& store) {
  if (auto id = option_value(invocation.options, "operation-id")) {
    KELBRIN_TRY(store::PersistentOperation operation, store::read_named_operation(store, *id));
    json::Value shown = store::operation_to_json(operation);
    store::show_asset_files_in_home(store, shown);
    return shown;
  }
  KELBRIN_TRY(json::Value home, root_value(store));
  KELBRIN_TRY(std::vector<store::RevisionSummary> revisions, store::list_recipe_revisions(store, false));
  KELBRIN_TRY(std::vector<store::PersistentOperation> operations, store::list_operations(store, std::nullopt));
  KELBRIN_TRY(store::StorageUsage usage, store::asset_storage_status(store));
  json::Object result;
  result.set("home", std::move(home));
  result.set("recipes", store::revision_summaries_to_json(revisions));
  json::Value shown = store::operations_to_json(operations);
  store::show_asset_files_in_home(store, shown);
  result.set("operations", std::move(shown));
  result.set("usage", store::storage_usage_to_value(usage));
  return json::Value(std::move(result));
}

Result<json::Value> run_recipes_resume(const CommandInvocation& invocation, const store::Store& store) {
  std::optional<std::string> id = option_value(invocation.options, "operation-id");
  if (!id) id = option_value(invocation.options, "id");
  if (!id && !invocation.items.empty()) id = invocation.items.front();
  if (!id) return fail(new_error(error_code::argument_required, std::string(msg::supply_operation_id)));
  std::optional<std::filesystem::path> executable;
  if (auto exe = option_value(invocation.options, "exe")) executable = utf8_path(*exe);
  KELBRIN_TRY(std::vector<AssetInput> files, collect_declared_file_inputs(invocation.options));
  KELBRIN_TRY(std::vector<ModuleInput> modules, collect_module_file_inputs(invocation.options));
  KELBRIN_TRY(store::SaveOutcome outcome, store::resume_recipe_save(store, *id, executable, files, modules));
  return store::save_outcome_to_json(outcome);
}

Result<json::Value> run_recipes_delete(const CommandInvocation& invocation, const store::Store& store) {
  KELBRIN_TRY(store::StorageUsage before, store::asset_storage_status(store));
  KELBRIN_TRY(DeletionTarget target, deletion_target(invocation, store));
  if (!has_flag(invocation.flags, "execute")) {
    json::Object plan;
    plan.set("executeRequired", true);
    plan.set("kind", target.kind);
    plan.set("id", target.id);
    plan.set("revision", target.manifest ? json::Value(target.manifest->revision) : json::Value());
    plan.set("affectedReferences", affected_roots(before, target));
    plan.set("usage", store::storage_usage_to_value(before));
    json::Array referenced_by;
    if (target.manifest) {
      KELBRIN_TRY(std::vector<store::RevisionReference> references,
                  store::revision_references(store, target.manifest->recipe.id, target.manifest->revision));
      for (store::RevisionReference& reference : references) {
        referenced_by.emplace_back(json::make_object(
            {{"id", json::Value(std::move(reference.id))}, {"kind", json::Value(std::move(reference.kind))}}));
      }
    }
    const bool referenced = !referenced_by.empty();
    plan.set("referencedBy", json::Value(std::move(referenced_by)));
    plan.set("nextAction", std::string(referenced ? referenced_next_action : delete_next_action));
    return json::Value(std::move(plan));
  }
  KELBRIN_CHECK(delete_target(store, target));
  KELBRIN_TRY(store::StorageUsage after, store::asset_storage_status(store));
  json::Object report;
  report.set("deleted", true);
  report.set("kind", target.kind);
  report.set("id", target.id);
  report.set("usage", store::storage_usage_to_value(after));
  return json::Value(std::move(report));
}

Result<json::Value> run_recipes_rebuild(const CommandInvocation&, const store::Store& store) {
  KELBRIN_TRY(store::ReindexSummary summary, store::reindex_store(store));
  return store::reindex_summary_to_value(summary);
}

Result<json::Value> run_lock_recover(const CommandInvocation&, const store::Store& store) {
  KELBRIN_TRY(store::ReindexSummary summary, store::reindex_store(store));
  json::Object result;
  result.set("recovery", store::reindex_summary_to_value(summary));
  result.set("lock", std::string(store_message::lock_recovered));
  return json::Value(std::move(result));
}

}  // namespace kelbrin::cli
