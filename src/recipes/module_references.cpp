#include "recipes/module_references.h"
#include "core/utf8_path.h"

#include <algorithm>

#include "recipes/module_chooser.h"

namespace kelbrin::recipes {
namespace {

const std::string* text_member(const json::Value& object, std::string_view key) {
  const json::Value* found = object.find(key);
  return found != nullptr && found->is_string() ? &found->as_string() : nullptr;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

std::optional<std::string> find_module_name_by_sha256(const json::Value& value, std::string_view sha256) {
  if (value.is_array()) {
    for (const json::Value& element : value.as_array()) {
      if (auto name = find_module_name_by_sha256(element, sha256)) return name;
    }
    return std::nullopt;
  }
  if (!value.is_object()) return std::nullopt;
  if (const json::Value* identity = value.find("moduleIdentity"); identity != nullptr && identity->is_object()) {
    const std::string* hash = text_member(*identity, "sha256");
    const std::string* name = text_member(*identity, "name");
    if (hash != nullptr && *hash == sha256 && name != nullptr) return *name;
  }
  const std::string* hash = text_member(value, "moduleSha256");
  const std::string* name = text_member(value, "moduleName");
  if (hash != nullptr && *hash == sha256 && name != nullptr) return *name;
  for (const json::Member& m : value.as_object()) {
    if (auto found = find_module_name_by_sha256(m.value, sha256)) return found;
  }
  return std::nullopt;
}

void collect_file_hashes_in_value(const json::Value& value, std::vector<InputFileIdentity>& files) {
  if (value.is_array()) {
    for (const json::Value& element : value.as_array()) collect_file_hashes_in_value(element, files);
    return;
  }
  if (!value.is_object()) return;
  const std::string* file = text_member(value, "file");
  const std::string* hash = text_member(value, "sha256");
  if (file != nullptr && hash != nullptr) {
    InputFileIdentity identity;
    identity.file = utf8_path(*file);
    identity.sha256 = *hash;
    files.push_back(std::move(identity));
  }
  for (const json::Member& m : value.as_object()) collect_file_hashes_in_value(m.value, files);
}

Result<void> check_modules_archived_in_value(const json::Value& value, const std::set<std::string>& archived) {
  if (value.is_array()) {
    for (const json::Value& element : value.as_array()) KELBRIN_CHECK(check_modules_archived_in_value(element, archived));
    return {};
  }
  if (!value.is_object()) return {};
  const json::Value* named = value.find("module");
  if (named == nullptr) named = value.find("moduleName");
  if (named != nullptr && named->is_string()) {
    const std::string& name = named->as_string();
    if (!is_executable_alias(name) && !archived.contains(ascii_lower(name))) {
      return fail(error_code::module_input_missing, std::string(unarchived_module_message) + name);
    }
  }
  for (const json::Member& m : value.as_object()) KELBRIN_CHECK(check_modules_archived_in_value(m.value, archived));
  return {};
}

std::vector<AssetRef> select_module_assets(const store::RecipeManifest& manifest) {
  std::vector<AssetRef> selected;
  for (const AssetRef& ref : manifest.assets) {
    const bool is_module = std::any_of(manifest.modules.begin(), manifest.modules.end(),
                                       [&](const ModuleIdentity& m) { return m.sha256 == ref.sha256; });
    if (is_module) selected.push_back(ref);
  }
  return selected;
}

}  // namespace kelbrin::recipes
