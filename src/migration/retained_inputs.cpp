#include "migration/retained_inputs.h"

#include <algorithm>
#include <utility>

#include "analysis/analysis_input_loader.h"
#include "core/unicode_case.h"
#include "migration/migration_errors.h"
#include "migration/source_closure.h"
#include "store/asset_refs.h"
#include "store/asset_store.h"
#include "store/store_identity.h"

namespace kelbrin::migration {
namespace {

bool closure_less(const InputFileIdentity& a, const InputFileIdentity& b) {
  if (a.sha256 != b.sha256) return a.sha256 < b.sha256;
  return a.file < b.file;  // component by component
}

json::Value retained_module_json(const RetainedModuleIdentity& m) {
  return json::make_object({{"name", json::Value(m.name)}, {"sha256", json::Value(m.sha256)}});
}

bool module_listed(const RetainedModuleIdentity& module, const json::Value& expected) {
  if (!expected.is_array()) return false;
  for (const json::Value& element : expected.as_array()) {
    if (!element.is_object()) continue;
    const json::Value* name = element.as_object().find("name");
    const json::Value* sha = element.as_object().find("sha256");
    if (name && name->is_string() && name->as_string() == module.name && sha && sha->is_string() &&
        sha->as_string() == module.sha256) {
      return true;
    }
  }
  return false;
}

}  // namespace

std::string comparable_path_text(analysis::InputFileSystem& files, const std::filesystem::path& path) {
  auto canonical = files.canonical_path(path);
  std::string text = analysis::path_display_text(canonical ? *canonical : path);
  std::replace(text.begin(), text.end(), '\\', '/');
  while (text.starts_with("//?/")) text.erase(0, 4);
  return unicode_lower(text);
}

bool same_file_path(analysis::InputFileSystem& files, const std::filesystem::path& a,
                    const std::filesystem::path& b) {
  return comparable_path_text(files, a) == comparable_path_text(files, b);
}

Result<LoadedManifest> load_retained_manifest(analysis::InputFileSystem& files, const std::filesystem::path& path,
                                              analysis::VerifiedDigests* digests) {
  KELBRIN_TRY(std::filesystem::path canonical, files.canonical_path(path));
  KELBRIN_TRY(analysis::AnalysisImage loaded, analysis::load_analysis_input(files, {canonical}));
  KELBRIN_CHECK(analysis::recheck_input_hashes(files, loaded, digests));
  KELBRIN_TRY(store::FileDigest own, store::hash_file_verified(path_text(canonical), digests));

  std::vector<InputFileIdentity> closure = loaded.input_closure;
  std::stable_sort(closure.begin(), closure.end(), closure_less);
  closure.erase(std::unique(closure.begin(), closure.end(),
                            [](const InputFileIdentity& a, const InputFileIdentity& b) { return a.sha256 == b.sha256; }),
                closure.end());
  std::vector<std::string> dependencies;
  for (const InputFileIdentity& entry : closure) {
    if (entry.sha256 != own.sha256) dependencies.push_back(entry.sha256);
  }
  LoadedManifest result;
  for (const InputFileIdentity& entry : closure) {
    AssetInput asset;
    asset.source = entry.file;
    asset.kind = "analysis-input";
    asset.path = std::string(migration_input_asset_prefix) + entry.sha256;
    asset.expectedSha256 = entry.sha256;
    if (entry.sha256 == own.sha256) asset.dependencies = dependencies;
    result.assets.push_back(std::move(asset));
  }
  result.input = RetainedInput{canonical, own.sha256, loaded.identity,
                               RetainedModuleIdentity{loaded.module_identity.name, loaded.module_identity.sha256},
                               std::move(closure)};
  return result;
}

Result<void> check_manifest_identity(const RetainedInput& input, const BuildIdentity& expected_build,
                                     const json::Value& expected_modules) {
  const bool same_build = input.identity.product == expected_build.product &&
                          input.identity.buildKey == expected_build.buildKey &&
                          input.identity.executableSha256 == expected_build.executableSha256;
  if (same_build && module_listed(input.moduleIdentity, expected_modules)) return {};
  return fail(error_with_details(
      new_error(error_code::migration_input_identity_mismatch, std::string(message::manifest_identity)),
      json::make_object({{"file", json::Value(analysis::path_display_text(input.file))},
                         {"actualIdentity", json::build_identity_to_json(input.identity)},
                         {"actualModule", retained_module_json(input.moduleIdentity)},
                         {"expectedIdentity", json::build_identity_to_json(expected_build)},
                         {"expectedModules", expected_modules}})));
}

Result<analysis::AnalysisImage> load_retained_analysis_input(analysis::InputFileSystem& files,
                                                             const store::Store& store,
                                                             const std::vector<RetainedInput>& inputs,
                                                             analysis::AnalysisImage exact_module) {
  if (inputs.empty()) return exact_module;
  const BuildIdentity& build = exact_module.identity;
  const analysis::ModuleIdentity& module = exact_module.module_identity;
  for (const RetainedInput& input : inputs) {
    if (input.identity.product != build.product || input.identity.buildKey != build.buildKey ||
        input.identity.executableSha256 != build.executableSha256 || input.moduleIdentity.name != module.name ||
        input.moduleIdentity.sha256 != module.sha256) {
      return fail(error_code::migration_input_identity_mismatch, std::string(message::retained_differs_from_pe));
    }
  }
  std::vector<std::filesystem::path> manifests;
  analysis::RetainedInputClosure retained;
  for (const RetainedInput& input : inputs) {
    KELBRIN_CHECK(store::read_asset_bytes(store, input.sha256, retained_asset_read_limit_bytes));
    KELBRIN_TRY(std::string manifest_path, store::asset_path(store, input.sha256));
    manifests.push_back(path_from_text(manifest_path));
    for (const InputFileIdentity& entry : input.closure) {
      if (retained.contains(entry.sha256)) continue;
      KELBRIN_TRY(std::string file, store::asset_path(store, entry.sha256));
      retained.emplace(entry.sha256, path_from_text(file));
    }
  }
  KELBRIN_TRY(analysis::AnalysisImage loaded, analysis::load_analysis_input(files, manifests, &retained));
  KELBRIN_CHECK(analysis::verify_runtime_domain_against_pe(loaded, exact_module));
  return loaded;
}

}  // namespace kelbrin::migration
