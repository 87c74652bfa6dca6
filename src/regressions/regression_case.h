// The regression case, "kelbrin.recipe-regression-case.v2": typed
// expectations on the re-executed result of a recipe over one retained
// recording, with the recording's build, modules, evidence and closure.
//
// The document is read member by member (unknown members refused, the array
// form accepted) and always written with all thirteen keys: `recipeRevision`,
// `build` and `evidence` as null when absent, lists and the parameter map
// possibly empty, `recording` with only the member it holds.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/build_identity.h"
#include "core/error.h"
#include "json/identity_records.h"
#include "json/record_fwd.h"
#include "json/value.h"

namespace kelbrin::regressions {

inline constexpr std::string_view case_schema = "kelbrin.recipe-regression-case.v2";
inline constexpr std::string_view case_kind = "regression-case";
/// The store's record kinds of the regression commands.
inline constexpr std::string_view case_record_kind = "regression-case";
inline constexpr std::string_view reader_record_kind = "regression-reader";
inline constexpr std::string_view run_record_kind = "regression-run";

struct Scenario {
  std::string label;
  std::string origin;
  std::optional<std::string> description;
  friend bool operator==(const Scenario&, const Scenario&) = default;
};

/// Exactly one member in a valid case: `file` only as input to add.
struct RecordingReference {
  std::optional<std::string> file;
  std::optional<AssetRef> asset;
  friend bool operator==(const RecordingReference&, const RecordingReference&) = default;
};

struct Expectation {
  std::string pointer;
  std::string type;
  json::Value value;
  friend bool operator==(const Expectation&, const Expectation&) = default;
};

struct RegressionCase {
  std::string schema;
  std::string id;
  std::string recipeId;
  Scenario scenario;
  RecordingReference recording;
  std::vector<Expectation> expectations;
  std::optional<std::string> recipeRevision;
  std::optional<BuildIdentity> build;
  std::vector<ModuleIdentity> modules;
  std::map<std::string, std::string, std::less<>> parameters;
  std::vector<std::string> fields;
  std::vector<AssetRef> assets;
  json::Value evidence;
  friend bool operator==(const RegressionCase&, const RegressionCase&) = default;
};

const json::Record<Scenario>& scenario_record();
const json::Record<RecordingReference>& recording_reference_record();
const json::Record<Expectation>& expectation_record();
const json::Record<RegressionCase>& regression_case_record();

/// Reads the typed case; a refusal is JSON_INVALID with the reader's message.
Result<RegressionCase> regression_case_from_json(json::Value value);
json::Value regression_case_to_json(const RegressionCase& regression_case);
json::Value scenario_to_json(const Scenario& scenario);

/// The catalog check of the kind "regression-case", then the typed read,
/// the expectation pointers (unique texts), the expected values, the
/// recording asset inside the closure, every asset reference and the build.
Result<void> validate_regression_case(const json::Value& document);

}  // namespace kelbrin::regressions
