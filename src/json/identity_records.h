// Small records that many documents share, with their descriptors and
// readers: the identity of a retained module (store form), a module file
// given for import, a range of RVAs, a file to import as an asset, a
// condition of a reader's outputs, a reference to a stored asset and a
// retained input file; and the descriptors of records owned elsewhere that
// the same readers carry: the build identity, the error record inside
// documents and the recorded response of a memory operation.
//
// Every reader consumes the value it is given and returns the record or the
// first refusal (record.h); callers turn a refusal into JSON_INVALID with
// `error_from_json`. Readers check JSON kinds only: digests, roles, asset
// kinds and path forms are the catalog's and the owners' business.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/build_identity.h"
#include "core/error.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin {

/// One exact executable or DLL of a build (store form). Refuses unknown keys.
struct ModuleIdentity {
  std::string name;
  std::string sha256;
  std::uint64_t bytes = 0;
  std::string role;
  friend bool operator==(const ModuleIdentity&, const ModuleIdentity&) = default;
};

/// One module file named when a build is imported. Refuses unknown keys.
struct ModuleInput {
  std::string name;
  std::optional<std::filesystem::path> path;
  std::string sha256;
  std::string role = "dependency";
  friend bool operator==(const ModuleInput&, const ModuleInput&) = default;
};

/// A range of relative virtual addresses inside one module; what `end`
/// denotes belongs to the users. Skips unknown keys.
struct RvaRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  friend bool operator==(const RvaRange&, const RvaRange&) = default;
};

/// One file to import into the asset store. Refuses unknown keys.
struct AssetInput {
  std::filesystem::path source;
  std::string kind;
  std::optional<std::string> path;
  std::optional<std::string> expectedSha256;
  std::vector<std::string> dependencies;
  friend bool operator==(const AssetInput&, const AssetInput&) = default;
};

/// One condition of a reader's `applicability` list. Skips unknown keys.
struct ApplicabilityCondition {
  std::string id;
  std::string parameter;
  json::Value expected;  // any value, null included
  std::vector<std::string> affectedOutputs;
  friend bool operator==(const ApplicabilityCondition&, const ApplicabilityCondition&) = default;
};

/// A reference to one content-addressed asset. Refuses unknown keys.
struct AssetRef {
  std::string sha256;
  std::uint64_t bytes = 0;
  std::string kind;
  std::optional<std::string> path;        // left out of written JSON when absent
  std::vector<std::string> dependencies;  // SHA-256 texts
  friend bool operator==(const AssetRef&, const AssetRef&) = default;
};

/// One retained file that a result was derived from. Skips unknown keys.
struct InputFileIdentity {
  std::filesystem::path file;
  std::string sha256;
  friend bool operator==(const InputFileIdentity&, const InputFileIdentity&) = default;
};

/// The response of a recorded memory operation: its value or its error.
using RecordedResponse = Result<json::Value>;

namespace json {

// Descriptors, for nesting in other records.
const Record<ModuleIdentity>& module_identity_record();
const Record<ModuleInput>& module_input_record();
const Record<RvaRange>& rva_range_record();
const Record<AssetInput>& asset_input_record();
const Record<ApplicabilityCondition>& applicability_condition_record();
const Record<AssetRef>& asset_ref_record();
const Record<InputFileIdentity>& input_file_identity_record();
/// Skips unknown keys; reading applies no build identity check.
const Record<BuildIdentity>& build_identity_record();
/// Skips unknown keys; `details` defaults to null and is left out of written
/// JSON when null.
const Record<Error>& error_record();

ReadResult<std::vector<ModuleIdentity>> cli_module_identity_list_from_value(Value value);
ReadResult<std::vector<ModuleInput>> cli_module_input_list_from_value(Value value);
ReadResult<RvaRange> cli_rva_range_from_value(Value value);
ReadResult<std::vector<RvaRange>> cli_rva_range_list_from_value(Value value);
ReadResult<std::vector<AssetInput>> cli_asset_input_list_from_value(Value value);
ReadResult<std::vector<ApplicabilityCondition>> cli_applicability_condition_list_from_value(
    Value value);
ReadResult<BuildIdentity> cli_build_identity_from_value(Value value);
ReadResult<Error> cli_error_from_value(Value value);
/// {"Ok": value} or {"Err": error record}.
ReadResult<RecordedResponse> cli_recorded_response_from_value(Value value);
ReadResult<std::vector<std::string>> cli_string_list_from_value(Value value);
ReadResult<AssetRef> asset_ref_from_content(Value value);
ReadResult<std::vector<AssetRef>> cli_asset_ref_list_from_value(Value value);
ReadResult<std::vector<InputFileIdentity>> cli_input_file_identity_list_from_value(Value value);

/// {"buildKey", "executableSha256", "product"}.
Value build_identity_to_json(const BuildIdentity& identity);
/// {"Ok": value} or {"Err": error_to_json(error)}.
Value result_to_json(const RecordedResponse& outcome);
/// An unsigned JSON integer from 0 to 4294967295 ("u32").
ReadResult<std::uint32_t> u32_from_content(Value value);

}  // namespace json

/// The first input whose `source` is the same path (`same_path_text`), or
/// nullptr; the caller may change the input found.
AssetInput* find_asset_input_by_source(std::vector<AssetInput>& inputs,
                                       const std::filesystem::path& source);

}  // namespace kelbrin
