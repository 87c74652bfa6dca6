#include "migration/migration_inputs.h"

#include "json/reader.h"
#include "json/record.h"
#include "json/record_codecs.h"
#include "store/operations.h"

namespace kelbrin::migration {

using json::field;
using json::record;
using json::unknown_keys;

namespace {

const json::Record<RetainedModuleIdentity>& retained_module_record() {
  static const auto r = record<RetainedModuleIdentity>(
      "ModuleIdentity", unknown_keys::skip, field("name", &RetainedModuleIdentity::name, json::codec::text),
      field("sha256", &RetainedModuleIdentity::sha256, json::codec::text));
  return r;
}

Result<json::Value> checked(json::ReadResult<json::Value> written) {
  if (!written) return fail(error_from_json(written.error()));
  return std::move(*written);
}

}  // namespace

const json::Record<RetainedInput>& retained_input_record() {
  static const auto r = record<RetainedInput>(
      "RetainedInput", unknown_keys::refuse, field("file", &RetainedInput::file, json::codec::path),
      field("sha256", &RetainedInput::sha256, json::codec::text),
      field("identity", &RetainedInput::identity, json::build_identity_record()),
      field("moduleIdentity", &RetainedInput::moduleIdentity, retained_module_record()),
      field("closure", &RetainedInput::closure, json::codec::list(json::input_file_identity_record())));
  return r;
}

const json::Record<SourceInput>& source_input_record() {
  static const auto r = record<SourceInput>(
      "SourceInput", unknown_keys::refuse, field("recipeId", &SourceInput::recipeId, json::codec::text),
      field("methodId", &SourceInput::methodId, json::codec::text),
      field("mode", &SourceInput::mode, json::codec::text),
      field("manifests", &SourceInput::manifests, json::codec::list(retained_input_record())));
  return r;
}

const json::Record<MigrationInputs>& migration_inputs_record() {
  static const auto r = record<MigrationInputs>(
      "MigrationInputs", unknown_keys::refuse,
      field("source", &MigrationInputs::source, json::codec::list(source_input_record())),
      field("target", &MigrationInputs::target, json::codec::list(retained_input_record())));
  return r;
}

json::ReadResult<std::vector<SourceInput>> source_input_list_from_value(json::Value value) {
  return json::read_value(json::codec::list(source_input_record()), std::move(value));
}

json::ReadResult<std::vector<RetainedInput>> retained_input_list_from_value(json::Value value) {
  return json::read_value(json::codec::list(retained_input_record()), std::move(value));
}

Result<MigrationInputs> cli_migration_inputs_from_value(const store::PersistentOperation& operation) {
  if (!operation.data.is_object()) return MigrationInputs{};
  const json::Value* value = operation.data.as_object().find("analysisInputs");
  if (value == nullptr) return MigrationInputs{};
  return json::read(migration_inputs_record(), *value);
}

Result<json::Value> retained_input_to_json(const RetainedInput& input) {
  return checked(json::write_checked(retained_input_record(), input));
}

Result<json::Value> retained_inputs_to_json(const std::vector<const RetainedInput*>& inputs) {
  json::Array out;
  out.reserve(inputs.size());
  for (const RetainedInput* input : inputs) {
    KELBRIN_TRY(json::Value v, retained_input_to_json(*input));
    out.push_back(std::move(v));
  }
  return json::Value(std::move(out));
}

Result<json::Value> retained_input_vec_to_json(const std::vector<RetainedInput>* inputs) {
  if (inputs == nullptr) return json::Value();
  return checked(json::write_checked(json::codec::list(retained_input_record()), *inputs));
}

Result<json::Value> migration_inputs_to_json(const MigrationInputs& inputs) {
  return checked(json::write_checked(migration_inputs_record(), inputs));
}

std::vector<std::filesystem::path> collect_retained_input_files(const std::vector<RetainedInput>& inputs) {
  std::vector<std::filesystem::path> files;
  files.reserve(inputs.size());
  for (const RetainedInput& input : inputs) files.push_back(input.file);
  return files;
}

}  // namespace kelbrin::migration
