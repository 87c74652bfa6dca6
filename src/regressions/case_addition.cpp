#include "regressions/case_addition.h"
#include "core/utf8_path.h"

#include <filesystem>

#include "bridge/script_recording.h"
#include "core/sha256.h"
#include "json/reader.h"
#include "json/writer.h"
#include "platform/file_image.h"
#include "platform/files.h"
#include "platform/temporary_folder.h"
#include "regressions/case_evidence.h"
#include "regressions/regression_case.h"
#include "regressions/regression_errors.h"
#include "regressions/regression_helpers.h"
#include "runtime/memory/memory_document_checks.h"
#include "runtime/memory/recording_replay.h"
#include "runtime/memory_document_readers.h"
#include "schema/document_validation.h"
#include "store/asset_refs.h"
#include "store/deletion.h"
#include "store/operation_inputs.h"
#include "store/operations.h"
#include "store/records.h"
#include "store/revisions.h"
#include "store/store_files.h"

namespace kelbrin::regressions {
namespace {

constexpr std::string_view add_operation_kind = "regression-add";
constexpr std::string_view stdin_path = "-";
/// Bytes read per call while loading a recording.
constexpr std::size_t read_block_bytes = 1 << 20;

Error limit_error() { return new_error(error_code::input_limit, std::string(message::recording_limit)); }

Result<std::string> read_limited(const std::string& path, std::uint64_t limit) {
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::follow));
  if (!attributes) return fail(error_from_io_message("recording not found: " + path));
  if (attributes->size > limit) return fail(limit_error());
  KELBRIN_TRY(std::optional<platform::File> regular, platform::File::open_read_regular(path));
  if (regular) {
    // The one read (platform/file_image.h): a change meanwhile is INPUT_CHANGED.
    KELBRIN_TRY(const platform::FileImage image, platform::read_file_image(*regular, limit));
    if (image.over_limit) return fail(limit_error());
    const std::span<const std::uint8_t> bytes = image.bytes();
    return std::string(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  // A pipe or device: read to the bound.
  KELBRIN_TRY(platform::File file, platform::File::open_read(path));
  std::string bytes;
  std::vector<std::byte> block(read_block_bytes);
  for (;;) {
    KELBRIN_TRY(std::size_t n, file.read(block));
    if (n == 0) break;
    bytes.append(reinterpret_cast<const char*>(block.data()), n);
    if (bytes.size() > limit) return fail(limit_error());
  }
  return bytes;
}

/// The recording path: absolute as given, else beside the case document.
std::string resolve_recording_path(const std::string& file, const std::string& input_path) {
  const std::filesystem::path recording = utf8_path(file);
  if (recording.is_absolute() || input_path == stdin_path) return file;
  std::filesystem::path folder = utf8_path(input_path).parent_path();
  if (folder.empty()) folder = u8".";
  return path_utf8(folder / recording);
}

Result<void> apply_recorded_fields(RegressionCase& c, const json::Value& context) {
  const json::Value& recorded = context.member_or_null("fields");
  if (!recorded.is_array()) return {};
  std::vector<std::string> fields;
  for (const json::Value& f : recorded.as_array()) {
    if (f.is_string()) fields.push_back(f.as_string());
  }
  if (!c.fields.empty() && c.fields != fields) {
    return fail(error_code::selection_mismatch, std::string(message::selection_mismatch));
  }
  c.fields = std::move(fields);
  return {};
}

Result<void> apply_recorded_parameters(RegressionCase& c, const json::Value& context) {
  if (!c.parameters.empty()) return {};
  const json::Value& query = context.member_or_null("parameters");
  if (query.is_object()) {
    for (const json::Member& m : query.as_object()) {
      if (!m.value.is_string()) return fail(error_code::parameters_invalid, std::string(message::parameters_invalid));
      c.parameters.emplace(m.key, m.value.as_string());
    }
    return {};
  }
  const json::Value& script =
      context.member_or_null("script").member_or_null("context").member_or_null("parameters");
  if (!script.is_object()) return {};
  const json::Value& bound = context.member_or_null("binding").member_or_null("values");
  for (const json::Member& m : script.as_object()) {
    std::string v = m.value.is_string() ? m.value.as_string() : json_value_text(m.value);
    const json::Value& b = bound.member_or_null(m.key);
    std::string bound_text = b.is_string() ? b.as_string() : json_value_text(b);
    if (v != bound_text) c.parameters.emplace(m.key, std::move(v));
  }
  return {};
}

/// The case document's exact bytes as a file the import can read.
Result<std::string> write_scratch_copy(const platform::TemporaryFolder& folder, const std::string& bytes) {
  const std::string path = folder.path() + "/expectations.json";
  KELBRIN_TRY(platform::File file, platform::File::create_new(path));
  KELBRIN_CHECK(file.write_all(std::as_bytes(std::span(bytes.data(), bytes.size()))));
  return path;
}

}  // namespace

Result<std::string> require_regression_recipe(const std::optional<std::string>& recipe_option,
                                              const std::vector<std::string>& items) {
  if (recipe_option) return *recipe_option;
  if (!items.empty()) return items.front();
  return fail(error_code::recipe_required, std::string(message::recipe_required));
}

Result<CaseRecording> read_case_recording(const std::string& path) {
  return read_case_recording_bounded(path, recording_limit_bytes);
}

Result<CaseRecording> read_case_recording_bounded(const std::string& path, std::uint64_t limit) {
  KELBRIN_TRY(std::string bytes, read_limited(path, limit));
  KELBRIN_TRY(json::Value document, json::parse_json(bytes));
  KELBRIN_CHECK(schema::validate_document(document, "run-recording"));
  // Its events are read one at a time, and the catalog check above covered them.
  KELBRIN_CHECK(runtime::check_runtime_recording_document(document.member_or_null("memory")));
  return CaseRecording{sha256_hex(bytes), std::move(document), bytes.size()};
}

bool recording_revision_differs(const json::Value& recording, std::string_view revision) {
  const json::Value& recorded =
      recording.member_or_null("context").member_or_null("recipeRevision");
  return recorded.is_string() && recorded.as_string() != revision;
}

Result<json::Value> add_regression_case(const store::Store& store, const AddCaseRequest& request) {
  KELBRIN_CHECK(validate_regression_case(request.document));
  KELBRIN_TRY(RegressionCase c, regression_case_from_json(request.document));
  KELBRIN_TRY(std::string recipe, require_regression_recipe(request.recipe_option, request.items));
  if (c.recipeId != recipe) return fail(error_code::recipe_mismatch, std::string(message::case_recipe_mismatch));
  if (!c.recording.file) return fail(error_code::recording_required, std::string(message::add_requires_file));

  const std::string recording_path = resolve_recording_path(*c.recording.file, request.input_path);
  KELBRIN_TRY(CaseRecording recording, read_case_recording(recording_path));
  const json::Value& context = recording.document.member_or_null("context");
  if (!context.member_or_null("recipeId").is_string() ||
      !context.member_or_null("recipeRevision").is_string() ||
      !context.member_or_null("binding").is_object()) {
    const std::string next = "recipes run --recipe " + c.recipeId +
                             " --record <new-recording.json> to retain the actual recipe execution; do not edit "
                             "old memory-exec metadata";
    return fail(error_with_details(
        new_error(error_code::recipe_recording_required, std::string(message::recipe_recording_required)),
        json::make_object({{"nextAction", json::Value(next)}})));
  }
  if (context.member_or_null("recipeId").as_string() != c.recipeId) {
    return fail(error_code::recipe_mismatch, std::string(message::recording_other_recipe));
  }
  const std::string revision =
      c.recipeRevision.value_or(context.member_or_null("recipeRevision").as_string());
  KELBRIN_TRY(store::RecipeManifest manifest, store::resolve_recipe_manifest(store, c.recipeId, revision));
  if (c.recipeRevision && recording_revision_differs(recording.document, *c.recipeRevision)) {
    return fail(error_code::revision_mismatch, std::string(message::revision_mismatch));
  }
  c.recipeRevision = manifest.revision;
  KELBRIN_CHECK(derive_case_evidence(c, recording.document, manifest));
  KELBRIN_CHECK(apply_recorded_fields(c, context));
  KELBRIN_CHECK(apply_recorded_parameters(c, context));

  // The document's bytes are imported from a private copy, so that what is
  // retained is exactly what was read and checked, standard input included.
  KELBRIN_TRY(platform::TemporaryFolder scratch, platform::TemporaryFolder::create("kelbrin-regression-"));
  KELBRIN_TRY(std::string document_copy, write_scratch_copy(scratch, request.input_bytes));
  const std::string folder = "regression/" + recording.sha256;
  std::vector<AssetInput> inputs;
  inputs.push_back(AssetInput{utf8_path(recording_path), "recording", folder + "/recording.json", recording.sha256, {}});
  inputs.push_back(AssetInput{utf8_path(document_copy), "evidence", folder + "/expectations.json",
                              sha256_hex(request.input_bytes), {}});

  const std::string fingerprint = sha256_hex(json::canonical_json(request.document));
  store::PersistentOperation operation = store::pending_operation_for_save(
      "regression-add:" + fingerprint, std::string(add_operation_kind), fingerprint,
      json::make_object({{"recipeId", json::Value(c.recipeId)}, {"caseId", json::Value(c.id)}}));
  operation.assets = manifest.assets;
  for (const ModuleIdentity& module : c.modules) {
    KELBRIN_TRY(std::string path, store::asset_path(store, module.sha256));
    KELBRIN_TRY(store::FileDigest digest, store::hash_regular_file(path));
    if (digest.bytes != module.bytes) return fail(error_code::module_size_mismatch, module.name);
    operation.assets.push_back(
        AssetRef{module.sha256, digest.bytes, module.role == "executable" ? "executable" : "module", std::nullopt, {}});
  }
  for (const json::Value& dependency :
       bridge::collect_recording_dependencies(context.member_or_null("script"))) {
    const json::Value& sha = dependency.member_or_null("sha256");
    if (!sha.is_string()) return fail(error_code::dependency_invalid, std::string(message::dependency_sha256));
    if (any_string_equals(operation.assets, sha.as_string())) continue;
    const json::Value& path = dependency.member_or_null("path");
    if (!path.is_string()) return fail(error_code::dependency_invalid, std::string(message::dependency_path));
    AssetRef target{sha.as_string(), 0, "script-source", folder + "/dependencies/" + sha.as_string(), {}};
    KELBRIN_CHECK(store::validate_asset_ref(target));
    inputs.push_back(AssetInput{utf8_path(path.as_string()), "script-source", target.path, sha.as_string(), {}});
  }
  sort_and_dedup_asset_refs(operation.assets);

  KELBRIN_TRY(store::PersistentOperation stored, store::put_operation_with_inputs(store, operation, inputs));
  if (stored.state == store::state_missing_input) {
    return json::make_object({{"saved", json::Value(false)},
                              {"operationId", json::Value(stored.id)},
                              {"status", json::Value("insufficient-evidence")},
                              {"missingFiles", stored.data.member_or_null("missingFiles")}});
  }
  const AssetRef* retained = find_recording_asset(stored.assets, recording.sha256, recording.bytes);
  if (retained == nullptr) return fail(error_code::recording_missing, std::string(message::recording_not_retained));
  c.recording = RecordingReference{std::nullopt, *retained};
  c.assets = stored.assets;

  json::Value completed = regression_case_to_json(c);
  KELBRIN_CHECK(validate_regression_case(completed));
  const std::string id = sha256_hex(json::canonical_json(completed));
  KELBRIN_TRY(store::StoredRecord record, store::put_record(store, case_record_kind, id, completed, c.assets));
  json::Value result = json::make_object(
      {{"saved", json::Value(true)}, {"caseRef", json::Value(record.id)}, {"case", record.data}});
  // The case is stored: a leftover operation is worth telling, not failing.
  if (auto deleted = store::delete_operation(store, stored.id); !deleted) {
    result.as_object().set("issues", json::Value(json::Array{error_to_json(deleted.error())}));
  }
  return result;
}

}  // namespace kelbrin::regressions
