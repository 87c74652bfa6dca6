#include "migration/method_source_verification.h"

#include <algorithm>
#include <set>
#include <utility>

#include "analysis/analysis_input_loader.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "json/writer.h"
#include "migration/json_reading_internal.h"
#include "migration/migration_errors.h"
#include "migration/retained_inputs.h"
#include "migration/source_capture.h"
#include "migration/source_closure.h"
#include "store/asset_refs.h"
#include "store/asset_store.h"
#include "store/recipe_manifest.h"
#include "store/store_identity.h"

namespace kelbrin::migration {
namespace {

constexpr std::string_view fallback_module_name = "Wow.exe";

bool ascii_equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}


std::string key_of(const json::Value& document) { return sha256_hex(json::canonical_json(document)); }

Result<json::Value> retained_list_json(const std::vector<RetainedInput>& inputs) {
  return retained_input_vec_to_json(&inputs);
}

// Records the load stage, then rechecks the held bytes as its own stage;
// a proved image is cached under `key`.
Result<SharedImage> finish_load(ImageCache& cache, MigrationTimings& timings, analysis::InputFileSystem& files,
                                std::string_view load_stage, const StageStart& start,
                                Result<analysis::AnalysisImage> loaded, const std::string& key) {
  end_stage(timings, load_stage, start);
  if (!loaded) return fail(std::move(loaded).error());
  const Result<void> recheck = time_stage(timings, stage::hash_verification, [&] {
    return analysis::recheck_input_hashes(files, *loaded, cache.digests);
  });
  if (!recheck) return fail(recheck.error());
  auto image = std::make_shared<const analysis::AnalysisImage>(std::move(*loaded));
  cache.images.emplace(key, image);
  return SharedImage(std::move(image));
}

Result<analysis::AnalysisImage> open_module_asset(analysis::InputFileSystem& files, const store::Store& store,
                                                  const BuildIdentity& build, std::string_view name,
                                                  std::string_view sha256, analysis::VerifiedDigests* digests) {
  KELBRIN_TRY(std::string file, store::asset_path(store, sha256));
  // The file is streamed through SHA-256 first: a wrong or oversized file
  // is refused by its hash before any of it is held in memory.
  KELBRIN_TRY(store::FileDigest digest, store::hash_file_verified(file, digests));
  if (digest.sha256 != sha256) {
    return fail(analysis::error_code::input_identity_mismatch, "module file hash differs");
  }
  return analysis::open_identified_module_image(files, path_from_text(file), build, name, sha256);
}

Result<analysis::AnalysisImage> load_declared_closure(analysis::InputFileSystem& files, const store::Store& store,
                                                      const store::RecipeManifest& manifest,
                                                      const json::Value& method_document,
                                                      const std::string& method_id,
                                                      const std::vector<SourceClosureEntry>& declared,
                                                      analysis::AnalysisImage module) {
  analysis::RetainedInputClosure retained;
  for (const AssetRef& asset : manifest.assets) {
    KELBRIN_TRY(std::string path, store::asset_path(store, asset.sha256));
    retained.emplace(asset.sha256, path_from_text(path));
  }
  std::vector<std::string> manifests;
  for (const SourceClosureEntry& entry : declared) {
    std::vector<const AssetRef*> candidates;
    const std::string by_path = source_input_asset_path(method_document, entry.file);
    for (const AssetRef& asset : manifest.assets) {
      const bool match = entry.expectedSha256 ? asset.sha256 == *entry.expectedSha256 : asset.path == by_path;
      if (match) candidates.push_back(&asset);
    }
    std::set<std::string> hashes;
    for (const AssetRef* c : candidates) hashes.insert(c->sha256);
    if (hashes.size() > 1) {
      json::Array listed;
      for (const std::string& h : hashes) listed.push_back(json::Value(h));
      return fail(error_with_details(
          new_error(error_code::source_input_ambiguous, std::string(message::competing_retained_hashes)),
          json::make_object({{"file", json::Value(entry.file)}, {"sha256", json::Value(std::move(listed))}})));
    }
    if (candidates.empty()) {
      return fail(error_with_details(
          new_error(error_code::source_capture_input_required, std::string(message::declared_manifest_absent)),
          json::make_object({{"file", json::Value(entry.file)},
                             {"sha256", entry.expectedSha256 ? json::Value(*entry.expectedSha256) : json::Value()},
                             {"methodId", json::Value(method_id)},
                             {"nextAction", json::Value(message::retain_source_manifest)}})));
    }
    KELBRIN_CHECK(store::read_asset_bytes(store, candidates.front()->sha256, retained_asset_read_limit_bytes));
    KELBRIN_TRY(std::string path, store::asset_path(store, candidates.front()->sha256));
    manifests.push_back(std::move(path));
  }
  std::sort(manifests.begin(), manifests.end());
  manifests.erase(std::unique(manifests.begin(), manifests.end()), manifests.end());
  std::vector<std::filesystem::path> paths;
  for (const std::string& m : manifests) paths.push_back(path_from_text(m));
  KELBRIN_TRY(analysis::AnalysisImage loaded, analysis::load_analysis_input(files, paths, &retained));
  KELBRIN_CHECK(analysis::verify_runtime_domain_against_pe(loaded, module));
  return loaded;
}

}  // namespace

namespace {

// What gives the target build's file of a module its method reads. An
// executable the target build names otherwise (`executable`, the set's) is
// read by the recipe's name, so the client runs from a copy of that name.
std::string module_input_action(const std::string& wanted, const std::string* executable) {
  if (wanted == "executable") return "migrate with --target-exe <path of the target build's executable>";
  const bool names_executable = wanted.size() > 4 && ascii_equal_folded(wanted.substr(wanted.size() - 4), ".exe");
  if (names_executable && executable != nullptr && !ascii_equal_folded(*executable, wanted)) {
    return "the target build's executable is " + *executable + " and the recipe reads it as " + wanted +
           ": copy " + *executable + " to a file named " + wanted + ", start the client from that copy, and "
           "migrate with --target-exe <path of that copy>";
  }
  return "migrate again with --module-file " + wanted + "=<path of " + wanted +
         " in the target build> (every DLL the source build's recipe reads is named so)";
}

}  // namespace

Result<const json::Value*> find_method_module_input(const json::Value& module_set,
                                                    const std::optional<std::string>& module_name) {
  if (!module_set.is_array()) return fail(error_code::modules_invalid, std::string(message::module_set_missing));
  json::Array names;
  const std::string* executable = nullptr;
  for (const json::Value& entry : module_set.as_array()) {
    if (!entry.is_object()) continue;
    const std::string* name = string_member(entry, "name");
    if (name) names.push_back(json::Value(*name));
    const std::string* role = string_member(entry, "role");
    const bool is_executable = role && *role == "executable";
    if (is_executable && executable == nullptr) executable = name;
    if (module_name) {
      if (name && ascii_equal_folded(*name, *module_name)) return &entry;
    } else if (is_executable) {
      return &entry;
    }
  }
  const std::string wanted = module_name ? *module_name : std::string("executable");
  return fail(error_with_details(new_error(error_code::module_input_required, wanted),
                                 json::make_object({{"module", json::Value(wanted)},
                                                    {"modules", json::Value(std::move(names))},
                                                    {"nextAction", json::Value(module_input_action(wanted, executable))}})));
}

Result<analysis::AnalysisImage> method_module_identity(analysis::InputFileSystem& files, const store::Store& store,
                                                       const BuildIdentity& build, const json::Value& module_set,
                                                       const std::optional<std::string>& module_name,
                                                       analysis::VerifiedDigests* digests) {
  KELBRIN_TRY(const json::Value* entry, find_method_module_input(module_set, module_name));
  const std::string* sha = string_member(*entry, "sha256");
  if (sha == nullptr) return fail(error_code::module_identity_invalid, std::string(message::missing_module_hash));
  const std::string* name = string_member(*entry, "name");
  return open_module_asset(files, store, build, name ? *name : std::string(fallback_module_name), *sha, digests);
}

Result<SharedImage> verify_method_source_inputs(ImageCache& cache, MigrationTimings& timings,
                                                analysis::InputFileSystem& files, const store::Store& store,
                                                const store::RecipeManifest& manifest,
                                                const analysis::LocatorMethod& method,
                                                const std::vector<SourceInput>& sources) {
  const ModuleIdentity* module = nullptr;
  for (const ModuleIdentity& m : manifest.modules) {
    const bool match = method.module_name ? ascii_equal_folded(m.name, *method.module_name) : m.role == "executable";
    if (match) {
      module = &m;
      break;
    }
  }
  if (module == nullptr) {
    return fail(error_code::module_input_required, std::string(message::source_module_not_archived));
  }
  const SourceInput* selection = nullptr;
  for (const SourceInput& s : sources) {
    if (s.recipeId == manifest.recipe.id && s.methodId == method.id) {
      selection = &s;
      break;
    }
  }
  const json::Value method_document = analysis::locator_method_to_value(method);
  std::vector<SourceClosureEntry> declared;
  if (selection == nullptr) {
    KELBRIN_TRY(declared, resolve_source_input_closure(method_document));
  }
  const bool all_hashed = std::all_of(declared.begin(), declared.end(),
                                      [](const SourceClosureEntry& e) { return e.expectedSha256.has_value(); });
  json::Array declared_json;
  for (const SourceClosureEntry& e : declared) declared_json.push_back(source_closure_entry_to_json(e));
  json::Value selected;
  if (selection != nullptr) {
    KELBRIN_TRY(selected, retained_list_json(selection->manifests));
  }
  const std::string key = key_of(json::make_object({
      {"role", json::Value("source")},
      {"build", json::build_identity_to_json(manifest.build)},
      {"module", json::write(json::module_identity_record(), *module)},
      {"selected", std::move(selected)},
      {"declared", json::Value(std::move(declared_json))},
      {"assets", selection ? json::Value()
                           : json::write(json::codec::list(json::asset_ref_record()), manifest.assets)},
      {"unhashedMethodScope", all_hashed ? json::Value()
                                         : json::Value(json::Array{json::Value(manifest.revision),
                                                                   json::Value(method.id)})},
  }));
  if (auto hit = cache.images.find(key); hit != cache.images.end()) {
    ++timings.hits;
    return hit->second;
  }
  ++timings.misses;
  const StageStart start = begin_stage();
  auto loaded = [&]() -> Result<analysis::AnalysisImage> {
    KELBRIN_TRY(analysis::AnalysisImage image,
                open_module_asset(files, store, manifest.build, module->name, module->sha256, cache.digests));
    if (selection != nullptr) return load_retained_analysis_input(files, store, selection->manifests, std::move(image));
    if (declared.empty()) return image;
    return load_declared_closure(files, store, manifest, method_document, method.id, declared, std::move(image));
  }();
  return finish_load(cache, timings, files, stage::source_load, start, std::move(loaded), key);
}

Result<SharedImage> verify_method_module_hashes(ImageCache& cache, MigrationTimings& timings,
                                                analysis::InputFileSystem& files, const store::Store& store,
                                                const BuildIdentity& target, const json::Value& module_set,
                                                const analysis::LocatorMethod& method,
                                                const std::vector<RetainedInput>& target_inputs) {
  KELBRIN_TRY(const json::Value* entry, find_method_module_input(module_set, method.module_name));
  const std::string* name = string_member(*entry, "name");
  const std::string* sha = string_member(*entry, "sha256");
  std::vector<RetainedInput> selected;
  for (const RetainedInput& input : target_inputs) {
    if (name && sha && input.moduleIdentity.name == *name && input.moduleIdentity.sha256 == *sha) {
      selected.push_back(input);
    }
  }
  KELBRIN_TRY(json::Value selected_json, retained_list_json(selected));
  const std::string key = key_of(json::make_object({{"role", json::Value("target")},
                                                    {"build", json::build_identity_to_json(target)},
                                                    {"module", *entry},
                                                    {"selected", std::move(selected_json)}}));
  if (auto hit = cache.images.find(key); hit != cache.images.end()) {
    ++timings.hits;
    return hit->second;
  }
  ++timings.misses;
  const StageStart start = begin_stage();
  auto loaded = [&]() -> Result<analysis::AnalysisImage> {
    KELBRIN_TRY(analysis::AnalysisImage image,
                method_module_identity(files, store, target, module_set, method.module_name, cache.digests));
    std::vector<RetainedInput> matching;
    for (const RetainedInput& input : target_inputs) {
      if (input.moduleIdentity.name == image.module_identity.name &&
          input.moduleIdentity.sha256 == image.module_identity.sha256) {
        matching.push_back(input);
      }
    }
    return load_retained_analysis_input(files, store, matching, std::move(image));
  }();
  return finish_load(cache, timings, files, stage::target_load, start, std::move(loaded), key);
}

}  // namespace kelbrin::migration
