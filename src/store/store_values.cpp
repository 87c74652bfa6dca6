#include "store/store_values.h"

#include <algorithm>

#include "core/sha256.h"
#include "core/text.h"
#include "json/reader.h"
#include "json/record.h"
#include "json/writer.h"
#include "store/json_members_internal.h"

namespace kelbrin::store {
namespace {

bool eq_ignore_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

template <class T, class C>
json::Value list_to_value(const C& codec, std::span<const T> items) {
  json::Array array;
  array.reserve(items.size());
  for (const T& item : items) array.push_back(json::write(codec, item));
  return json::Value(std::move(array));
}

}  // namespace

const json::Record<SaveOutcome>& save_outcome_record() {
  using namespace json;
  static const auto r = record<SaveOutcome>(
      "SaveOutcome", unknown_keys::refuse, field("operationId", &SaveOutcome::operationId, codec::text),
      field("archived", &SaveOutcome::archived, codec::boolean),
      field("indexed", &SaveOutcome::indexed, codec::boolean),
      field("revision", &SaveOutcome::revision, codec::optional(codec::text), presence::optional,
            write_rule::null_if_absent),
      field("code", &SaveOutcome::code, codec::text),
      field("missingFiles", &SaveOutcome::missingFiles, codec::list(codec::text)));
  return r;
}

const json::Record<RevisionSummary>& revision_summary_record() {
  using namespace json;
  using S = RevisionSummary;
  static const auto r = record<S>(
      "RevisionSummary", unknown_keys::refuse, field("id", &S::id, codec::text),
      field("name", &S::name, codec::text), field("revision", &S::revision, codec::text),
      field("build", &S::build, build_identity_record()),
      field("moduleSetSha256", &S::moduleSetSha256, codec::text),
      field("createdAt", &S::createdAt, codec::u64));
  return r;
}

const json::Record<IntegrityReport>& integrity_report_record() {
  using namespace json;
  using R = IntegrityReport;
  static const auto r = record<R>("IntegrityReport", unknown_keys::refuse,
                                  field("issues", &R::issues, codec::list(codec::any_value)),
                                  field("checkedAssets", &R::checkedAssets, codec::u64),
                                  field("checkedRevisions", &R::checkedRevisions, codec::u64));
  return r;
}

json::Value save_outcome_to_json(const SaveOutcome& outcome) { return json::write(save_outcome_record(), outcome); }

json::Value revision_summaries_to_json(std::span<const RevisionSummary> summaries) {
  return list_to_value(revision_summary_record(), summaries);
}

json::Value integrity_report_to_json(const IntegrityReport& report) {
  return json::write(integrity_report_record(), report);
}

json::Value strings_to_value_array(std::span<const std::string> texts) {
  json::Array array;
  array.reserve(texts.size());
  for (const std::string& text : texts) array.emplace_back(text);
  return json::Value(std::move(array));
}

json::Value string_set_to_value(const std::set<std::string>& texts) {
  json::Array array;
  array.reserve(texts.size());
  for (const std::string& text : texts) array.emplace_back(text);
  return json::Value(std::move(array));
}

json::Value module_identities_to_value(std::span<const ModuleIdentity> modules) {
  return list_to_value(json::module_identity_record(), modules);
}

json::Value asset_refs_to_value(std::span<const AssetRef> refs) {
  return list_to_value(json::asset_ref_record(), refs);
}

json::Value stored_record_to_value(const StoredRecord& record) {
  return json::write(stored_record_record(), record);
}

json::Value stored_records_to_value(std::span<const StoredRecord> records) {
  return list_to_value(stored_record_record(), records);
}

json::Value operations_to_json(std::span<const PersistentOperation> operations) {
  return list_to_value(persistent_operation_record(), operations);
}

json::Value json_map_to_value(const json::TextMap<json::Value>& map) {
  json::Object object;
  for (const auto& [key, value] : map) object.set(key, value);
  return json::Value(std::move(object));
}

json::Value store_error_to_value(const Error& error) { return error_to_json(error); }

Result<json::Value> path_to_value(std::string_view path) {
  if (!is_valid_utf8(path)) return fail(::kelbrin::error_code::json_invalid, std::string(json::path_not_utf8));
  return json::Value(path);
}

namespace {

template <class T, class C>
Result<json::Value> checked_list_to_value(const C& codec, std::span<const T> items) {
  json::Array array;
  array.reserve(items.size());
  for (const T& item : items) {
    auto value = json::write_checked(codec, item);
    if (!value) return fail(json::error_from_json(value.error()));
    array.push_back(std::move(*value));
  }
  return json::Value(std::move(array));
}

}  // namespace

Result<json::Value> asset_inputs_to_json(std::span<const AssetInput> inputs) {
  return checked_list_to_value(json::asset_input_record(), inputs);
}

Result<json::Value> module_inputs_to_json(std::span<const ModuleInput> inputs) {
  return checked_list_to_value(json::module_input_record(), inputs);
}

json::Value modules_to_json(std::span<const ModuleInput> inputs) {
  json::Array array;
  array.reserve(inputs.size());
  for (const ModuleInput& input : inputs) {
    json::Object summary;
    summary.set("name", input.name);
    summary.set("sha256", input.sha256);
    array.emplace_back(std::move(summary));
  }
  return json::Value(std::move(array));
}

std::vector<StoredRecord> select_records_for_recipe(std::vector<StoredRecord> records,
                                                    std::string_view recipe_id, std::string_view item_id) {
  std::vector<StoredRecord> kept;
  for (StoredRecord& record : records) {
    if (!record.data.is_object()) continue;
    const std::string* recipe = string_member_text(record.data, "recipeId");
    if (recipe == nullptr || *recipe != recipe_id) continue;
    const std::string* data_id = string_member_text(record.data, "id");
    if (record.id != item_id && (data_id == nullptr || *data_id != item_id)) continue;
    kept.push_back(std::move(record));
  }
  return kept;
}

bool any_string_eq_ignore_ascii_case(std::span<const ModuleInput> inputs, std::string_view name) {
  return std::any_of(inputs.begin(), inputs.end(),
                     [&](const ModuleInput& input) { return eq_ignore_ascii_case(input.name, name); });
}

bool any_module_identity_matches(std::span<const ModuleIdentity> modules, const ModuleIdentity& module) {
  return std::any_of(modules.begin(), modules.end(), [&](const ModuleIdentity& m) {
    return eq_ignore_ascii_case(m.name, module.name) && m.sha256 == module.sha256;
  });
}

const ModuleIdentity* find_module_for_value(std::span<const ModuleIdentity> modules, const json::Value& value) {
  const std::string* name = value.is_object() ? string_member_text(value, "moduleName") : nullptr;
  for (const ModuleIdentity& module : modules) {
    if (name != nullptr ? eq_ignore_ascii_case(module.name, *name) : module.role == "executable") return &module;
  }
  return nullptr;
}

const ModuleIdentity* find_module_by_sha256(std::span<const ModuleIdentity> modules, std::string_view sha256) {
  for (const ModuleIdentity& module : modules) {
    if (module.sha256 == sha256) return &module;
  }
  return nullptr;
}

const json::Value* find_value_with_id(std::span<const json::Value> values, std::string_view id) {
  for (const json::Value& value : values) {
    const std::string* own = string_member_text(value, "id");
    if (own != nullptr && *own == id) return &value;
  }
  return nullptr;
}

bool any_value_with_id(std::span<const json::Value> values, std::string_view id) {
  return find_value_with_id(values, id) != nullptr;
}

bool string_sets_equal(const std::set<std::string>& a, const std::set<std::string>& b) { return a == b; }

bool assets_contain_module_content(std::span<const AssetRef> assets, std::string_view sha256,
                                   std::uint64_t bytes) {
  return std::any_of(assets.begin(), assets.end(), [&](const AssetRef& asset) {
    return asset.sha256 == sha256 && asset.bytes == bytes && (asset.kind == "module" || asset.kind == "executable");
  });
}

bool strings_contain(std::span<const std::string> texts, std::string_view text) {
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

bool all_keys_present(std::span<const std::string> keys, const json::TextMap<json::Value>& map) {
  return std::all_of(keys.begin(), keys.end(), [&](const std::string& key) { return map.contains(key); });
}

bool find_value_without_complete_scope(std::span<const json::Value> values) {
  return std::any_of(values.begin(), values.end(), [](const json::Value& value) {
    const json::Value* coverage = value.find("coverage");
    if (coverage == nullptr || !coverage->is_object()) return true;
    const json::Value* complete = coverage->find("scopeComplete");
    return complete == nullptr || !complete->is_bool() || !complete->as_bool();
  });
}

const json::Value* find_method_proof(std::span<const json::Value> proofs, const json::Value& method) {
  const json::Value null_value;
  const json::Value* method_id = method.find("id");
  const json::Value& wanted = method_id != nullptr ? *method_id : null_value;
  std::optional<std::string> digest;
  for (const json::Value& proof : proofs) {
    const json::Value* proof_id = proof.find("methodId");
    if ((proof_id != nullptr ? *proof_id : null_value) != wanted) continue;
    if (!digest) digest = sha256_hex(json::canonical_json(method));
    const std::string* proof_digest = string_member_text(proof, "methodSha256");
    if (proof_digest != nullptr && *proof_digest == *digest) return &proof;
  }
  return nullptr;
}

bool contains_path_separator(std::string_view text) { return text.find_first_of("/\\:") != text.npos; }

json::ReadResult<BuildIdentity> build_identity_from_value_in_store(json::Value value) {
  return json::read_value(json::build_identity_record(), std::move(value));
}

json::ReadResult<std::vector<AssetRef>> asset_ref_from_value(json::Value value) {
  return json::cli_asset_ref_list_from_value(std::move(value));
}

json::ReadResult<std::vector<ModuleIdentity>> module_identity_list_from_value_in_store(json::Value value) {
  return json::cli_module_identity_list_from_value(std::move(value));
}

json::ReadResult<std::vector<AssetInput>> asset_input_list_from_value_in_store(json::Value value) {
  return json::cli_asset_input_list_from_value(std::move(value));
}

json::ReadResult<std::vector<ModuleInput>> module_input_list_from_value_in_store(json::Value value) {
  return json::cli_module_input_list_from_value(std::move(value));
}

}  // namespace kelbrin::store

namespace kelbrin::store {

json::ReadResult<std::vector<RvaRange>> rva_ranges_from_value(json::Value value) {
  return json::cli_rva_range_list_from_value(std::move(value));
}

json::ReadResult<std::vector<InputFileIdentity>> input_file_identity_from_value(json::Value value) {
  return json::cli_input_file_identity_list_from_value(std::move(value));
}

json::ReadResult<analysis::CoverageReport> coverage_report_from_value_in_store(json::Value value) {
  return json::read_value(analysis::json_records::coverage_report_record(), std::move(value));
}

}  // namespace kelbrin::store
