#include "workflow/investigations.h"

#include <utility>
#include <vector>

#include "core/sha256.h"
#include "json/writer.h"
#include "schema/document_validation.h"
#include "store/mutation_lock.h"
#include "store/operation_inputs.h"
#include "store/pending_operations.h"
#include "store/records.h"
#include "store/store_files.h"
#include "workflow/operation_access.h"
#include "workflow/workflow_errors.h"

namespace kelbrin::workflow {
namespace {

constexpr std::string_view observation_kind = "attached-evidence";
constexpr std::string_view external_request_kind = "external-request";
/// Members an outside analysis request must carry with a value.
constexpr std::string_view request_contract_members[] = {"source", "target", "output", "query"};

json::Value optional_text(const std::optional<std::string>& text) {
  return text ? json::Value(*text) : json::Value();
}

// The investigation `id` as stored, checked to be one: the commands that
// change an operation change investigations only.
Result<store::PersistentOperation> read_investigation(const store::Store& store, const store::LockToken& lock,
                                                      std::string_view id) {
  KELBRIN_TRY(std::optional<store::PersistentOperation> stored, find_operation(store, lock, id));
  if (!stored) return store::read_named_operation(store, id);  // the store's own "not found"
  if (stored->kind != store::investigation_operation_kind) {
    return fail(error_code::operation_kind_invalid, std::string(message::not_investigation));
  }
  if (!stored->data.is_object()) {
    return fail(error_code::investigation_invalid, std::string(message::data_not_object));
  }
  return std::move(*stored);
}

bool holds_string(const json::Value& list, std::string_view text) {
  for (const json::Value& item : list.as_array()) {
    if (item.is_string() && item.as_string() == text) return true;
  }
  return false;
}

}  // namespace

json::Value new_investigation_data(std::string goal, std::optional<std::string> build) {
  json::Object data;
  data.set("goal", std::move(goal));
  data.set("build", optional_text(build));
  data.set("observations", json::Value::array());
  data.set("requests", json::Value::array());
  data.set("selected", json::Value());
  data.set("conclusion", json::Value());
  return json::Value(std::move(data));
}

Result<store::PersistentOperation> start_investigation(const store::Store& store, std::string_view id,
                                                       std::string goal, std::optional<std::string> build) {
  json::Value data = new_investigation_data(std::move(goal), std::move(build));
  std::string fingerprint = sha256_hex(json::to_compact_string(data));
  store::PersistentOperation operation =
      store::new_investigation_operation(id, std::move(fingerprint), std::move(data));
  KELBRIN_TRY(store::MutationLock lock, store::MutationLock::acquire(store));
  return put_new_operation(store, lock.token(), std::move(operation));
}

Result<store::PersistentOperation> attach_evidence(const store::Store& store, std::string_view id,
                                                   std::optional<std::string> evidence,
                                                   std::optional<std::string> reason) {
  KELBRIN_TRY(store::MutationLock lock, store::MutationLock::acquire(store));
  KELBRIN_TRY(store::PersistentOperation investigation, read_investigation(store, lock.token(), id));
  if (!evidence) return fail(error_code::evidence_required, std::string(message::evidence_required));
  KELBRIN_TRY(store::FileDigest digest, store::hash_regular_file(*evidence));
  AssetInput input = store::new_asset_input(*evidence, evidence_asset_kind);
  input.expectedSha256 = digest.sha256;
  const std::vector<AssetInput> inputs{std::move(input)};
  KELBRIN_TRY(store::PersistentOperation retained,
              store::put_operation_with_inputs(store, lock.token(), std::move(investigation), inputs));
  if (retained.state == store::state_missing_input) {
    const json::Value* missing = retained.data.find("missingFiles");
    json::Object details;
    details.set("operationId", retained.id);
    details.set("missingFiles", missing != nullptr ? *missing : json::Value());
    Error error = new_error(error_code::asset_input_unavailable, std::string(message::evidence_unavailable));
    error.details = json::Value(std::move(details));
    return fail(std::move(error));
  }
  json::Value* observations = retained.data.find("observations");
  if (observations == nullptr || !observations->is_array()) {
    return fail(error_code::investigation_invalid, std::string(message::observations_missing));
  }
  json::Object observation;
  observation.set("kind", observation_kind);
  observation.set("sha256", digest.sha256);
  observation.set("reason", optional_text(reason));
  observations->as_array().push_back(json::Value(std::move(observation)));
  return store::put_operation(store, lock.token(), std::move(retained));
}

Result<std::string> request_analysis(const store::Store& store, std::string_view id,
                                     const std::function<Result<json::Value>()>& read_document) {
  KELBRIN_TRY(store::MutationLock lock, store::MutationLock::acquire(store));
  KELBRIN_TRY(store::PersistentOperation investigation, read_investigation(store, lock.token(), id));
  KELBRIN_TRY(json::Value document, read_document());
  KELBRIN_CHECK(schema::validate_document(document, external_request_kind));
  for (std::string_view member : request_contract_members) {
    const json::Value* value = document.find(member);
    if (value == nullptr || value->is_null()) {
      return fail(error_code::request_contract_required, std::string(message::request_contract));
    }
  }
  std::string fingerprint = sha256_hex(json::to_compact_string(document));
  std::string request_id = "external-" + fingerprint.substr(0, request_id_fingerprint_chars);
  json::Object& members = document.as_object();
  members.set("requestId", request_id);
  members.set("fingerprint", fingerprint);
  members.set("investigationId", std::string(id));
  KELBRIN_CHECK(put_new_operation(store, lock.token(),
                                  store::new_pending_operation_from_str(request_id, external_analysis_kind,
                                                                        fingerprint, std::move(document))));
  json::Value* requests = investigation.data.find("requests");
  if (requests != nullptr && requests->is_array() && holds_string(*requests, request_id)) return request_id;
  if (requests == nullptr || !requests->is_array()) {
    return fail(error_code::investigation_invalid, std::string(message::requests_missing));
  }
  requests->as_array().emplace_back(request_id);
  KELBRIN_CHECK(store::put_operation(store, lock.token(), std::move(investigation)));
  return request_id;
}

Result<store::PersistentOperation> select_result(const store::Store& store, std::string_view id,
                                                 const Result<std::string>& request,
                                                 const Result<std::string>& reason) {
  KELBRIN_TRY(store::MutationLock lock, store::MutationLock::acquire(store));
  KELBRIN_TRY(store::PersistentOperation investigation, read_investigation(store, lock.token(), id));
  if (!request) return fail(request.error());
  const json::Value* requests = investigation.data.find("requests");
  if (requests == nullptr || !requests->is_array() || !holds_string(*requests, *request)) {
    return fail(error_code::request_not_linked, std::string(message::request_not_linked));
  }
  KELBRIN_TRY(store::PersistentOperation requested, store::read_operation(store, *request));
  const json::Value* result_record = requested.data.find("resultRecord");
  if (result_record == nullptr || !result_record->is_string()) {
    return fail(error_code::external_result_required, std::string(message::result_required));
  }
  KELBRIN_TRY(store::StoredRecord record,
              store::read_record(store, external_result_kind, result_record->as_string()));
  if (!reason) return fail(reason.error());
  json::Object selected;
  selected.set("requestId", *request);
  selected.set("result", std::move(record.data));
  selected.set("reason", *reason);
  investigation.data.as_object().set("selected", json::Value(std::move(selected)));
  return store::put_operation(store, lock.token(), std::move(investigation));
}

Result<store::PersistentOperation> complete_investigation(const store::Store& store, std::string_view id,
                                                          const Result<std::string>& reason) {
  KELBRIN_TRY(store::MutationLock lock, store::MutationLock::acquire(store));
  KELBRIN_TRY(store::PersistentOperation investigation, read_investigation(store, lock.token(), id));
  if (!reason) return fail(reason.error());
  investigation.data.as_object().set("conclusion", *reason);
  investigation.state = std::string(store::state_complete);
  return store::put_operation(store, lock.token(), std::move(investigation));
}

}  // namespace kelbrin::workflow
