#include "migration/external_result_import.h"

#include <string>
#include <utility>
#include <vector>

#include "platform/command_line_text.h"
#include "core/sha256.h"
#include "json/writer.h"
#include "migration/source_closure.h"
#include "migration/external_request_document.h"
#include "migration/external_result_check.h"
#include "migration/external_value_use.h"
#include "migration/migration_errors.h"
#include "platform/temporary_folder.h"
#include "store/mutation_lock.h"
#include "store/operation_inputs.h"
#include "store/operations.h"
#include "store/records.h"
#include "store/store.h"
#include "store/store_files.h"

namespace kelbrin::migration {
namespace {

namespace import_err = external_import_error;

constexpr std::string_view scratch_prefix = "kelbrin-external-result-";
constexpr std::string_view scratch_file = "/result.json";

// The command that resumes the migration operation that made the request,
// when the request names one this store holds.
std::string resume_next_action(const store::Store& store, const json::Value& request) {
  const json::Value* id = request.is_object() ? request.find("operationId") : nullptr;
  if (id == nullptr || !id->is_string() || id->as_string().empty()) return std::string(import_next_action);
  Result<store::PersistentOperation> operation = store::read_operation(store, id->as_string());
  if (!operation || operation->kind != migration_kind) return std::string(import_next_action);
  const std::vector<std::string> words = {"resolutions", "resume", id->as_string(), "--home", store.root()};
  return platform::command_line_text(words);
}

json::Value new_import_answer(bool complete, const std::string& request_id, std::string next_action) {
  json::Object answer;
  answer.set("imported", true);
  answer.set("complete", complete);
  answer.set("requestId", request_id);
  answer.set("nextAction", std::move(next_action));
  return json::Value(std::move(answer));
}

json::Value repeat_answer(const std::string& request_id) {
  json::Object answer;
  answer.set("imported", true);
  answer.set("idempotent", true);
  answer.set("requestId", request_id);
  return json::Value(std::move(answer));
}

}  // namespace

Result<json::Value> import_external_result(const store::Store& store, const json::Value& document,
                                           analysis::VerifiedDigests* digests) {
  const json::Value* request_member = document.is_object() ? document.find("requestId") : nullptr;
  if (request_member == nullptr || !request_member->is_string()) {
    return fail(import_err::request_required, std::string(import_err::request_required_message));
  }
  const std::string request_id = request_member->as_string();

  // One hold from the read of the request to its last write.
  KELBRIN_TRY(store::MutationLock lock, store::MutationLock::acquire(store));
  KELBRIN_TRY(store::PersistentOperation request, store::read_operation(store, request_id));
  if (request.kind != external_analysis_operation_kind) {
    return fail(import_err::request_kind, std::string(import_err::request_kind_message));
  }
  KELBRIN_CHECK(check_external_result(document, request.data));
  KELBRIN_CHECK(check_external_value_use(store, request.data, document));
  if (const json::Value* earlier = request.data.find(result_record_member);
      earlier != nullptr && earlier->is_string()) {
    KELBRIN_TRY(store::StoredRecord record,
                store::read_record(store, external_result_record_kind, earlier->as_string()));
    if (record.data == document) return repeat_answer(request_id);
    if (external_result_complete(record.data)) {
      return fail(import_err::result_conflict, std::string(import_err::result_conflict_message));
    }
  }

  const std::string bytes = json::canonical_json(document);
  const std::string digest = sha256_hex(bytes);
  KELBRIN_TRY(platform::TemporaryFolder scratch, platform::TemporaryFolder::create(scratch_prefix));
  const std::string file = scratch.path() + std::string(scratch_file);
  KELBRIN_CHECK(store::write_immutable_file(file, bytes, store::WriteMode::immutable));

  const std::vector<AssetInput> inputs{
      AssetInput{path_from_text(file), std::string(external_result_asset_kind), std::nullopt, digest, {}}};
  const store::PersistentOperation as_read = request;
  KELBRIN_TRY(store::PersistentOperation published,
              store::put_operation_with_inputs(store, lock.token(), std::move(request), inputs,
                                               {.as_read = &as_read, .digests = digests}));
  const AssetRef* archived = nullptr;
  for (const AssetRef& ref : published.assets) {
    if (ref.sha256 == digest) archived = &ref;
  }
  if (archived == nullptr) return fail(import_err::archive_missing, std::string(import_err::archive_missing_message));

  const std::string record_id = request_id + ":" + digest.substr(0, request_id_fingerprint_chars);
  KELBRIN_CHECK(store::store_record_document(store, lock.token(), external_result_record_kind, record_id, document,
                                             {*archived}));
  const bool complete = external_result_complete(document);
  published.state = std::string(complete ? store::state_complete : state_needs_input);
  if (!published.data.is_object()) published.data = json::Value::object();
  published.data.as_object().set(std::string(result_record_member), record_id);
  std::string next_action = resume_next_action(store, published.data);
  KELBRIN_CHECK(store::put_operation(store, lock.token(), std::move(published)));
  return new_import_answer(complete, request_id, std::move(next_action));
}

}  // namespace kelbrin::migration
