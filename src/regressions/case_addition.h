// `regressions add`: a case document written by a person or an agent
// becomes a retained regression case. The recording it names must be a
// recipe run bound to an archived revision with an exact build; the case is
// completed from it (revision, build, modules, fields, parameters, evidence),
// the recording, the case document's exact bytes and the recorded script
// dependencies are imported through one "regression-add" operation, and the
// completed case is stored as a "regression-case" record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "store/store.h"

namespace kelbrin::regressions {

/// Largest run recording a case may name, bytes (128 MiB): it is read whole.
inline constexpr std::uint64_t recording_limit_bytes = 134217728;

/// The recipe text of a regressions command: the last `--recipe` value,
/// else the first positional item; RECIPE_REQUIRED without either.
Result<std::string> require_regression_recipe(const std::optional<std::string>& recipe_option,
                                              const std::vector<std::string>& items);

struct CaseRecording {
  std::string sha256;
  json::Value document;
  std::uint64_t bytes = 0;
};

/// Reads, parses and checks a run recording (catalog kind "run-recording",
/// then the replay check of its `memory`): INPUT_LIMIT "recording exceeds
/// 128 MiB", IO_ERROR, JSON_INVALID and the check's errors.
Result<CaseRecording> read_case_recording(const std::string& path);
/// The same with another bound (tests).
Result<CaseRecording> read_case_recording_bounded(const std::string& path, std::uint64_t limit);

/// Only a string `context.recipeRevision` that differs from the text.
bool recording_revision_differs(const json::Value& recording, std::string_view revision);

struct AddCaseRequest {
  std::string input_path;   // as given; "-" is standard input
  std::string input_bytes;  // exactly the bytes read and parsed
  json::Value document;     // those bytes parsed
  std::optional<std::string> recipe_option;
  std::vector<std::string> items;
};

/// The stored-case result {saved: true, caseRef, case}, or the missing-files
/// result {saved: false, operationId, status, missingFiles}; an undeletable
/// operation after the record was stored adds {issues: [error]} to the
/// stored-case result.
Result<json::Value> add_regression_case(const store::Store& store, const AddCaseRequest& request);

}  // namespace kelbrin::regressions
