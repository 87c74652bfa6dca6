// The migration inputs of an operation: which retained analysis-input
// manifests each recipe method uses on the source build, and which ones
// stand for the target build. Stored whole as data.analysisInputs of a
// migration operation, an object {source, target} or the positional array
// [source, target]; written always in the object form. The history of
// replaced values (data.analysisInputHistory) is not part of the record.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "core/build_identity.h"
#include "core/error.h"
#include "json/identity_records.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::store {
struct PersistentOperation;
}

namespace kelbrin::migration {

/// The two-member module identity of a retained manifest.
struct RetainedModuleIdentity {
  std::string name;
  std::string sha256;
  friend bool operator==(const RetainedModuleIdentity&, const RetainedModuleIdentity&) = default;
};

/// One retained analysis-input manifest. Refuses unknown keys.
struct RetainedInput {
  std::filesystem::path file;
  std::string sha256;
  BuildIdentity identity;
  RetainedModuleIdentity moduleIdentity;
  std::vector<InputFileIdentity> closure;
  friend bool operator==(const RetainedInput&, const RetainedInput&) = default;
};

inline constexpr std::string_view mode_restore_declared = "restore-declared-closure";
inline constexpr std::string_view mode_explicit_replacement = "explicit-replacement";

/// The source manifests of one recipe method. Refuses unknown keys.
struct SourceInput {
  std::string recipeId;
  std::string methodId;
  std::string mode;
  std::vector<RetainedInput> manifests;
  friend bool operator==(const SourceInput&, const SourceInput&) = default;
};

struct MigrationInputs {
  std::vector<SourceInput> source;
  std::vector<RetainedInput> target;
  friend bool operator==(const MigrationInputs&, const MigrationInputs&) = default;
};

const json::Record<RetainedInput>& retained_input_record();
const json::Record<SourceInput>& source_input_record();
const json::Record<MigrationInputs>& migration_inputs_record();

json::ReadResult<std::vector<SourceInput>> source_input_list_from_value(json::Value value);
json::ReadResult<std::vector<RetainedInput>> retained_input_list_from_value(json::Value value);

/// The inputs of data.analysisInputs; empty when data is no object or has
/// no such member; JSON_INVALID when the member is malformed (null included).
Result<MigrationInputs> cli_migration_inputs_from_value(const store::PersistentOperation& operation);

/// The object form; JSON_INVALID for a path without a UTF-8 form.
Result<json::Value> retained_input_to_json(const RetainedInput& input);
Result<json::Value> retained_inputs_to_json(const std::vector<const RetainedInput*>& inputs);
/// Null for no list.
Result<json::Value> retained_input_vec_to_json(const std::vector<RetainedInput>* inputs);
Result<json::Value> migration_inputs_to_json(const MigrationInputs& inputs);

/// The `file` of each input, in order.
std::vector<std::filesystem::path> collect_retained_input_files(const std::vector<RetainedInput>& inputs);

}  // namespace kelbrin::migration
