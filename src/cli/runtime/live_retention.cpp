#include "cli/runtime/live_retention.h"
#include "core/utf8_path.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "analysis/bounded_file_read.h"
#include "analysis/input_file_system.h"
#include "analysis/pe_image.h"
#include "cli/commands/store_commands.h"
#include "core/build_identity.h"
#include "core/text.h"
#include "platform/files.h"
#include "runtime/memory/module_file_hashes.h"
#include "runtime/memory/session_operations.h"
#include "store/asset_store.h"
#include "store/store.h"

namespace kelbrin::cli {
namespace {

constexpr std::string_view executable_kind = "executable";
constexpr std::string_view module_kind = "module";
constexpr std::string_view library_suffix = ".dll";

std::string option_or_unknown(const OptionMap& options, std::string_view id) {
  std::optional<std::string> value = option_value(options, id);
  return value ? *value : std::string(unknown_build_text);
}

bool has_library_suffix(std::string_view name) {
  return name.size() >= library_suffix.size() &&
         ascii_equal_ignore_case(name.substr(name.size() - library_suffix.size()), library_suffix);
}

/// What the observer keeps between observations of one session.
struct RetentionState {
  OptionMap options;
  runtime::ProcessIdentity identity;
  std::set<std::pair<std::string, std::string>> retained;  // (lower-cased name, hash as reported)
  const runtime::ModuleFileHashes* hashes = nullptr;       // the session source's, which outlives this
  std::optional<store::Store> store;  // opened by the first import, kept for the command
};

/// The digest `hashes` took of the file `path` names in the version it
/// holds now, with that version's stamp: the read that follows proves it
/// keeps that stamp, so its bytes need no hash of their own.
std::optional<std::pair<std::string, analysis::FileStamp>> source_digest(
    const runtime::ModuleFileHashes* hashes, std::string_view path) {
  if (hashes == nullptr) return std::nullopt;
  Result<std::optional<platform::File>> file = platform::File::open_read_regular(path);
  if (!file || !*file) return std::nullopt;
  Result<platform::FileIdentity> identity = (*file)->identity();
  if (!identity) return std::nullopt;
  const std::string* known = hashes->known(path, *identity);
  if (known == nullptr) return std::nullopt;
  return std::pair<std::string, analysis::FileStamp>(*known, analysis::stamp_of(*identity));
}

/// `retain_live_binary_identity` into `store`, the home store opened here
/// when it is not open yet: one command opens it once however many files
/// it retains.
Result<void> retain_binary(const OptionMap& options, std::string_view reference_sha256,
                           std::string_view name, std::string_view path,
                           std::string_view module_sha256, const runtime::ModuleFileHashes* hashes,
                           std::optional<store::Store>& store) {
  if (path.empty() || reference_sha256.empty() || module_sha256.empty()) {
    return fail(error_code::binary_identity_required,
                std::string(live_retention_message::identity_required));
  }
  BuildIdentity identity{option_or_unknown(options, "product"), option_or_unknown(options, "build"),
                         std::string(reference_sha256)};
  KELBRIN_CHECK(validate_build_identity(identity));
  if (is_blank_text(name)) {
    return fail(error_code::module_identity_invalid,
                std::string(live_retention_message::module_name_required));
  }
  // The file is hashed once, by the session's source or here: the import
  // takes the digest from the memo while the file keeps that identity.
  analysis::PlatformInputFiles files;
  const std::filesystem::path given{std::u8string(path.begin(), path.end())};
  KELBRIN_TRY(std::filesystem::path canonical, files.canonical_path(given));
  if (auto known = source_digest(hashes, path)) {
    files.operation_digests()->insert(canonical, known->second, std::move(known->first));
  }
  KELBRIN_TRY(analysis::FileContents read, analysis::read_file_contents_limited(files, canonical));
  KELBRIN_TRY(std::string digest, analysis::file_contents_digest(files, canonical, read));
  if (digest != ascii_lower(module_sha256)) {
    return fail(error_code::input_identity_mismatch, std::string(live_retention_message::hash_differs));
  }
  {
    // Parsed only to be checked: sections view the bytes instead of copying them.
    const auto held = std::make_shared<const analysis::FileContents>(std::move(read));
    Result<analysis::AnalysisImage> parsed =
        analysis::parse_pe64(held->bytes(), canonical, identity, digest, held);
    KELBRIN_CHECK(held->check_intact());
    KELBRIN_CHECK(std::move(parsed));
  }  // the parsed image is not kept, nor its bytes while importing
  analysis::remember_digest_under_both_names(files, given);
  if (!store) {
    KELBRIN_TRY(store, open_resolved_home_store(options));
  }
  AssetInput input;
  input.source = given;
  input.path = std::string(name);
  input.kind = std::string(live_asset_kind(name, module_sha256, reference_sha256));
  input.expectedSha256 = std::string(module_sha256);
  KELBRIN_CHECK(store::import_asset_locked(*store, input, files.operation_digests()));
  return {};
}

Result<void> retain_observed_module(RetentionState& state, const runtime::Module& module) {
  std::pair<std::string, std::string> key{ascii_lower(module.name), module.executableSha256};
  if (state.retained.contains(key)) return {};
  KELBRIN_CHECK(retain_binary(state.options, state.identity.executableSha256, module.name,
                              module.path, module.executableSha256, state.hashes, state.store));
  state.retained.insert(std::move(key));
  return {};
}

}  // namespace

std::string_view live_asset_kind(std::string_view name, std::string_view module_sha256,
                                 std::string_view reference_sha256) {
  return !has_library_suffix(name) && module_sha256 == reference_sha256 ? executable_kind : module_kind;
}

Result<void> retain_live_binary_identity(const OptionMap& options, std::string_view reference_sha256,
                                         std::string_view name, std::string_view path,
                                         std::string_view module_sha256,
                                         const runtime::ModuleFileHashes* hashes) {
  std::optional<store::Store> store;
  return retain_binary(options, reference_sha256, name, path, module_sha256, hashes, store);
}

Result<void> retain_live_process_identity(const CommandInvocation& invocation,
                                          runtime::MemorySession& session) {
  KELBRIN_TRY(runtime::ProcessIdentity identity, runtime::observe_process_identity(session));
  const std::string name = path_utf8(utf8_path(identity.executablePath).filename());
  if (name.empty() || !is_valid_utf8(name)) {
    return fail(error_code::binary_path_required,
                std::string(live_retention_message::path_has_no_filename));
  }
  // The source owns its hashes and the session owns both the source and
  // the observer, so the hashes outlive every observation.
  auto state = std::make_shared<RetentionState>();
  state->options = invocation.options;
  state->hashes = session.source().module_file_hashes();
  KELBRIN_CHECK(retain_binary(invocation.options, identity.executableSha256, name,
                              identity.executablePath, identity.executableSha256, state->hashes,
                              state->store));
  state->retained.insert({ascii_lower(name), identity.executableSha256});
  state->identity = std::move(identity);
  session.attach_module_observer(
      [state](const runtime::Module& module) { return retain_observed_module(*state, module); });
  return {};
}

}  // namespace kelbrin::cli
