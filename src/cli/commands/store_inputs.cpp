#include "cli/commands/store_inputs.h"
#include "core/utf8_path.h"

#include <set>

#include "cli/cli_files.h"
#include "cli/commands/analyze_inputs.h"
#include "core/sha256.h"
#include "core/text.h"
#include "platform/files.h"
#include "platform/path.h"
#include "store/archive_closure.h"
#include "store/asset_store.h"
#include "store/staged_sources.h"
#include "store/store.h"
#include "store/store_files.h"

namespace kelbrin::cli {
namespace {

constexpr std::string_view evidence_role = "evidence";
constexpr std::string_view dependency_role = "script-dependency";
constexpr std::string_view runtime_manifest_role = "runtime-manifest";
constexpr std::string_view default_product = "wow";

Result<AssetInput> declared_file(std::string_view value, std::string_view role) {
  AssetInput input;
  input.kind = std::string(role);
  if (std::size_t equals = value.find('='); equals != std::string_view::npos) {
    KELBRIN_TRY(input.path, store::closure_relative_path(value.substr(0, equals)));
    input.source = utf8_path(std::string(value.substr(equals + 1)));
    return input;
  }
  std::optional<std::string> name = input_basename(value);
  if (!name) return fail(error_code::asset_path_invalid, std::string(store_input_message::file_no_basename));
  input.source = utf8_path(std::string(value));
  input.path = std::move(name);
  return input;
}

Result<ModuleInput> module_file(std::string_view value, store::VerifiedDigests* digests,
                                const ModuleStaging* staging) {
  ModuleInput module;
  std::optional<std::string> path;
  if (std::size_t equals = value.find('='); equals != std::string_view::npos) {
    module.name = std::string(value.substr(0, equals));
    path = std::string(value.substr(equals + 1));
  } else if (std::size_t at = value.find('@'); at != std::string_view::npos) {
    module.name = std::string(value.substr(0, at));
    module.sha256 = std::string(value.substr(at + 1));
    return module;
  } else {
    std::optional<std::string> name = input_basename(value);
    if (!name) {
      return fail(error_code::module_name_invalid, std::string(store_input_message::module_no_basename));
    }
    module.name = std::move(*name);
    path = std::string(value);
  }
  KELBRIN_TRY(store::FileDigest digest, staging != nullptr && digests != nullptr &&
                                                !file_may_be_kept(*staging->store, *path)
                                            ? staging->staged->stage(*staging->store, *path, *digests)
                                            : store::hash_file_verified(*path, digests));
  module.sha256 = std::move(digest.sha256);
  module.path = utf8_path(*path);
  return module;
}

std::optional<std::string> source_text_member(const json::Value* source, std::string_view key) {
  if (source == nullptr || !source->is_object()) return std::nullopt;
  const json::Value* member = source->find(key);
  if (member == nullptr || !member->is_string()) return std::nullopt;
  return member->as_string();
}

}  // namespace

std::optional<std::string> input_basename(std::string_view path) {
  std::size_t cut = path.find_last_of("/\\");
  std::string_view name = cut == std::string_view::npos ? path : path.substr(cut + 1);
  char first = name.empty() ? '\0' : ascii_lower(name[0]);
  bool bare_drive = name.size() == 2 && name[1] == ':' && first >= 'a' && first <= 'z';
  if (name.empty() || name == "." || name == ".." || bare_drive) return std::nullopt;
  return std::string(name);
}

Result<std::vector<AssetInput>> collect_declared_file_inputs(const OptionMap& options) {
  std::vector<AssetInput> inputs;
  for (auto [option, role] : {std::pair{"file", evidence_role}, std::pair{"dependency", dependency_role}}) {
    for (const std::string& value : option_values(options, option)) {
      KELBRIN_TRY(AssetInput input, declared_file(value, role));
      inputs.push_back(std::move(input));
    }
  }
  for (const std::string& manifest : option_values(options, "manifest")) {
    KELBRIN_TRY(std::vector<AssetInput> closure,
                store::build_archive_closure(manifest, runtime_manifest_role, store::ClosureMode::current));
    for (AssetInput& input : closure) inputs.push_back(std::move(input));
  }
  return inputs;
}

bool file_may_be_kept(const store::Store& store, const std::string& path) {
  Result<std::optional<platform::FileAttributes>> file = platform::file_attributes(path, platform::LinkMode::follow);
  if (!file || !*file) return false;
  const std::string kept = store.path(store::layout::assets);
  Result<std::vector<platform::DirectoryEntry>> entries = platform::list_directory(kept);
  if (!entries) return false;
  for (const platform::DirectoryEntry& entry : *entries) {
    if (entry.kind != platform::FileKind::regular || !store::check_asset_id(entry.name)) continue;
    Result<std::optional<platform::FileAttributes>> copy =
        platform::file_attributes(platform::join_path(kept, entry.name), platform::LinkMode::no_follow);
    if (copy && *copy && (*copy)->size == (*file)->size) return true;
  }
  return false;
}

Result<std::vector<ModuleInput>> collect_module_file_inputs(const OptionMap& options,
                                                            store::VerifiedDigests* digests,
                                                            const ModuleStaging* staging) {
  std::vector<ModuleInput> modules;
  std::set<std::string> seen;
  for (const std::string& value : option_values(options, "module-file")) {
    KELBRIN_TRY(ModuleInput module, module_file(value, digests, staging));
    if (!seen.insert(ascii_lower(module.name)).second) {
      return fail(error_code::module_duplicate, std::string(store_input_message::module_duplicate));
    }
    modules.push_back(std::move(module));
  }
  return modules;
}

std::string product_of_build_key(std::string_view build_key) {
  std::size_t at = build_key.find('@');
  return std::string(at == std::string_view::npos ? default_product : build_key.substr(0, at));
}

Result<bool> path_names_anything(const std::string& path) {
  KELBRIN_TRY(std::optional<platform::FileAttributes> attributes,
              platform::file_attributes(path, platform::LinkMode::no_follow));
  return attributes.has_value();
}

Result<std::optional<std::string>> hash_existing_executable(const std::string& path) {
  KELBRIN_TRY(bool named, path_names_anything(path));
  if (!named) return std::optional<std::string>();
  KELBRIN_TRY(store::FileDigest digest, store::hash_regular_file(path));
  return std::optional<std::string>(std::move(digest.sha256));
}

Result<BuildIdentity> build_identity_from_options(const OptionMap& options,
                                                  const std::optional<std::string>& executable,
                                                  const ExecutableDigest& digest) {
  std::optional<json::Value> manifest;
  if (auto path = option_value(options, "manifest")) {
    KELBRIN_TRY(manifest, read_json_input(*path));
  }
  const json::Value* source = nullptr;
  if (manifest) {
    source = &*manifest;
    if (manifest->is_object()) {
      if (const json::Value* identity = manifest->find("identity")) source = identity;
    }
  }

  std::optional<std::string> build_key = option_value(options, "build");
  if (!build_key) build_key = option_value(options, "recipe-build");
  if (!build_key) build_key = source_text_member(source, "buildKey");
  if (!build_key) {
    return fail(error_code::build_identity_required, std::string(store_input_message::build_key_required));
  }

  std::optional<std::string> declared = option_value(options, "exe-sha256");
  if (!declared) declared = source_text_member(source, "executableSha256");
  // A malformed declaration can match no file: refused before one is read.
  if (declared && !is_sha256_hex(ascii_lower(*declared))) {
    return fail(kelbrin::error_code::build_identity_invalid, std::string(build_identity_message::invalid));
  }

  std::optional<std::string> executable_sha256;
  std::optional<std::string> file_sha256;
  if (executable) {
    KELBRIN_TRY(file_sha256, digest(*executable));
  }
  if (file_sha256) {
    if (declared && *declared != *file_sha256) {
      return fail(error_code::exe_hash_mismatch, std::string(store_input_message::exe_hash_mismatch));
    }
    executable_sha256 = declared ? *declared : *file_sha256;
  } else {
    executable_sha256 = declared;
  }
  if (!executable_sha256) {
    Error error = new_error(error_code::build_identity_required, std::string(store_input_message::exe_required));
    // Given a path that names no file, the answer says which.
    if (executable) {
      error = error_with_details(std::move(error),
                                 json::make_object({{"path", json::Value(*executable)},
                                                    {"reason", json::Value(store_input_message::exe_missing)}}));
    }
    return fail(std::move(error));
  }

  std::optional<std::string> product = option_value(options, "product");
  if (!product) product = source_text_member(source, "product");
  if (!product) product = product_of_build_key(*build_key);

  BuildIdentity identity{std::move(*product), std::move(*build_key), std::move(*executable_sha256)};
  KELBRIN_CHECK(validate_build_identity(identity));
  return identity;
}

}  // namespace kelbrin::cli
