#include "migration/apply_migration_inputs.h"

#include <algorithm>
#include <map>
#include <utility>

#include "analysis/analysis_input_loader.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "json/writer.h"
#include "migration/json_reading_internal.h"
#include "migration/migration_errors.h"
#include "migration/migration_inputs.h"
#include "migration/retained_inputs.h"
#include "migration/source_closure.h"
#include "platform/files.h"
#include "store/operation_inputs.h"
#include "store/recipe_manifest.h"

namespace kelbrin::migration {
namespace {

struct SplitValue {
  std::optional<std::string> selector;
  std::string file;
};

SplitValue split_source_value(const std::string& value) {
  auto attributes = platform::file_attributes(value, platform::LinkMode::follow);
  if (attributes && *attributes && (*attributes)->kind != platform::FileKind::directory) {
    return {std::nullopt, value};
  }
  const std::size_t eq = value.find('=');
  if (eq == std::string::npos) return {std::nullopt, value};
  return {value.substr(0, eq), value.substr(eq + 1)};
}

const json::Value& data_member(const store::PersistentOperation& op, std::string_view name) {
  static const json::Value none;
  if (!op.data.is_object()) return none;
  const json::Value* v = op.data.as_object().find(name);
  return v ? *v : none;
}

std::optional<std::string> expected_module(const json::Value& method, const store::RecipeManifest& manifest) {
  for (std::string_view key : {"moduleName", "module"}) {
    const json::Value* v = method.is_object() ? method.as_object().find(key) : nullptr;
    if (v && v->is_string()) return v->as_string();
  }
  for (const ModuleIdentity& m : manifest.modules) {
    if (m.role == "executable") return m.name;
  }
  return std::nullopt;
}

void sort_dedup_by_sha(std::vector<RetainedInput>& inputs) {
  std::stable_sort(inputs.begin(), inputs.end(),
                   [](const RetainedInput& a, const RetainedInput& b) { return a.sha256 < b.sha256; });
  inputs.erase(std::unique(inputs.begin(), inputs.end(),
                           [](const RetainedInput& a, const RetainedInput& b) { return a.sha256 == b.sha256; }),
               inputs.end());
}

// Two or more manifests of one method or module must form one analysis input.
Result<void> check_combined(analysis::InputFileSystem& files, const std::vector<RetainedInput>& inputs) {
  if (inputs.size() < 2) return {};
  KELBRIN_CHECK(analysis::load_analysis_input(files, collect_retained_input_files(inputs)));
  return {};
}

json::Value module_json(const RetainedModuleIdentity& m) {
  return json::make_object({{"name", json::Value(m.name)}, {"sha256", json::Value(m.sha256)}});
}

struct SourceAssociation {
  const MigrationInputOptions& options;
  const std::vector<store::RecipeManifest>& recipes;
  analysis::InputFileSystem& files;
  std::map<std::pair<std::string, std::string>, SourceInput>& groups;

  Result<void> associate(const SplitValue& value, const LoadedManifest& manifest) {
    const std::string mode(value.selector ? mode_explicit_replacement : mode_restore_declared);
    std::size_t associations = 0;
    for (const store::RecipeManifest& recipe : recipes) {
      for (std::size_t position = 0; position < recipe.recipe.methods.size(); ++position) {
        const json::Value& method = recipe.recipe.methods[position];
        const std::string method_id = method_id_at(method, position);
        const std::string selector_text = recipe.recipe.id + ":" + method_id;
        // A selector names its method exactly and needs nothing of the
        // method's declared closure, which may be the very thing broken.
        std::vector<SourceClosureEntry> closure;
        if (value.selector) {
          if (*value.selector != selector_text) continue;
        } else {
          KELBRIN_TRY(closure, resolve_source_input_closure(method));
          if (!declared(manifest.input, closure)) continue;
        }
        KELBRIN_TRY(json::Value modules,
                    read_json(json::write_checked(json::codec::list(json::module_identity_record()), recipe.modules)));
        KELBRIN_CHECK(check_manifest_identity(manifest.input, recipe.build, modules));
        const std::optional<std::string> expected = expected_module(method, recipe);
        if (!expected || *expected != manifest.input.moduleIdentity.name) {
          return fail(error_with_details(
              new_error(error_code::migration_input_identity_mismatch, std::string(message::different_method_module)),
              json::make_object({{"method", json::Value(selector_text)},
                                 {"expectedModule", expected ? json::Value(*expected) : json::Value()},
                                 {"actualModule", module_json(manifest.input.moduleIdentity)}})));
        }
        if (!value.selector) KELBRIN_CHECK(check_declared_hash(manifest.input, selector_text, closure));
        auto key = std::make_pair(recipe.recipe.id, method_id);
        auto found = groups.find(key);
        if (found == groups.end()) found = groups.emplace(key, SourceInput{recipe.recipe.id, method_id, mode, {}}).first;
        found->second.manifests.push_back(manifest.input);
        ++associations;
      }
    }
    if (associations == 0) {
      return fail(error_with_details(
          new_error(error_code::source_manifest_unassociated, std::string(message::manifest_unassociated)),
          json::make_object({{"file", json::Value(analysis::path_display_text(manifest.input.file))},
                             {"sha256", json::Value(manifest.input.sha256)},
                             {"selector", value.selector ? json::Value(*value.selector) : json::Value()}})));
    }
    return {};
  }

  // A plain file matches a declared entry by hash or by path.
  bool declared(const RetainedInput& input, const std::vector<SourceClosureEntry>& closure) {
    return std::any_of(closure.begin(), closure.end(), [&](const SourceClosureEntry& e) {
      return e.expectedSha256 == input.sha256 || same_file_path(files, path_from_text(e.file), input.file);
    });
  }

  Result<void> check_declared_hash(const RetainedInput& input, const std::string& selector_text,
                                   const std::vector<SourceClosureEntry>& closure) {
    for (const SourceClosureEntry& e : closure) {
      if (!e.expectedSha256 || !same_file_path(files, path_from_text(e.file), input.file)) continue;
      if (*e.expectedSha256 != input.sha256) {
        return fail(error_with_details(
            new_error(error_code::source_manifest_hash_mismatch, std::string(message::named_manifest_differs)),
            json::make_object({{"method", json::Value(selector_text)},
                               {"file", json::Value(analysis::path_display_text(input.file))},
                               {"expectedSha256", json::Value(*e.expectedSha256)},
                               {"actualSha256", json::Value(input.sha256)}})));
      }
    }
    return {};
  }
};

}  // namespace

std::string method_id_at(const json::Value& method, std::size_t position) {
  const json::Value* id = method.is_object() ? method.as_object().find("id") : nullptr;
  if (id && id->is_string()) return id->as_string();
  return "method-" + std::to_string(position);
}

Result<store::PersistentOperation> apply_migration_inputs(const MigrationInputOptions& options,
                                                          const store::Store& store,
                                                          store::PersistentOperation operation,
                                                          analysis::InputFileSystem& files,
                                                          analysis::VerifiedDigests* digests) {
  if (options.target_manifests.empty() && options.source_manifests.empty()) return operation;
  const store::PersistentOperation as_read = operation;

  KELBRIN_TRY(std::vector<store::RecipeManifest> recipes,
              read_json(json::read_value(json::codec::list(store::recipe_manifest_record()),
                                         data_member(operation, "recipes"))));
  KELBRIN_TRY(BuildIdentity target, read_json(json::cli_build_identity_from_value(data_member(operation, "target"))));
  KELBRIN_TRY(MigrationInputs inputs, cli_migration_inputs_from_value(operation));
  KELBRIN_TRY(json::Value previous, migration_inputs_to_json(inputs));

  std::vector<AssetInput> assets;
  std::map<std::string, std::vector<RetainedInput>> target_groups;
  const json::Value& modules = data_member(operation, "modules");
  for (const std::string& file : options.target_manifests) {
    KELBRIN_TRY(LoadedManifest manifest, load_retained_manifest(files, path_from_text(file), digests));
    KELBRIN_CHECK(check_manifest_identity(manifest.input, target, modules));
    target_groups[manifest.input.moduleIdentity.name].push_back(manifest.input);
    assets.insert(assets.end(), manifest.assets.begin(), manifest.assets.end());
  }

  std::map<std::pair<std::string, std::string>, SourceInput> source_groups;
  SourceAssociation association{options, recipes, files, source_groups};
  for (const std::string& raw : options.source_manifests) {
    const SplitValue value = split_source_value(raw);
    KELBRIN_TRY(LoadedManifest manifest, load_retained_manifest(files, path_from_text(value.file), digests));
    KELBRIN_CHECK(association.associate(value, manifest));
    assets.insert(assets.end(), manifest.assets.begin(), manifest.assets.end());
  }

  for (auto& [key, group] : source_groups) {
    sort_dedup_by_sha(group.manifests);
    KELBRIN_CHECK(check_combined(files, group.manifests));
    std::erase_if(inputs.source, [&](const SourceInput& s) {
      return s.recipeId == group.recipeId && s.methodId == group.methodId;
    });
    inputs.source.push_back(std::move(group));
  }
  for (auto& [module, group] : target_groups) {
    sort_dedup_by_sha(group);
    KELBRIN_CHECK(check_combined(files, group));
    std::erase_if(inputs.target, [&](const RetainedInput& r) { return r.moduleIdentity.name == module; });
    inputs.target.insert(inputs.target.end(), group.begin(), group.end());
  }
  std::stable_sort(inputs.source.begin(), inputs.source.end(), [](const SourceInput& a, const SourceInput& b) {
    return std::tie(a.recipeId, a.methodId) < std::tie(b.recipeId, b.methodId);
  });
  std::stable_sort(inputs.target.begin(), inputs.target.end(), [](const RetainedInput& a, const RetainedInput& b) {
    return std::tie(a.moduleIdentity.name, a.sha256) < std::tie(b.moduleIdentity.name, b.sha256);
  });
  KELBRIN_TRY(json::Value next, migration_inputs_to_json(inputs));

  if (next != previous) {
    if (!operation.data.is_object()) operation.data = json::Value(json::Object());
    json::Object& data = operation.data.as_object();
    json::Value* history = data.find("analysisInputHistory");
    if (history == nullptr || history->is_null()) history = &data.set("analysisInputHistory", json::Value(json::Array()));
    if (!history->is_array()) {
      return fail(error_code::migration_input_invalid, std::string(message::history_array));
    }
    const std::string digest = sha256_hex(json::canonical_json(previous));
    history->as_array().push_back(
        json::make_object({{"inputs", std::move(previous)}, {"sha256", json::Value(digest)}}));
    data.set("analysisInputs", std::move(next));
  }
  return store::put_operation_with_inputs(store, std::move(operation), assets,
                                          store::OperationWriteGuard{&as_read, digests});
}

}  // namespace kelbrin::migration
