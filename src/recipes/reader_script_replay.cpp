#include "recipes/reader_script_replay.h"
#include "core/utf8_path.h"

#include <algorithm>
#include <filesystem>
#include <vector>

#include "bridge/script_files.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/path.h"
#include "recipes/reader_errors.h"
#include "store/asset_refs.h"
#include "store/store_files.h"

namespace kelbrin::recipes {
namespace {

constexpr std::string_view script_source_kind = "script-source";
constexpr std::string_view packaged_host_name = "script-host.mjs";

// The last component of a recorded path, which may use the other system's
// separators.
std::string_view recorded_file_name(std::string_view recorded) {
  const std::size_t cut = recorded.find_last_of("/\\");
  return cut == std::string_view::npos ? recorded : recorded.substr(cut + 1);
}

Error unresolved() {
  return new_error(error_code::script_replay_dependency_unresolved, std::string(reader_message::dependency_unresolved));
}

std::optional<std::string> logical_path_of(const json::Value& dependency, const store::RecipeManifest& manifest) {
  const json::Value* logical = dependency.find("logicalPath");
  if (logical != nullptr && logical->is_string()) return logical->as_string();
  const json::Value* path = dependency.find("path");
  const json::Value& reader = manifest.recipe.reader;
  const json::Value* mapped = reader.is_object() ? reader.find("dependencyPaths") : nullptr;
  if (path == nullptr || !path->is_string() || mapped == nullptr || !mapped->is_object()) return std::nullopt;
  const json::Value* target = mapped->find(path->as_string());
  if (target == nullptr || !target->is_string()) return std::nullopt;
  return target->as_string();
}

Result<void> point_at_retained(json::Object& dependency, const AssetRef& asset, const std::string& folder) {
  KELBRIN_CHECK(store::validate_asset_ref(asset));
  if (!asset.path) {
    return fail(error_code::script_path_missing, std::string(reader_message::asset_logical_path_missing));
  }
  const std::string file = platform::join_path(folder, *asset.path);
  Result<bridge::FileDigest> digest = bridge::hash_script_file(file);
  if (!digest) return fail(error_from_io_message(digest.error().message));
  const json::Value* recorded = dependency.find("sha256");
  if (recorded->as_string() != digest->sha256) {
    return fail(error_code::script_dependency_changed, std::string(reader_message::materialized_changed));
  }
  KELBRIN_TRY(std::string absolute, lexical_absolute_path(file));
  dependency.set("path", json::Value(std::move(absolute)));
  dependency.set("logicalPath", json::Value(*asset.path));
  return {};
}

Result<void> point_at_host(json::Object& dependency, const std::string& host) {
  const json::Value* logical = dependency.find("logicalPath");
  if (logical != nullptr && !logical->is_null()) return fail(unresolved());
  const json::Value* path = dependency.find("path");
  if (path == nullptr || !path->is_string()) return fail(unresolved());
  if (recorded_file_name(path->as_string()) != platform::path_file_name(host)) return fail(unresolved());
  KELBRIN_TRY(auto attributes, platform::file_attributes(host, platform::LinkMode::no_follow));
  if (!attributes || attributes->kind != platform::FileKind::regular || attributes->is_link) {
    return fail(error_code::script_host_changed, std::string(reader_message::host_changed));
  }
  KELBRIN_TRY(bridge::FileDigest digest, bridge::hash_script_file(host));
  if (dependency.find("sha256")->as_string() != digest.sha256) {
    return fail(error_code::script_host_changed, std::string(reader_message::host_changed));
  }
  KELBRIN_TRY(std::string absolute, lexical_absolute_path(host));
  dependency.set("path", json::Value(std::move(absolute)));
  return {};
}

}  // namespace

const json::Value* run_recording_script(const json::Value& run_recording) {
  const json::Value* context = run_recording.is_object() ? run_recording.find("context") : nullptr;
  if (context == nullptr || !context->is_object()) return nullptr;
  return context->find("script");
}

Result<std::string> packaged_script_host(const Result<std::string>& package_root) {
  if (!package_root) return fail(package_root.error());
  return platform::join_path(platform::join_path(*package_root, "bin"), std::string(packaged_host_name));
}

Result<std::string> script_host_path(const Result<std::string>& package_root) {
  std::optional<std::string> configured = platform::environment_variable("KELBRIN_SCRIPT_HOST");
  if (!package_root) return fail(package_root.error());
  if (configured) return *configured;
  return packaged_script_host(package_root);
}

Result<void> resolve_recording_dependencies(json::Value& recording, const store::Store& store,
                                            std::span<const AssetRef> retained,
                                            const Result<std::string>& package_root) {
  if (!recording.is_object()) return {};
  if (json::Value* epochs = recording.find("epochs"); epochs != nullptr && epochs->is_array()) {
    for (json::Value& epoch : epochs->as_array()) {
      KELBRIN_CHECK(resolve_recording_dependencies(epoch, store, retained, package_root));
    }
  }
  json::Value* dependencies = recording.find("dependencies");
  if (dependencies == nullptr || !dependencies->is_array()) return {};
  for (json::Value& dependency : dependencies->as_array()) {
    if (!dependency.is_object()) continue;
    const json::Value* logical = dependency.find("logicalPath");
    if (logical != nullptr && logical->is_string()) {
      const json::Value* sha256 = dependency.find("sha256");
      const auto found = std::ranges::find_if(retained, [&](const AssetRef& asset) {
        return asset.kind == script_source_kind && asset.path && *asset.path == logical->as_string() &&
               sha256 != nullptr && sha256->is_string() && asset.sha256 == sha256->as_string();
      });
      if (found == retained.end()) {
        return fail(error_code::script_replay_dependency_unresolved, logical->as_string());
      }
      KELBRIN_TRY(std::string stored, store::asset_path(store, found->sha256));
      dependency.as_object().set("path", json::Value(std::move(stored)));
      continue;
    }
    const json::Value* path = dependency.find("path");
    if (path == nullptr || !path->is_string()) continue;
    if (recorded_file_name(path->as_string()) != packaged_host_name) continue;
    KELBRIN_TRY(std::string host, packaged_script_host(package_root));
    dependency.as_object().set("path", json::Value(std::move(host)));
  }
  return {};
}

Result<std::string> lexical_absolute_path(std::string_view path) {
  KELBRIN_TRY(std::string absolute, store::absolute_path(path));
  return path_utf8(utf8_path(absolute).lexically_normal());
}

Result<json::Value> prepare_script_replay_closure(bool regression, const std::string& folder,
                                                  const store::RecipeManifest& manifest, const json::Value& recorded,
                                                  const Result<std::string>& package_root) {
  if (regression) return recorded;
  KELBRIN_TRY(std::string host, script_host_path(package_root));
  json::Value prepared = recorded;
  json::Value* dependencies = prepared.is_object() ? prepared.find("dependencies") : nullptr;
  if (dependencies == nullptr || !dependencies->is_array()) {
    return fail(error_code::script_replay_closure_missing, std::string(reader_message::closure_missing));
  }
  for (json::Value& dependency : dependencies->as_array()) {
    const json::Value* sha256 = dependency.is_object() ? dependency.find("sha256") : nullptr;
    if (sha256 == nullptr || !sha256->is_string()) {
      return fail(error_code::script_dependency_invalid, std::string(reader_message::dependency_hash_missing));
    }
    const std::optional<std::string> logical = logical_path_of(dependency, manifest);
    std::vector<const AssetRef*> candidates;
    for (const AssetRef& asset : manifest.assets) {
      if (asset.kind != script_source_kind || asset.sha256 != sha256->as_string()) continue;
      if (logical && (!asset.path || *asset.path != *logical)) continue;
      candidates.push_back(&asset);
    }
    if (candidates.size() == 1) {
      KELBRIN_CHECK(point_at_retained(dependency.as_object(), *candidates.front(), folder));
    } else {
      KELBRIN_CHECK(point_at_host(dependency.as_object(), host));
    }
  }
  return prepared;
}

}  // namespace kelbrin::recipes
