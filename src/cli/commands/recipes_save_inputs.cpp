#include "cli/commands/recipes_save_inputs.h"

#include <algorithm>

#include "cli/cli_files.h"
#include "cli/commands/analyze_inputs.h"
#include "core/text.h"
#include "platform/files.h"

namespace kelbrin::cli {
namespace {

struct NamedPath {
  std::string name;
  std::filesystem::path path;
};

// NAME=PATH, or a path that gives its own file name; nothing for a path
// without a file name.
std::optional<NamedPath> split_named_path(const std::string& value) {
  const std::size_t equals = value.find('=');
  if (equals != std::string::npos && equals > 0) {
    return NamedPath{value.substr(0, equals), std::filesystem::path(value.substr(equals + 1))};
  }
  std::filesystem::path path(value);
  std::string name = file_name_text(path);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return NamedPath{std::move(name), std::move(path)};
}

std::optional<std::string> manifest_build_key(const std::string& path) {
  auto document = read_json_input(path);
  if (!document) return std::nullopt;
  const json::Value* identity = document->find("identity");
  const json::Value* key = identity != nullptr ? identity->find("buildKey") : nullptr;
  if (key == nullptr || !key->is_string()) return std::nullopt;
  return key->as_string();
}

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n") == std::string_view::npos; }

}  // namespace

std::string path_text(const std::filesystem::path& path) {
  auto text = path.u8string();
  return std::string(reinterpret_cast<const char*>(text.data()), text.size());
}

Result<std::vector<ModuleInput>> collect_module_file_inputs(const OptionMap& options, store::VerifiedDigests& digests) {
  std::vector<ModuleInput> modules;
  for (const std::string& value : option_values(options, "module-file")) {
    std::optional<NamedPath> named = split_named_path(value);
    if (!named) return fail(error_code::module_name_invalid, std::string(save_inputs_message::module_no_basename));
    const bool repeated = std::any_of(modules.begin(), modules.end(), [&](const ModuleInput& m) {
      return ascii_equal_ignore_case(m.name, named->name);
    });
    if (repeated) return fail(error_code::module_duplicate, std::string(save_inputs_message::module_duplicate));
    KELBRIN_TRY(store::FileDigest digest, store::hash_file_verified(path_text(named->path), &digests));
    modules.push_back(ModuleInput{named->name, named->path, digest.sha256, "dependency"});
  }
  return modules;
}

Result<BuildIdentity> save_build_identity(const OptionMap& options, const std::optional<std::filesystem::path>& exe,
                                          store::VerifiedDigests& digests, const store::Store& store,
                                          store::StagedSources& staged) {
  BuildIdentity build;
  build.product = option_value(options, "product").value_or(std::string(default_product));
  if (auto key = option_value(options, "build")) {
    build.buildKey = *key;
  } else {
    for (const std::string& manifest : option_values(options, "manifest")) {
      if (auto key = manifest_build_key(manifest)) {
        build.buildKey = *key;
        break;
      }
    }
  }
  std::optional<std::string> file_sha;
  if (exe) {
    KELBRIN_TRY(auto attributes, platform::file_attributes(path_text(*exe), platform::LinkMode::follow));
    if (attributes) {
      KELBRIN_TRY(store::FileDigest digest, staged.stage(store, path_text(*exe), digests));
      file_sha = digest.sha256;
    }
  }
  std::optional<std::string> declared = option_value(options, "exe-sha256");
  if (declared && file_sha && *declared != *file_sha) {
    return fail(error_code::exe_hash_mismatch, std::string(save_inputs_message::exe_differs));
  }
  if (build.buildKey.empty() && !option_value(options, "build")) {
    return fail(error_code::build_identity_required, std::string(save_inputs_message::build_required));
  }
  if (!declared && !file_sha) return fail(error_code::build_identity_required, std::string(save_inputs_message::exe_required));
  build.executableSha256 = declared ? *declared : *file_sha;
  if (blank(build.product) || blank(build.buildKey)) {
    return fail(error_code::build_identity_invalid, std::string(save_inputs_message::identity_invalid));
  }
  return build;
}

}  // namespace kelbrin::cli
