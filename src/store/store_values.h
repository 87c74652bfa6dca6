// The JSON values of the store's results and lists, and the small selection
// helpers the store's commands run over them. Every writer builds a JSON
// value (objects list their members sorted when rendered); numbers are JSON
// integers whatever their size; absent optional texts are null, except an
// asset reference's `path`, which is left out.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "analysis/coverage.h"
#include "core/build_identity.h"
#include "core/error.h"
#include "json/identity_records.h"
#include "json/record_fwd.h"
#include "json/value.h"
#include "store/operations.h"
#include "store/records.h"

namespace kelbrin::store {

/// How a recipe publication ended.
struct SaveOutcome {
  std::string operationId;
  bool archived = false;
  bool indexed = false;
  std::optional<std::string> revision;
  std::string code;  // "ARCHIVED", "INDEX_RECOVERY_REQUIRED", ...
  std::vector<std::string> missingFiles;
  friend bool operator==(const SaveOutcome&, const SaveOutcome&) = default;
};

/// One index row of a recipe revision.
struct RevisionSummary {
  std::string id;
  std::string name;
  std::string revision;
  BuildIdentity build;
  std::string moduleSetSha256;
  std::uint64_t createdAt = 0;
  friend bool operator==(const RevisionSummary&, const RevisionSummary&) = default;
};

/// The result of an integrity check of a home.
struct IntegrityReport {
  std::vector<json::Value> issues;
  std::uint64_t checkedAssets = 0;
  std::uint64_t checkedRevisions = 0;
  friend bool operator==(const IntegrityReport&, const IntegrityReport&) = default;
};

const json::Record<SaveOutcome>& save_outcome_record();
const json::Record<RevisionSummary>& revision_summary_record();
const json::Record<IntegrityReport>& integrity_report_record();

/// {operationId, archived, indexed, revision (null when absent), code, missingFiles}.
json::Value save_outcome_to_json(const SaveOutcome& outcome);
json::Value revision_summaries_to_json(std::span<const RevisionSummary> summaries);
json::Value integrity_report_to_json(const IntegrityReport& report);

json::Value strings_to_value_array(std::span<const std::string> texts);
/// In the set's (byte) order.
json::Value string_set_to_value(const std::set<std::string>& texts);
json::Value module_identities_to_value(std::span<const ModuleIdentity> modules);
json::Value asset_refs_to_value(std::span<const AssetRef> refs);
json::Value stored_record_to_value(const StoredRecord& record);
json::Value stored_records_to_value(std::span<const StoredRecord> records);
json::Value operations_to_json(std::span<const PersistentOperation> operations);
json::Value json_map_to_value(const json::TextMap<json::Value>& map);
/// {code, message} plus `details` only when not null.
json::Value store_error_to_value(const Error& error);
/// The path's text; JSON_INVALID "path contains invalid UTF-8 characters".
Result<json::Value> path_to_value(std::string_view path);
/// Every member of each input (absent texts as null); a source path without
/// a text form fails the whole list with JSON_INVALID.
Result<json::Value> asset_inputs_to_json(std::span<const AssetInput> inputs);
Result<json::Value> module_inputs_to_json(std::span<const ModuleInput> inputs);
/// Module summaries: {name, sha256} of each input.
json::Value modules_to_json(std::span<const ModuleInput> inputs);

/// Records whose data names the recipe (`recipeId`) and the item (their own
/// id, else the data's `id`), in order.
std::vector<StoredRecord> select_records_for_recipe(std::vector<StoredRecord> records,
                                                    std::string_view recipe_id, std::string_view item_id);
bool any_string_eq_ignore_ascii_case(std::span<const ModuleInput> inputs, std::string_view name);
/// Name equal ignoring ASCII case and SHA-256 equal exactly.
bool any_module_identity_matches(std::span<const ModuleIdentity> modules, const ModuleIdentity& module);
/// By the value's string `moduleName` (ignoring ASCII case); without one,
/// the first module whose role is "executable".
const ModuleIdentity* find_module_for_value(std::span<const ModuleIdentity> modules, const json::Value& value);
const ModuleIdentity* find_module_by_sha256(std::span<const ModuleIdentity> modules, std::string_view sha256);
bool any_value_with_id(std::span<const json::Value> values, std::string_view id);
const json::Value* find_value_with_id(std::span<const json::Value> values, std::string_view id);
bool string_sets_equal(const std::set<std::string>& a, const std::set<std::string>& b);
/// An asset of role "module" or "executable" with exactly this content.
bool assets_contain_module_content(std::span<const AssetRef> assets, std::string_view sha256,
                                   std::uint64_t bytes);
bool strings_contain(std::span<const std::string> texts, std::string_view text);
bool all_keys_present(std::span<const std::string> keys, const json::TextMap<json::Value>& map);
/// Whether some value is not an object with a `coverage` object whose
/// `scopeComplete` is true.
bool find_value_without_complete_scope(std::span<const json::Value> values);
/// The first proof whose `methodId` equals the method's `id` and whose
/// `methodSha256` is the digest of the method's canonical JSON.
const json::Value* find_method_proof(std::span<const json::Value> proofs, const json::Value& method);
/// Whether the text holds "/", "\" or ":".
bool contains_path_separator(std::string_view text);

// Readers of the store's embedded records (failures as JSON_INVALID texts).
json::ReadResult<BuildIdentity> build_identity_from_value_in_store(json::Value value);
json::ReadResult<std::vector<AssetRef>> asset_ref_from_value(json::Value value);
json::ReadResult<std::vector<ModuleIdentity>> module_identity_list_from_value_in_store(json::Value value);
json::ReadResult<std::vector<AssetInput>> asset_input_list_from_value_in_store(json::Value value);
json::ReadResult<std::vector<ModuleInput>> module_input_list_from_value_in_store(json::Value value);
json::ReadResult<std::vector<RvaRange>> rva_ranges_from_value(json::Value value);
json::ReadResult<std::vector<InputFileIdentity>> input_file_identity_from_value(json::Value value);
/// Skips unknown keys; all six members required.
json::ReadResult<analysis::CoverageReport> coverage_report_from_value_in_store(json::Value value);

}  // namespace kelbrin::store
