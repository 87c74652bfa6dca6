// A script reader's files at save: the entry, its recorded dependencies and
// the declared --dependency files, all inside one workspace root, become
// "script-source" inputs whose logical path is "script/" and the path
// inside the root. The packaged bridge host is checked but never retained.
#include <algorithm>
#include <map>

#include "cli/cli_files.h"
#include "cli/commands/recipes_save_inputs.h"
#include "platform/files.h"
#include "core/utf8_path.h"

namespace kelbrin::cli {
namespace {

using Path = std::filesystem::path;

Result<Path> canonical_file(const Path& path) {
  KELBRIN_TRY(std::string text, platform::canonical_path(path_utf8(path)));
  return Path(std::u8string(text.begin(), text.end()));
}

// True when `path` lies inside `root` (compared component by component).
bool inside(const Path& path, const Path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // a trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::string logical_path(const Path& path, const Path& root) {
  std::string text = "script/" + path_utf8(path.lexically_relative(root));
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

Error outside_root(const Path& path) {
  return new_error(error_code::script_dependency_outside_root,
                   path_utf8(path) + std::string(save_inputs_message::outside_root));
}

}  // namespace

Result<void> close_script_reader_at_save(json::Value& reader, const CommandInvocation& invocation,
                                         std::vector<AssetInput>& inputs, store::VerifiedDigests& digests) {
  const json::Value* entry_value = reader.find("entry");
  if (entry_value == nullptr || !entry_value->is_string()) {
    return fail(error_code::script_entry_required, std::string(save_inputs_message::entry_missing));
  }
  KELBRIN_TRY(Path entry, canonical_file(utf8_path(entry_value->as_string())));
  Path root;
  if (auto workspace = option_path(invocation.options, "workspace")) {
    KELBRIN_TRY(root, canonical_file(utf8_path(*workspace)));
  } else {
    root = entry.parent_path();
  }
  std::vector<Path> roots{entry};
  std::map<Path, std::string> expected;
  KELBRIN_TRY(Path package, package_root());
  KELBRIN_TRY(Path host, canonical_file(package / u8"bin" / u8"script-host.mjs"));

  const json::Value* recorded = reader.find("recordedDependencies");
  if (recorded != nullptr && recorded->is_array()) {
    for (const json::Value& dependency : recorded->as_array()) {
      const json::Value* path = dependency.find("path");
      if (path == nullptr || !path->is_string()) {
        return fail(error_code::script_dependency_invalid, std::string(save_inputs_message::dependency_path_missing));
      }
      KELBRIN_TRY(Path file, canonical_file(utf8_path(path->as_string())));
      const json::Value* sha = dependency.find("sha256");
      if (sha == nullptr || !sha->is_string()) {
        return fail(error_code::script_dependency_invalid, std::string(save_inputs_message::dependency_hash_missing));
      }
      KELBRIN_TRY(store::FileDigest digest, store::hash_file_verified(path_utf8(file), &digests));
      if (digest.sha256 != sha->as_string()) return fail(error_code::script_dependency_changed, path->as_string());
      if (file == host) continue;
      if (!inside(file, root)) return fail(outside_root(file));
      expected[file] = sha->as_string();
      roots.push_back(file);
    }
  }
  for (const std::string& declared : option_values(invocation.options, "dependency")) {
    const std::size_t equals = declared.find('=');
    roots.push_back(utf8_path(equals != std::string::npos && equals > 0 ? declared.substr(equals + 1) : declared));
  }
  std::sort(roots.begin(), roots.end());
  roots.erase(std::unique(roots.begin(), roots.end()), roots.end());

  json::Object dependency_paths;
  std::vector<AssetInput> added;
  for (const Path& typed : roots) {
    KELBRIN_TRY(Path file, canonical_file(typed));
    if (!inside(file, root)) return fail(outside_root(file));
    std::optional<std::string> hash;
    if (auto found = expected.find(file); found != expected.end()) hash = found->second;
    const std::string logical = logical_path(file, root);
    added.push_back(AssetInput{file, "script-source", logical, hash, {}});
    dependency_paths.set(path_utf8(file), json::Value(logical));
  }
  inputs.insert(inputs.end(), added.begin(), added.end());
  reader.as_object().set("entry", json::Value(logical_path(entry, root)));
  reader.as_object().set("dependencyPaths", json::Value(std::move(dependency_paths)));
  return {};
}

}  // namespace kelbrin::cli
