#include "cli/runtime/capture_recovery.h"
#include "core/utf8_path.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cli/runtime/capture_folder.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "platform/files.h"
#include "schema/document_validation.h"
#include "store/operation_inputs.h"
#include "store/records.h"
#include "store/store_errors.h"
#include "store/store_files.h"

namespace kelbrin::cli {
namespace {

/// Declared (file, sha256) pairs of a document, at any depth.
void collect_declarations(const json::Value& value, std::vector<std::pair<std::string, std::string>>& out) {
  if (value.is_array()) {
    for (const json::Value& item : value.as_array()) collect_declarations(item, out);
    return;
  }
  if (!value.is_object()) return;
  const json::Value* file = value.find("file");
  const json::Value* sha = value.find("sha256");
  if (file && sha && file->is_string() && sha->is_string()) out.emplace_back(file->as_string(), sha->as_string());
  for (const json::Member& member : value.as_object()) collect_declarations(member.value, out);
}

/// The archive closure of one runtime manifest: the manifest itself (after
/// it proves a current analysis-input document) and every file it declares,
/// each kept inside the manifest's folder.
Result<std::vector<AssetInput>> runtime_manifest_closure(const std::string& manifest) {
  KELBRIN_TRY(std::string canonical, platform::canonical_path(manifest));
  const std::filesystem::path root = utf8_path(canonical).parent_path();
  KELBRIN_TRY(json::Value document, store::read_bounded_json_file(canonical));
  KELBRIN_CHECK(schema::validate_current_asset(document));
  std::vector<std::pair<std::string, std::string>> declared;
  collect_declarations(document, declared);
  std::vector<AssetInput> closure;
  std::set<std::string> dependencies;
  std::set<std::string> seen{std::string(capture::runtime_manifest_name)};
  // The last declaration of a file is taken first, as a depth-first walk does.
  std::reverse(declared.begin(), declared.end());
  for (const auto& [file, sha] : declared) {
    if (!is_sha256_hex(sha)) {
      return fail(store::error_code::asset_id_invalid, std::string(store::message::asset_id));
    }
    KELBRIN_TRY(std::string relative, store::closure_relative_path(file));
    dependencies.insert(sha);
    if (!seen.insert(relative).second) continue;
    AssetInput input;
    input.source = root / utf8_path(relative);
    input.kind = "file-closure";
    input.path = relative;
    input.expectedSha256 = sha;
    closure.push_back(std::move(input));
  }
  AssetInput self;
  self.source = utf8_path(canonical);
  self.kind = std::string(capture::role::runtime_manifest);
  self.path = std::string(capture::runtime_manifest_name);
  self.dependencies.assign(dependencies.begin(), dependencies.end());
  closure.push_back(std::move(self));
  std::stable_sort(closure.begin(), closure.end(),
                   [](const AssetInput& a, const AssetInput& b) { return *a.path < *b.path; });
  return closure;
}

Result<void> add_folder_manifests(const json::Value& data, std::vector<AssetInput>& inputs) {
  const json::Value* directory = data.is_object() ? data.find("directory") : nullptr;
  if (directory == nullptr || !directory->is_string()) return {};
  const std::string folder = directory->as_string();
  KELBRIN_TRY(auto present, platform::file_attributes(folder, platform::LinkMode::follow));
  if (!present) return {};
  KELBRIN_TRY(std::vector<platform::DirectoryEntry> entries, platform::list_directory(folder));
  for (const platform::DirectoryEntry& entry : entries) {
    const std::string candidate =
        path_utf8(utf8_path(folder) / utf8_path(entry.name) / utf8_path(capture::runtime_manifest_name));
    Result<std::optional<platform::FileAttributes>> attributes =
        platform::file_attributes(candidate, platform::LinkMode::no_follow);
    if (!attributes || !*attributes || (*attributes)->kind != platform::FileKind::regular) continue;
    KELBRIN_TRY(std::vector<AssetInput> closure, runtime_manifest_closure(candidate));
    for (AssetInput& input : closure) inputs.push_back(std::move(input));
  }
  return {};
}

json::Value member_or_null(const json::Value& data, std::string_view key) {
  const json::Value* v = data.is_object() ? data.find(key) : nullptr;
  return v != nullptr ? *v : json::Value();
}

}  // namespace

json::Value interrupted_capture_record(std::string_view operation_id, const json::Value& data) {
  return json::make_object({{"identity", member_or_null(data, "identity")},
                            {"captureId", std::string(operation_id)},
                            {"process", member_or_null(data, "process")},
                            {"modules", member_or_null(data, "modules")},
                            {"partialSections", member_or_null(data, "partialSections")},
                            {"partialModule", member_or_null(data, "partialModule")},
                            {"captureInterrupted", true},
                            {"atomic", false},
                            {"nextAction", std::string(recovery_message::next_action)}});
}

Result<json::Value> recover_build_capture(const store::Store& store, store::PersistentOperation operation) {
  if (operation.kind != capture::operation_kind) {
    return fail(error_code::operation_kind_invalid, std::string(recovery_message::expected_build_capture));
  }
  if (operation.state == store::state_complete) {
    KELBRIN_TRY(store::StoredRecord record, store::read_record(store, capture::build_record_kind, operation.id));
    return std::move(record.data);
  }
  json::ReadResult<std::vector<AssetInput>> decoded =
      json::cli_asset_input_list_from_value(member_or_null(operation.data, "inputs"));
  if (!decoded) return fail(json::error_from_json(decoded.error()));
  std::vector<AssetInput> inputs = std::move(*decoded);
  KELBRIN_CHECK(add_folder_manifests(operation.data, inputs));
  KELBRIN_TRY(operation, store::put_operation_with_inputs(store, std::move(operation), std::move(inputs)));
  if (operation.state == store::state_missing_input) {
    return json::make_object({{"archived", false},
                              {"operationId", operation.id},
                              {"missingFiles", member_or_null(operation.data, "missingFiles")}});
  }
  const json::Value* record = operation.data.is_object() ? operation.data.find("record") : nullptr;
  json::Value value = record != nullptr ? *record : interrupted_capture_record(operation.id, operation.data);
  KELBRIN_CHECK(store::put_record(store, capture::build_record_kind, operation.id, value, operation.assets));
  operation.state = std::string(store::state_complete);
  KELBRIN_CHECK(store::put_operation(store, std::move(operation)));
  return value;
}

}  // namespace kelbrin::cli
