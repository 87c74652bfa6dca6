/*
 * Gathers what a save needs into the asset store and checks a request against what was gathered.
 * Inputs with a known hash are looked up in the store first and then at their source on disk; one
 * found in neither place is noted in `missing` without an error, so a caller has to look there
 * even after success. The checks of readers and scripts take lists of the kind gathered here.
 * Module names are compared without regard to ASCII case, asset paths byte for byte.
 */
#include "store/save_inputs.h"
#include "core/utf8_path.h"

#include "core/sha256.h"
#include "platform/files.h"
#include "store/asset_refs.h"
#include "store/asset_store.h"
#include "store/json_members_internal.h"
#include "store/mutation_lock.h"
#include "store/path_checks_internal.h"
#include "store/store.h"
#include "store/store_errors.h"
#include "store/store_files.h"

namespace kelbrin::store {
namespace {

namespace save_msg {
constexpr std::string_view staged_modified = "staged asset was modified";
constexpr std::string_view main_name_conflict = "main executable name cannot refer to another DLL hash";
constexpr std::string_view basename = "module name must be a basename";
constexpr std::string_view method_module = "$method depends on unarchived module ";
constexpr std::string_view reader_module = "$reader depends on unarchived module ";
constexpr std::string_view script_missing = "script entry or declared dependency is not archived";
constexpr std::string_view script_path = "declared script dependency needs a path";
}  // namespace save_msg

// The retained file of `sha256` when the asset store holds it, proven
// against a file of that digest the command has read where it has one.
Result<std::optional<FileDigest>> retained(const Store& store, std::string_view sha256, VerifiedDigests* memo) {
  KELBRIN_TRY(std::string path, asset_path(store, sha256));
  KELBRIN_TRY(bool present, path_exists(path));
  // Not being stored is a success with an empty value, which sends the caller on to the source on
  // disk; only a failed lookup or hash is an error.
  if (!present) return std::optional<FileDigest>();
  KELBRIN_TRY(FileDigest digest, hash_file_expecting(path, sha256, memo));
  return std::optional<FileDigest>(std::move(digest));
}

std::string display_path(const std::filesystem::path& path) { return path_to_display_string(path); }

// Folds A to Z only: "Core.DLL" equals "core.dll", while "É" and "é" stay different.
bool names_equal_ascii(std::string_view a, std::string_view b) { return ascii_lowered(a) == ascii_lowered(b); }

bool is_main_alias(std::string_view name) { return name == "executable" || name == "exe" || name == "main"; }

bool module_listed(const std::vector<ModuleIdentity>& modules, std::string_view name) {
  for (const ModuleIdentity& m : modules) {
    if (names_equal_ascii(m.name, name)) return true;
  }
  return false;
}

// Repeated refs may pile up in the operation here; the sort at the end of collect_save_inputs
// removes them.
Result<void> keep(const Store& store, const LockToken& lock, PersistentOperation& operation, const AssetRef& ref) {
  operation.assets.push_back(ref);
  return write_operation_file(store, lock, operation);
}

}  // namespace

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes of multi-byte UTF-8 characters lie outside A to Z and are left alone. 'Q' gives 81 -
    // 65 + 97 = 113, which is 'q'.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Result<SaveInputs> collect_save_inputs(const Store& store, const LockToken& lock, PersistentOperation& operation,
                                       const SaveRequest& request, VerifiedDigests& memo, StagedSources* staged) {
  // One source named twice (a module listed as a file too) is read once.
  auto import = [&](const AssetInput& input) { return import_asset_file(store, lock, input, &memo, staged); };
  SaveInputs out;
  out.assets = request.recipe.assets;
  for (const AssetInput& file : request.files) {
    // Without an expected hash there is nothing to look up in the store, so the source itself has
    // to be on disk.
    if (file.expectedSha256) {
      KELBRIN_TRY(std::optional<FileDigest> kept, retained(store, *file.expectedSha256, &memo));
      if (kept) {
        if (kept->sha256 != *file.expectedSha256) return fail(error_code::asset_hash_mismatch, std::string(save_msg::staged_modified));
        // The size is that of the stored file; kind, path and dependencies come from the request.
        out.assets.push_back(AssetRef{*file.expectedSha256, kept->bytes, file.kind, file.path, file.dependencies});
        continue;
      }
    }
    KELBRIN_TRY(bool present, path_exists(utf8_path_text(file.source)));
    if (!present) {
      // The loop goes on after a missing file, so one call can name several missing inputs.
      out.missing.push_back(display_path(file.source));
      continue;
    }
    KELBRIN_TRY(AssetRef ref, import(file));
    out.assets.push_back(ref);
    KELBRIN_CHECK(keep(store, lock, operation, ref));
  }

  const std::string& exe_sha = request.build.executableSha256;
  std::string main_name;
  // A name recorded in the operation's data goes before one derived from the request.
  if (const json::Value* name = operation.data.is_object() ? string_member(operation.data, "executableName") : nullptr) {
    main_name = name->as_string();
  } else {
    main_name = save_request_executable_name(request);
  }
  KELBRIN_TRY(std::optional<FileDigest> exe, retained(store, exe_sha, &memo));
  std::optional<std::uint64_t> exe_bytes;
  if (exe) {
    exe_bytes = exe->bytes;
  } else if (request.executable) {
    KELBRIN_TRY(bool present, path_exists(utf8_path_text(*request.executable)));
    if (present) {
      KELBRIN_TRY(AssetRef ref, import(AssetInput{*request.executable, "executable", std::nullopt, exe_sha, {}}));
      KELBRIN_CHECK(keep(store, lock, operation, ref));
      exe_bytes = ref.bytes;
    } else {
      out.missing.push_back(display_path(*request.executable));
    }
  } else {
    out.missing.push_back("EXE SHA256 " + exe_sha);
  }
  // Set only when the content is in the store by now; otherwise the executable enters neither list
  // and `missing` names it.
  if (exe_bytes) {
    out.assets.push_back(AssetRef{exe_sha, *exe_bytes, "executable", std::nullopt, {}});
    out.modules.push_back(ModuleIdentity{main_name, exe_sha, *exe_bytes, "executable"});
  }

  for (const ModuleInput& module : request.modules) {
    // The path is dropped; the call is made for its failure, which comes before the name check and
    // so also covers a module skipped there.
    KELBRIN_CHECK(asset_path(store, module.sha256));
    // "App.exe" beside a main "app.exe" is the same module. With the same hash the executable's
    // step above has already dealt with it; with another hash one name would stand for two
    // contents.
    if (names_equal_ascii(module.name, main_name)) {
      if (module.sha256 != exe_sha) return fail(error_code::module_identity_conflict, std::string(save_msg::main_name_conflict));
      continue;
    }
    KELBRIN_TRY(std::optional<FileDigest> kept, retained(store, module.sha256, &memo));
    std::optional<std::uint64_t> bytes;
    if (kept) {
      bytes = kept->bytes;
    } else if (module.path) {
      KELBRIN_TRY(bool present, path_exists(utf8_path_text(*module.path)));
      if (present) {
        KELBRIN_TRY(AssetRef ref, import(AssetInput{*module.path, "module", std::nullopt, module.sha256, {}}));
        KELBRIN_CHECK(keep(store, lock, operation, ref));
        bytes = ref.bytes;
      }
    }
    if (!bytes) {
      out.missing.push_back(module.name + " (SHA256 " + module.sha256 + ")");
      continue;
    }
    // The asset's kind is fixed to "module"; the role given in the request goes only into the
    // module identity.
    out.assets.push_back(AssetRef{module.sha256, *bytes, "module", std::nullopt, {}});
    out.modules.push_back(ModuleIdentity{module.name, module.sha256, *bytes, module.role});
  }

  // keep has recorded only fresh imports; this adds the assets found in the store and the recipe's
  // own. The sort follows the append so that refs present in both lists are merged, and the write
  // comes last to record the final list.
  append_unique_asset_refs(operation.assets, out.assets);
  sort_dedup_asset_refs(operation.assets);
  KELBRIN_CHECK(write_operation_file(store, lock, operation));
  return out;
}

std::string save_request_executable_name(const SaveRequest& request) {
  if (request.executable) {
    std::string name = path_utf8(request.executable->filename());
    // A file named by its hash says nothing about the module's name, so the search goes on in the
    // methods and then the reader.
    if (!name.empty() && !is_sha256_hex(name)) return name;
  }
  for (const json::Value& method : request.recipe.methods) {
    const json::Value* sha = nullptr;
    if (const json::Value* source = method.is_object() ? method.find("source") : nullptr) sha = string_member(*source, "executableSha256");
    const json::Value* name = string_member(method, "moduleName");
    if (sha != nullptr && name != nullptr && sha->as_string() == request.build.executableSha256) return name->as_string();
  }
  // A profile's module may be a plain text or an object with a "name".
  if (const json::Value* kind = string_member(request.recipe.reader, "kind"); kind != nullptr && kind->as_string() == "profile") {
    if (const json::Value* module = request.recipe.reader.find("module")) {
      if (module->is_string()) return module->as_string();
      if (const json::Value* name = string_member(*module, "name")) return name->as_string();
    }
  }
  // The last resort is also one of the names is_main_alias accepts.
  return "executable";
}

Result<void> check_module_basename(std::string_view name) {
  // Only the whole names "." and ".." are refused: "..a.dll" passes, while "../a.dll" fails on its
  // slash.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\:") != std::string_view::npos) {
    return fail(error_code::module_name_invalid, std::string(save_msg::basename));
  }
  return {};
}

json::Value module_set_value(const std::vector<ModuleInput>& modules) {
  json::Array out;
  for (const ModuleInput& m : modules) {
    json::Object o;
    // Lowering makes requests that differ only in the ASCII case of module names give the same
    // value. The module's path is left out, so where the file lies has no effect.
    o.set("name", json::Value(ascii_lowered(m.name)));
    o.set("sha256", json::Value(m.sha256));
    o.set("role", json::Value(m.role));
    out.push_back(json::Value(std::move(o)));
  }
  return json::Value(std::move(out));
}

std::optional<Error> check_reader_module_inputs(const SaveRequest& request, const std::vector<ModuleIdentity>& modules) {
  for (const json::Value& method : request.recipe.methods) {
    for (std::string_view key : {"module", "moduleName"}) {
      const json::Value* name = string_member(method, key);
      // An alias means the main executable whatever its file is called, so it is not looked up in
      // the list.
      if (name == nullptr || is_main_alias(name->as_string())) continue;
      if (!module_listed(modules, name->as_string())) {
        return new_error(error_code::module_input_missing, std::string(save_msg::method_module) + name->as_string());
      }
    }
  }
  if (const json::Value* kind = string_member(request.recipe.reader, "kind"); kind != nullptr && kind->as_string() == "profile") {
    if (const json::Value* module = string_member(request.recipe.reader, "module")) {
      if (!module_listed(modules, module->as_string())) {
        return new_error(error_code::module_input_missing, std::string(save_msg::reader_module) + module->as_string());
      }
    }
  }
  return std::nullopt;
}

Result<void> check_script_closure(const SaveRequest& request, const std::vector<AssetRef>& assets) {
  const json::Value& reader = request.recipe.reader;
  const json::Value* kind = string_member(reader, "kind");
  if (kind == nullptr || kind->as_string() != "script") return {};
  auto archived = [&](std::string_view path) {
    // The refs collect_save_inputs adds for the executable and the modules carry no path, so of
    // its list only the recipe's own assets and the request's files can match.
    for (const AssetRef& a : assets) {
      if (a.path && *a.path == path) return true;
    }
    return false;
  };
  if (const json::Value* entry = string_member(reader, "entry"); entry == nullptr || !archived(entry->as_string())) {
    return fail(error_code::script_file_missing, std::string(save_msg::script_missing));
  }
  if (const json::Value* dependencies = reader.find("dependencies"); dependencies != nullptr && dependencies->is_array()) {
    for (const json::Value& d : dependencies->as_array()) {
      // Both "a.js" and {"path": "a.js"} are accepted.
      const json::Value* path = d.is_string() ? &d : string_member(d, "path");
      if (path == nullptr) return fail(error_code::script_closure_invalid, std::string(save_msg::script_path));
      if (!archived(path->as_string())) return fail(error_code::script_file_missing, std::string(save_msg::script_missing));
    }
  }
  return {};
}

}  // namespace kelbrin::store
