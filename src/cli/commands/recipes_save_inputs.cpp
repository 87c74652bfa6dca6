#include "cli/commands/recipes_save_inputs.h"
#include "core/utf8_path.h"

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
    return NamedPath{value.substr(0, equals), utf8_path(value.substr(equals + 1))};
  }
  std::filesystem::path path = utf8_path(value);
  std::string name = file_name_text(path);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return NamedPath{std::move(name), std::move(path)};
}

}  // namespace

Result<std::vector<ModuleInput>> collect_module_file_inputs(const OptionMap& options, store::VerifiedDigests& digests) {
  std::vector<ModuleInput> modules;
  for (const std::string& value : option_values(options, "module-file")) {
    std::optional<NamedPath> named = split_named_path(value);
    if (!named) return fail(error_code::module_name_invalid, std::string(save_inputs_message::module_no_basename));
    const bool repeated = std::any_of(modules.begin(), modules.end(), [&](const ModuleInput& m) {
      return ascii_equal_ignore_case(m.name, named->name);
    });
    if (repeated) return fail(error_code::module_duplicate, std::string(save_inputs_message::module_duplicate));
    KELBRIN_TRY(store::FileDigest digest, store::hash_file_verified(path_utf8(named->path), &digests));
    modules.push_back(ModuleInput{named->name, named->path, digest.sha256, "dependency"});
  }
  return modules;
}

Result<BuildIdentity> save_build_identity(const OptionMap& options, const std::optional<std::filesystem::path>& exe,
                                          store::VerifiedDigests& digests, const store::Store& store,
                                          store::StagedSources& staged) {
  // The executable's digest is learnt by staging its copy: read once.
  auto stage = [&](const std::string& path) -> Result<std::optional<std::string>> {
    Result<std::optional<platform::FileAttributes>> attributes =
        platform::file_attributes(path, platform::LinkMode::follow);
    if (!attributes || !*attributes) return std::optional<std::string>();
    KELBRIN_TRY(store::FileDigest digest, staged.stage(store, path, digests));
    return std::optional<std::string>(std::move(digest.sha256));
  };
  std::optional<std::string> executable;
  if (exe) executable = path_utf8(*exe);
  return build_identity_from_options(options, executable, stage);
}

}  // namespace kelbrin::cli
