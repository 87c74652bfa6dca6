#include "cli/commands/analyze_inputs.h"
#include "core/utf8_path.h"

#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "analysis/analysis_input_loader.h"
#include "analysis/bounded_file_read.h"
#include "analysis/input_integrity.h"
#include "analysis/timed_hash.h"
#include "analysis/locator/locator_loader.h"
#include "cli/commands/store_commands.h"
#include "cli/commands/store_inputs.h"
#include "core/sha256.h"
#include "platform/os_error.h"
#include "core/text.h"
#include "store/asset_refs.h"
#include "store/asset_store.h"
#include "store/recipe_document.h"
#include "store/store.h"
#include "store/store_errors.h"

namespace kelbrin::cli {
namespace {

using analysis::AnalysisImage;
using analysis::InputFileSystem;

std::string input_required_message(std::string_view prefix) {
  if (prefix.empty()) return "supply --manifest or --exe";
  return "supply --" + std::string(prefix) + "-manifest or --" + std::string(prefix) + "-exe";
}

std::string input_unused_message(std::string_view prefix) {
  const std::string input = prefix.empty() ? "input" : std::string(prefix);
  return "--" + input + " is not read when --" + prefixed_option_id(prefix, "exe") + " or --" +
         prefixed_option_id(prefix, "manifest") + " selects the analysis input";
}

// The SHA-256 text of the whole file, refused above the input bound; a
// file this operation hashed already is not read again.
Result<std::string> input_file_digest(InputFileSystem& files, const std::filesystem::path& file) {
  KELBRIN_TRY(analysis::FileStamp stamp, files.stamp(file));
  if (stamp.length > max_analysis_input_bytes) {
    return fail(error_code::input_limit, std::string(analyze_message::input_limit));
  }
  // Remembered by the canonical name, under which the image is opened next.
  const Result<std::filesystem::path> canonical = files.canonical_path(file);
  const std::filesystem::path& key = canonical ? *canonical : file;
  KELBRIN_TRY(analysis::StreamedDigest digest,
              analysis::remembered_file_digest(files, key, max_analysis_input_bytes));
  if (digest.length > max_analysis_input_bytes) {
    return fail(error_code::input_limit, std::string(analyze_message::input_limit));
  }
  return std::move(digest.sha256);
}

// Whether a retention failed because the home cannot be written now (a
// read-only medium or folder, a full disk): an answer that does not need
// the kept copy is given all the same, saying the module was not kept.
bool home_unwritable(const Error& error) {
  if (error.code == store::error_code::store_read_only) return true;
  const std::optional<int> number = os_error_number_of(error);
  return error.code == kelbrin::error_code::io_error && number &&
         platform::is_disk_full(static_cast<std::uint32_t>(*number));
}

// `retained`, or nothing with its error in `not_kept` when the caller takes
// a home it cannot write and `retained` failed for that.
Result<void> retained_or_noted(Result<void> retained, std::optional<Error>* not_kept) {
  if (retained || not_kept == nullptr || !home_unwritable(retained.error())) return retained;
  *not_kept = std::move(retained).error();
  return {};
}

// Retains the module's exact PE when the input was read with it, or when
// the store already holds it; a capture without one retains nothing.
Result<void> retain_manifest_module_image(InputFileSystem& files,
                                          const CommandInvocation& invocation,
                                          const AnalysisImage& input, std::optional<Error>* not_kept) {
  for (const InputFileIdentity& entry : input.input_closure) {
    if (!ascii_equal_ignore_case(entry.sha256, input.module_identity.sha256)) continue;
    std::filesystem::path path(entry.file);
    KELBRIN_TRY(AnalysisImage image, analysis::open_identified_module_image(
                                         files, path, input.identity, input.module_identity.name,
                                         input.module_identity.sha256));
    (void)image;
    return retained_or_noted(retain_module_image(files, invocation, input, path), not_kept);
  }
  KELBRIN_TRY(std::optional<KeptModule> kept,
              kept_module_image(files, invocation, input.identity, input.module_identity));
  if (!kept) return {};
  return retained_or_noted(retain_module_image(files, invocation, input, kept->file), not_kept);
}

// The exact PE that `--exe` or `--module-file` names for a manifest input.
std::optional<std::string> manifest_module_file(const CommandInvocation& invocation,
                                                const std::optional<std::string>& exe,
                                                std::string_view module_name) {
  if (exe) return exe;
  for (const std::string& value : option_values(invocation.options, "module-file")) {
    std::size_t equals = value.find('=');
    if (equals == std::string::npos) return value;
    if (ascii_equal_ignore_case(std::string_view(value).substr(0, equals), module_name)) {
      return value.substr(equals + 1);
    }
  }
  return std::nullopt;
}

Result<AnalysisImage> load_manifest_input(InputFileSystem& files,
                                          const CommandInvocation& invocation,
                                          const std::vector<std::string>& manifest_paths,
                                          const std::optional<std::string>& exe, std::optional<Error>* not_kept) {
  std::vector<std::filesystem::path> manifests;
  for (const std::string& manifest : manifest_paths) manifests.push_back(utf8_path(manifest));
  KELBRIN_TRY(AnalysisImage input, analysis::load_analysis_input(files, manifests));
  if (std::optional<std::string> module = option_value(invocation.options, "module")) {
    if (!ascii_equal_ignore_case(*module, input.module_identity.name)) {
      return fail(error_code::module_identity_mismatch,
                  std::string(analyze_message::module_mismatch));
    }
  }
  if (std::optional<std::string> pe =
          manifest_module_file(invocation, exe, input.module_identity.name)) {
    KELBRIN_TRY(AnalysisImage disk, analysis::open_identified_module_image(
                                        files, utf8_path(*pe), input.identity, input.module_identity.name,
                                        input.module_identity.sha256));
    KELBRIN_CHECK(analysis::verify_runtime_domain_against_pe(input, disk));
  }
  KELBRIN_CHECK(retain_manifest_module_image(files, invocation, input, not_kept));
  return input;
}

Result<AnalysisImage> load_raw_pe_input(InputFileSystem& files, const CommandInvocation& invocation,
                                        std::string_view prefix, const std::filesystem::path& file,
                                        analysis::PeFunctions functions, analysis::PeBytes bytes,
                                        std::optional<Error>* not_kept, store::KeptCopy kept,
                                        const analysis::ModuleRead* passing) {
  // Read once, before its digest is asked for below: the digest is of this read.
  std::optional<analysis::ModuleCodeRead> code;
  if (passing != nullptr) {
    KELBRIN_TRY(code, analysis::read_module_code(files, file, *passing));
  } else if (bytes == analysis::PeBytes::code) {
    KELBRIN_TRY(code, analysis::read_module_code(files, file));
  }
  CommandInvocation adjusted = clone_command_invocation(invocation);
  if (auto build = option_value(invocation.options, prefixed_option_id(prefix, "build"))) {
    adjusted.options["build"] = {*build};
  }
  if (auto sha = option_value(invocation.options, prefixed_option_id(prefix, "sha256"))) {
    adjusted.options["exe-sha256"] = {*sha};
  }
  if (!prefix.empty() && !option_value(adjusted.options, "build") &&
      !option_value(adjusted.options, "recipe-build")) {
    // Name the option of this input, not the plain input's --build.
    return fail(error_code::build_identity_required,
                "supply --" + prefixed_option_id(prefix, "build") + " for a raw PE " +
                    std::string(prefix) + " input");
  }
  // The identity's own digest of the file, when it took one, is the
  // module's: the file is read and hashed once here.
  std::optional<FileDigestText> read;
  KELBRIN_TRY(BuildIdentity identity, build_identity_from_options(files, adjusted, file, &read));
  if (!read) {
    KELBRIN_TRY(std::string digest, input_file_digest(files, file));
    read = FileDigestText{std::move(digest)};
  }
  std::string module_sha = std::move(read->sha256);
  std::string module_name =
      option_value(invocation.options, "module").value_or(file_name_text(file));
  KELBRIN_TRY(AnalysisImage input,
              code ? analysis::open_identified_code_image(*code, identity, module_name, module_sha,
                                                          functions)
                   : analysis::open_identified_module_image(files, file, identity, module_name,
                                                            module_sha, functions));
  code.reset();
  KELBRIN_CHECK(retained_or_noted(retain_module_image(files, invocation, input, file, kept), not_kept));
  return input;
}

}  // namespace

Result<std::optional<KeptModule>> kept_module_image(InputFileSystem& files, const CommandInvocation& invocation,
                                                    const BuildIdentity& identity,
                                                    const analysis::ModuleIdentity& module) {
  KELBRIN_TRY(store::Store store, open_resolved_home_store(invocation.options));
  KELBRIN_TRY(std::string stored, store::asset_path(store, ascii_lower(module.sha256)));
  std::filesystem::path path = utf8_path(stored);
  if (!files.is_regular_file(path)) return std::nullopt;
  KELBRIN_TRY(AnalysisImage image,
              analysis::open_identified_module_image(files, path, identity, module.name, module.sha256));
  return std::optional<KeptModule>(KeptModule{std::move(path), std::move(image)});
}

std::string prefixed_option_id(std::string_view prefix, std::string_view name) {
  if (prefix.empty()) return std::string(name);
  return std::string(prefix) + "-" + std::string(name);
}

std::string file_name_text(const std::filesystem::path& path) {
  return analysis::path_display_text(path.filename());
}

Result<std::uint32_t> option_rva(const CommandInvocation& invocation, std::string_view id,
                                 std::uint64_t default_value) {
  KELBRIN_TRY(std::uint64_t value, option_unsigned(invocation.options, id, default_value));
  if (value > 0xFFFF'FFFFull) {
    return fail(error_code::rva_invalid,
                "--" + std::string(id) + std::string(analyze_message::rva_range_suffix));
  }
  return static_cast<std::uint32_t>(value);
}

Result<BuildIdentity> build_identity_from_options(InputFileSystem& files,
                                                  const CommandInvocation& invocation,
                                                  const std::filesystem::path& file,
                                                  std::optional<FileDigestText>* file_digest) {
  if (!option_value(invocation.options, "build") && !option_value(invocation.options, "recipe-build")) {
    return fail(error_code::build_identity_required, std::string(analyze_message::build_required));
  }
  // A raw PE is taken to be the build's executable unless --exe-sha256
  // names another; it carries no identity manifest.
  OptionMap options = invocation.options;
  options.erase("manifest");
  // The file is read through `files`, so its digest is taken once.
  std::optional<std::string> executable;
  if (!option_value(options, "exe-sha256")) executable = file_name_text(file);
  auto hash = [&](const std::string&) -> Result<std::optional<std::string>> {
    KELBRIN_TRY(std::string digest, input_file_digest(files, file));
    if (file_digest) *file_digest = FileDigestText{digest};
    return std::optional<std::string>(std::move(digest));
  };
  return cli::build_identity_from_options(options, executable, hash);
}

namespace {

// LOCATOR_REQUIRED naming the recipe's method ids, the locators it holds.
Error recipe_given_for_locator(const std::string& file, const json::Value& recipe) {
  json::Array ids;
  const json::Value* methods = recipe.find("methods");
  if (methods != nullptr && methods->is_array()) {
    for (const json::Value& method : methods->as_array()) {
      const json::Value* id = method.is_object() ? method.find("id") : nullptr;
      if (id != nullptr && id->is_string()) ids.push_back(*id);
    }
  }
  return error_with_details(
      new_error(error_code::locator_required, std::string(analyze_message::recipe_not_locator)),
      json::make_object({{"file", json::Value(file)},
                         {"schema", json::Value(store::recipe_schema)},
                         {"methods", json::Value(std::move(ids))}}));
}

}  // namespace

Result<analysis::LocatorMethod> load_method_locator(const CommandInvocation& invocation) {
  std::optional<std::string> file = option_value(invocation.options, "recipe");
  if (!file) file = option_value(invocation.options, "method");
  if (!file && !invocation.items.empty()) file = invocation.items.front();
  if (!file) {
    return fail(error_code::locator_required, std::string(analyze_message::locator_required));
  }
  KELBRIN_TRY(json::Value document, read_json_input(*file));
  if (document.is_object()) {
    if (const json::Value* schema = document.find("schema");
        schema != nullptr && *schema == json::Value(store::recipe_schema)) {
      return fail(recipe_given_for_locator(*file, document));
    }
    if (const json::Value* method = document.find("method"); method && method->is_object()) {
      json::Value inner = *method;
      return analysis::load_locator(inner);
    }
  }
  return analysis::load_locator(document);
}

namespace {

Result<AnalysisImage> load_selected_input(InputFileSystem& files, const CommandInvocation& invocation,
                                          std::string_view prefix, analysis::PeFunctions functions,
                                          analysis::PeBytes bytes, std::optional<Error>* not_kept,
                                          store::KeptCopy kept = store::KeptCopy::proven,
                                          const analysis::ModuleRead* passing = nullptr) {
  std::vector<std::string> manifests =
      option_values(invocation.options, prefixed_option_id(prefix, "manifest"));
  std::optional<std::string> exe =
      option_value(invocation.options, prefixed_option_id(prefix, "exe"));
  const std::string input_option = prefix.empty() ? "input" : std::string(prefix);
  std::optional<std::string> named = option_value(invocation.options, input_option);
  // The manifests or the exe select the input: a file named as well would
  // be accepted and never looked at.
  if (named && (exe || !manifests.empty())) {
    return fail(error_code::argument_invalid, input_unused_message(prefix));
  }
  if (!manifests.empty()) return load_manifest_input(files, invocation, manifests, exe, not_kept);

  std::optional<std::string> file = exe ? exe : named;
  if (!file) {
    return fail(error_code::analysis_input_required, input_required_message(prefix));
  }
  const std::filesystem::path path = utf8_path(*file);
  KELBRIN_TRY(analysis::FileStamp stamp, files.stamp(path));
  if (stamp.length > max_analysis_input_bytes) {
    return fail(error_code::input_limit, std::string(analyze_message::input_limit));
  }
  KELBRIN_TRY(analysis::Bytes head, files.read_prefix(path, 2));
  if (head.size() == 2 && head[0] == 'M' && head[1] == 'Z') {
    return load_raw_pe_input(files, invocation, prefix, path, functions, bytes, not_kept, kept, passing);
  }
  KELBRIN_TRY(AnalysisImage input, analysis::load_analysis_input(files, {path}));
  KELBRIN_CHECK(retain_manifest_module_image(files, invocation, input, not_kept));
  return input;
}

}  // namespace

Result<AnalysisImage> load_selected_analysis_input(InputFileSystem& files,
                                                   const CommandInvocation& invocation,
                                                   std::string_view prefix,
                                                   analysis::PeFunctions functions,
                                                   analysis::PeBytes bytes,
                                                   const analysis::ModuleRead* passing) {
  return load_selected_input(files, invocation, prefix, functions, bytes, nullptr, store::KeptCopy::proven,
                             passing);
}

Result<AnalysisImage> load_analysis_input_for_work(InputFileSystem& files, const CommandInvocation& invocation,
                                                   analysis::PeFunctions functions, const InputWork& work,
                                                   std::optional<Error>* not_kept,
                                                   const analysis::ModuleRead* passing) {
  // The work answers from the bytes read here: a copy the home keeps
  // already is not read to prove it.
  KELBRIN_TRY(AnalysisImage input, load_selected_input(files, invocation, "", functions,
                                                       analysis::PeBytes::whole, not_kept,
                                                       store::KeptCopy::named, passing));
  KELBRIN_CHECK(work(input));
  return input;
}

std::string_view module_retention_role(const AnalysisImage& input) {
  const analysis::ModuleIdentity& module = input.module_identity;
  if (ascii_lower(module.name).ends_with(".dll")) return module_role::module;
  if (module.sha256 == input.identity.executableSha256) return module_role::executable;
  return module_role::module;
}

Result<void> retain_module_image(InputFileSystem& files, const CommandInvocation& invocation,
                                 const AnalysisImage& input, const std::filesystem::path& path,
                                 store::KeptCopy kept) {
  // The image was opened by its canonical name; the store reads the name given.
  analysis::remember_digest_under_both_names(files, path);
  analysis::VerifiedDigests* memo = files.operation_digests();
  const analysis::ModuleIdentity& module = input.module_identity;
  AssetInput request;
  request.source = path;
  request.kind = std::string(module_retention_role(input));
  request.path = module.name;
  // Manifests may spell the digest in upper case; asset ids are lower case.
  request.expectedSha256 = ascii_lower(module.sha256);
  KELBRIN_TRY(store::Store store, open_resolved_home_store(invocation.options));
  KELBRIN_TRY(AssetRef retained, store::import_asset_locked(store, request, memo, kept));
  (void)retained;
  return {};
}

}  // namespace kelbrin::cli
