#include "cli/commands/recipes_run_script.h"
#include "core/utf8_path.h"

#include <algorithm>
#include <filesystem>
#include <span>

#include "bridge/script_host.h"
#include "cli/cli_files.h"
#include "cli/runtime/script_command.h"
#include "cli/value_helpers.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/temporary_folder.h"
#include "recipes/reader_errors.h"
#include "recipes/reader_script_replay.h"
#include "store/store_errors.h"
#include "store/store_files.h"
#include "store/store_identity.h"

namespace kelbrin::cli {
namespace {

constexpr std::string_view script_source_kind = "script-source";

// True when `path` is `root` or lies below it, compared component by component.
bool contains_path(std::string_view root, std::string_view path) {
  const platform::PathParts r = platform::split_path(root);
  const platform::PathParts p = platform::split_path(path);
  if (r.root != p.root || p.components.size() < r.components.size()) return false;
  return std::equal(r.components.begin(), r.components.end(), p.components.begin());
}

// A file of the archive inside the folder: its logical path must be a plain
// relative path, its parent folder (created here) must still resolve inside
// the folder, and the file is created new, so nothing outside the folder
// and nothing already there is ever written.
Result<std::string> contained_file(const std::string& folder, std::string_view logical) {
  KELBRIN_TRY(std::string relative, store::closure_relative_path(logical));
  const std::string file = platform::join_path(folder, relative);
  const std::optional<std::string> parent = platform::parent_path(file);
  if (parent && *parent != folder) KELBRIN_CHECK(platform::create_directories(*parent));
  KELBRIN_TRY(std::string resolved, platform::canonical_path(parent ? *parent : folder));
  if (!contains_path(folder, resolved))
    return fail(platform::error_at_path(
        new_error(store::error_code::asset_path_escape, std::string(store::message::closure_path)), logical));
  return file;
}

Result<void> materialise_archive(const store::Store& store, const store::RecipeManifest& manifest,
                                 const std::string& folder) {
  for (const AssetRef& asset : manifest.assets) {
    if (asset.kind != script_source_kind) continue;
    if (!asset.path) {
      return fail(recipes::error_code::script_path_missing,
                  std::string(recipes::reader_message::script_asset_path_missing));
    }
    KELBRIN_TRY(std::string bytes, store::read_asset_bytes(store, asset.sha256, max_script_source_bytes));
    KELBRIN_TRY(std::string file, contained_file(folder, *asset.path));
    KELBRIN_TRY(platform::File out, platform::File::create_new(file));
    KELBRIN_CHECK(out.write_all(std::as_bytes(std::span(bytes.data(), bytes.size()))));
    KELBRIN_CHECK(out.close());
  }
  return {};
}

// The invocation with `--param` replaced by the binding's values, the
// caller's own values set over them.
Result<CommandInvocation> with_merged_parameters(const CommandInvocation& invocation, const json::Value& binding) {
  json::Object merged;
  const json::Value* values = binding.find("values");
  if (values != nullptr && values->is_object()) merged = values->as_object();
  KELBRIN_TRY(json::Value caller, named_parameters(invocation.options));
  for (const json::Member& member : caller.as_object()) merged.set(member.key, member.value);
  CommandInvocation rewritten = clone_command_invocation(invocation);
  rewritten.options["param"] = collect_name_value_strings(merged);
  return rewritten;
}

Result<json::Value> expected_closure(const store::RecipeManifest& manifest, const std::string& folder,
                                     const std::string& host) {
  json::Array closure;
  for (const AssetRef& asset : manifest.assets) {
    if (asset.kind != script_source_kind) continue;
    if (!asset.path) {
      return fail(recipes::error_code::script_path_missing,
                  std::string(recipes::reader_message::candidate_asset_path_missing));
    }
    KELBRIN_TRY(std::string file, recipes::lexical_absolute_path(platform::join_path(folder, *asset.path)));
    closure.push_back(json::make_object(
        {{"path", json::Value(file)}, {"sha256", json::Value(asset.sha256)}, {"bytes", json::Value(asset.bytes)}}));
  }
  KELBRIN_TRY(std::string host_file, recipes::lexical_absolute_path(host));
  KELBRIN_TRY(store::FileDigest digest, store::hash_regular_file(host));
  closure.push_back(json::make_object({{"path", json::Value(host_file)},
                                       {"sha256", json::Value(digest.sha256)},
                                       {"bytes", json::Value(digest.bytes)}}));
  return json::Value(std::move(closure));
}

// Every dependency inside the folder gets its logical path; any other must
// be the packaged host with its current bytes.
Result<void> localise_dependencies(json::Value& script, const std::string& folder,
                                   const Result<std::string>& root) {
  json::Value* dependencies = script.is_object() ? script.find("dependencies") : nullptr;
  if (dependencies == nullptr || !dependencies->is_array()) return {};
  KELBRIN_TRY(std::string absolute_folder, recipes::lexical_absolute_path(folder));
  for (json::Value& dependency : dependencies->as_array()) {
    const json::Value* path = dependency.is_object() ? dependency.find("path") : nullptr;
    if (path == nullptr || !path->is_string()) continue;
    const std::string recorded = path->as_string();
    KELBRIN_TRY(std::string absolute, recipes::lexical_absolute_path(recorded));
    if (contains_path(absolute_folder, absolute) && absolute.size() > absolute_folder.size()) {
      std::string logical = path_utf8(utf8_path(absolute).lexically_relative(utf8_path(absolute_folder)));
      std::replace(logical.begin(), logical.end(), '\\', '/');
      dependency.as_object().set("logicalPath", json::Value(std::move(logical)));
      continue;
    }
    KELBRIN_TRY(std::string host, recipes::script_host_path(root));
    KELBRIN_TRY(std::string host_absolute, recipes::lexical_absolute_path(host));
    const json::Value* sha256 = dependency.find("sha256");
    bool same = platform::split_path(host_absolute).components == platform::split_path(absolute).components &&
                platform::split_path(host_absolute).root == platform::split_path(absolute).root;
    if (same) {
      Result<store::FileDigest> digest = store::hash_regular_file(host);
      same = digest && sha256 != nullptr && sha256->is_string() && sha256->as_string() == digest->sha256;
    }
    if (!same) return fail(recipes::error_code::script_dependency_outside_archive, recorded);
  }
  return {};
}

}  // namespace

Result<json::Value> run_recipe_script(ReaderExecutionRequest& request, const json::Value& bound_reader,
                                      const json::Value& binding) {
  KELBRIN_TRY(platform::TemporaryFolder temporary, platform::TemporaryFolder::create("kelbrin-recipe-"));
  // Links in the temporary directory's own path are resolved once, so the
  // paths a run records compare with the folder's.
  KELBRIN_TRY(const std::string folder, platform::canonical_path(temporary.path()));
  KELBRIN_CHECK(materialise_archive(request.store, request.manifest, folder));
  const json::Value* entry_value = bound_reader.find("entry");
  if (entry_value == nullptr || !entry_value->is_string()) {
    return fail(recipes::error_code::script_entry_required, std::string(recipes::reader_message::entry_missing));
  }
  KELBRIN_TRY(std::string relative_entry, store::closure_relative_path(entry_value->as_string()));
  const std::string entry = platform::join_path(folder, relative_entry);
  KELBRIN_TRY(CommandInvocation rewritten, with_merged_parameters(request.invocation, binding));

  const Result<std::string> root = package_root_text();
  std::optional<json::Value> recording;
  const json::Value* replay_source = request.recording;
  if (replay_source == nullptr && option_value(request.invocation.options, "replay") && request.replay_document) {
    replay_source = &*request.replay_document;
  }
  if (replay_source != nullptr) {
    if (const json::Value* recorded = recipes::run_recording_script(*replay_source)) {
      KELBRIN_TRY(recording, recipes::prepare_script_replay_closure(request.regression_replay, folder,
                                                                     request.manifest, *recorded, root));
    }
  }

  bridge::ScriptCommand command = script_command_of(rewritten);
  Result<json::Value> run = [&]() -> Result<json::Value> {
    if (!request.regression_replay) {
      return bridge::run_script_with_optional_recording(command, request.session, entry,
                                                        recording ? &*recording : nullptr);
    }
    KELBRIN_TRY(std::string host, recipes::script_host_path(root));
    KELBRIN_TRY(json::Value closure, expected_closure(request.manifest, folder, host));
    if (!recording) {
      return fail(recipes::error_code::script_regression_recording_required,
                  std::string(recipes::reader_message::regression_recording_required));
    }
    return bridge::replay_script_with_coverage(command, request.session, entry, *recording, &closure);
  }();
  if (!run) return run;
  json::Value script = run->is_object() ? run->as_object().take("scriptRecording") : json::Value();
  KELBRIN_CHECK(localise_dependencies(script, folder, root));
  request.run_context.as_object().set("script", std::move(script));
  return run;
}

}  // namespace kelbrin::cli
