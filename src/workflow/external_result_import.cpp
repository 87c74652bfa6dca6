#include "workflow/external_result_import.h"

#include <string>

#include "schema/document_validation.h"
#include "store/mutation_lock.h"
#include "store/operations.h"
#include "store/records.h"
#include "store/store_errors.h"
#include "workflow/investigations.h"
#include "workflow/workflow_errors.h"

namespace kelbrin::workflow {
namespace {

constexpr std::string_view external_result_document_kind = "external-result";

const std::string* text_member(const json::Value& document, std::string_view key) {
  const json::Value* member = document.is_object() ? document.find(key) : nullptr;
  return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
}

}  // namespace

Result<json::Value> import_external_result(const store::Store& store, json::Value document) {
  const std::string* request_text = text_member(document, "requestId");
  if (request_text == nullptr || request_text->empty()) {
    return fail(error_code::request_required, std::string(message::request_id_missing));
  }
  const std::string request_id = *request_text;
  KELBRIN_CHECK(schema::validate_document(document, external_result_document_kind));
  KELBRIN_TRY(store::MutationLock lock, store::MutationLock::acquire(store));
  KELBRIN_TRY(store::PersistentOperation request, store::read_operation(store, request_id));
  if (request.kind != external_analysis_kind || !request.data.is_object()) {
    return fail(error_code::operation_kind_invalid, std::string(message::not_external_analysis));
  }
  const std::string* fingerprint = text_member(document, "fingerprint");
  if (fingerprint == nullptr || *fingerprint != request.fingerprint) {
    return fail(error_code::external_result_mismatch, std::string(message::result_fingerprint));
  }
  auto stored = store::store_record_document(store, lock.token(), external_result_kind, request_id,
                                             std::move(document), {});
  if (!stored) {
    if (stored.error().code == store::error_code::record_conflict) {
      return fail(error_code::external_result_conflict, std::string(message::result_conflict));
    }
    return fail(stored.error());
  }
  request.data.as_object().set("resultRecord", request_id);
  request.state = std::string(store::state_complete);
  KELBRIN_CHECK(store::put_operation(store, lock.token(), std::move(request)));
  json::Object result;
  result.set("imported", true);
  result.set("requestId", request_id);
  result.set("resultRecord", request_id);
  return json::Value(std::move(result));
}

}  // namespace kelbrin::workflow
