// The asset commands: storage accounting and budget, collection of assets
// nothing retains, gzip encoding and decoding, and "assets import", which
// retains one file and its closure as an asset-import operation and then
// writes the asset record naming them.
#include "cli/commands/store_commands.h"
#include "core/utf8_path.h"

#include <algorithm>

#include "cli/commands/store_inputs.h"
#include "cli/output_guard.h"
#include "core/unsigned_integer.h"
#include "json/identity_records.h"
#include "json/reader.h"
#include "store/asset_retention.h"
#include "store/encoded_assets.h"
#include "store/archive_closure.h"
#include "store/operation_inputs.h"
#include "store/operations.h"
#include "store/records.h"
#include "store/staged_sources.h"
#include "store/store_errors.h"
#include "store/store_files.h"
#include "store/store_identity.h"
#include "store/store_values.h"

namespace kelbrin::cli {
namespace {

constexpr std::string_view default_role = "evidence";
constexpr std::string_view asset_kind = "asset";
constexpr std::string_view asset_import_kind = "asset-import";
constexpr std::string_view asset_import_prefix = "asset-import:";
constexpr std::string_view cleanup_next_action = "Repeat with --execute to collect unreferenced CAS assets";
/// Default bound on the decoded bytes "assets materialize" writes, bytes (256 MiB).
constexpr std::uint64_t default_materialize_limit_bytes = 268435456;

namespace msg {
inline constexpr std::string_view supply_descriptor = "supply descriptor --sha256";
inline constexpr std::string_view supply_encoded_descriptor = "supply encoded descriptor --sha256";
inline constexpr std::string_view input_differs = "input differs from declared SHA256";
}  // namespace msg

std::optional<std::string> first_option(const CommandInvocation& invocation,
                                        std::initializer_list<std::string_view> ids) {
  for (std::string_view id : ids) {
    if (auto value = option_value(invocation.options, id)) return value;
  }
  return std::nullopt;
}

}  // namespace

Result<json::Value> run_assets_status(const CommandInvocation&, const store::Store& store) {
  KELBRIN_TRY(store::StorageUsage usage, store::asset_storage_status(store));
  return store::storage_usage_to_value(usage);
}

Result<json::Value> run_assets_budget(const CommandInvocation& invocation, const store::Store& store) {
  std::optional<std::string> text = option_value(invocation.options, "budget");
  if (!text && !invocation.items.empty()) text = invocation.items.front();
  if (!text) return run_assets_status(invocation, store);
  KELBRIN_TRY(std::uint64_t budget, parse_unsigned_text(*text));
  KELBRIN_TRY(store::StorageUsage usage, store::set_asset_budget(store, budget));
  return store::storage_usage_to_value(usage);
}

Result<json::Value> run_assets_cleanup(const CommandInvocation& invocation, const store::Store& store) {
  if (has_flag(invocation.flags, "execute")) {
    KELBRIN_TRY(store::CleanupReport report, store::collect_unreferenced_assets(store));
    return store::cleanup_report_to_value(report);
  }
  KELBRIN_TRY(store::StorageUsage usage, store::asset_storage_status(store));
  json::Value measured = store::storage_usage_to_value(usage);
  json::Object plan;
  plan.set("executeRequired", true);
  plan.set("reclaimableBytes", usage.reclaimableBytes);
  plan.set("retainedBytes", usage.retainedBytes);
  plan.set("staleTemporaries", measured.as_object().take("staleTemporaries"));
  plan.set("references", measured.as_object().take("roots"));
  plan.set("nextAction", std::string(cleanup_next_action));
  return json::Value(std::move(plan));
}

Result<json::Value> run_assets_compress(const CommandInvocation& invocation, const store::Store& store) {
  KELBRIN_TRY(std::string source, input_path_from_command(invocation));
  AssetInput input;
  input.source = utf8_path(source);
  input.path = input_basename(source);
  input.kind = option_value(invocation.options, "kind").value_or(std::string(default_role));
  input.expectedSha256 = option_value(invocation.options, "sha256");
  KELBRIN_TRY(AssetRef ref, store::encode_asset(store, input));
  return store::asset_refs_to_value(std::span<const AssetRef>(&ref, 1)).as_array().front();
}

Result<json::Value> run_assets_encoding(const CommandInvocation& invocation, const store::Store& store) {
  std::optional<std::string> hash = first_option(invocation, {"sha256", "hash"});
  if (!hash && !invocation.items.empty()) hash = invocation.items.front();
  if (!hash) return fail(argument_required(msg::supply_descriptor));
  KELBRIN_TRY(std::string bytes,
              store::read_asset_bytes(store, *hash, store::encoded_descriptor_limit_bytes));
  return json::parse_json(bytes);
}

Result<json::Value> run_assets_materialize(const CommandInvocation& invocation, const store::Store& store) {
  std::optional<std::string> hash = first_option(invocation, {"sha256", "hash"});
  if (!hash) return fail(argument_required(msg::supply_encoded_descriptor));
  KELBRIN_TRY(std::string destination, destination_from_command(invocation));
  KELBRIN_CHECK(check_output_target(invocation, destination));
  KELBRIN_TRY(std::uint64_t limit,
              option_unsigned(invocation.options, "max-bytes", default_materialize_limit_bytes));
  KELBRIN_TRY(std::string written, store::materialize_encoded_asset(store, *hash, destination, limit));
  json::Object result;
  KELBRIN_TRY(json::Value file, store::path_to_value(written));
  result.set("file", std::move(file));
  return json::Value(std::move(result));
}

Result<json::Value> run_asset_import(const CommandInvocation& invocation, const store::Store& store) {
  KELBRIN_TRY(std::string source, input_path_from_command(invocation));
  // The one read of the file hashes it and stages its copy; every later
  // check of the source or of its stored copy is answered by the memo.
  store::VerifiedDigests memo;
  store::StagedSources staged;
  KELBRIN_TRY(store::FileDigest digest, staged.stage(store, source, memo));
  if (auto declared = option_value(invocation.options, "sha256"); declared && *declared != digest.sha256) {
    return fail(store::error_code::asset_source_changed, std::string(msg::input_differs));
  }
  std::string role = option_value(invocation.options, "kind").value_or(std::string(default_role));
  KELBRIN_TRY(std::vector<AssetInput> closure,
              store::build_archive_closure(source, role, store::ClosureMode::current));
  // --path names the imported file only (the one entry without a declared
  // digest); the files it declares keep the relative paths the closure gives them.
  auto root = std::find_if(closure.begin(), closure.end(),
                           [](const AssetInput& input) { return !input.expectedSha256; });
  if (root != closure.end()) {
    if (auto path = option_value(invocation.options, "path")) {
      KELBRIN_TRY(root->path, store::closure_relative_path(*path));
    }
    // The closure names the file by its canonical path, the memo and the
    // staged copy by the path it was read under: the same file.
    root->source = utf8_path(source);
  }

  std::string asset_id = option_value(invocation.options, "id").value_or(digest.sha256);
  json::Object data;
  KELBRIN_TRY(json::Value source_text, store::path_to_value(source));
  data.set("source", std::move(source_text));
  store::PersistentOperation operation = store::pending_operation_for_save(
      std::string(asset_import_prefix) + asset_id, std::string(asset_import_kind), digest.sha256,
      json::Value(std::move(data)));
  KELBRIN_TRY(operation, store::put_operation_with_inputs(store, std::move(operation), closure,
                                                          {nullptr, &memo, &staged}));

  const json::Value* missing_value = operation.data.find("missingFiles");
  json::ReadResult<std::vector<std::string>> missing =
      json::cli_string_list_from_value(missing_value ? *missing_value : json::Value());
  if (!missing) return fail(json::error_from_json(missing.error()));
  if (!missing->empty()) {
    json::Object waiting;
    waiting.set("archived", false);
    waiting.set("code", std::string(archive_input_missing));
    waiting.set("missingFiles", store::strings_to_value_array(*missing));
    waiting.set("operationId", operation.id);
    return json::Value(std::move(waiting));
  }

  json::Object record_data;
  record_data.set("assetSha256", digest.sha256);
  KELBRIN_TRY(store::StoredRecord record,
              store::put_record(store, asset_kind, asset_id, json::Value(std::move(record_data)),
                                operation.assets, &memo));
  operation.state = std::string(store::state_complete);
  KELBRIN_CHECK(store::put_operation(store, std::move(operation), nullptr, &memo));

  json::Object result;
  result.set("archived", true);
  result.set("assetSha256", digest.sha256);
  result.set("record", record.id);
  result.set("assets", store::asset_refs_to_value(record.assets));
  return json::Value(std::move(result));
}

}  // namespace kelbrin::cli
