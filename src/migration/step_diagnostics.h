// Diagnostics of unfinished migration steps: the TARGET_* code of an
// incomplete locator resolution, the classification of an unfinished
// method with its verification question, next action and recovery command
// lines, and the summary of what remains after a run. Nothing here writes
// to the store or prints.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::analysis {
struct LocatorResolution;
}
namespace kelbrin::store {
class Store;
struct RecipeManifest;
}  // namespace kelbrin::store

namespace kelbrin::migration {

/// Describes the `staticGapSources` elements of one method (an array of
/// description objects): the historical evidence of a recovery.
using SourceReferenceDescriber =
    std::function<json::Array(const store::Store& store, std::string_view method_id, const json::Value& sources)>;

/// The one TARGET_* code explaining why a resolution is incomplete.
std::string target_issue_code(const analysis::LocatorResolution& resolution);
/// The same over the counts a resolution carries: its number of values and its issue codes.
std::string target_issue_code(std::size_t value_count, const std::vector<std::string>& issue_codes);

/// Classifies an unfinished step and writes `stage`,
/// `targetAnalysisAttempted` (source stage), `nextAction` and `recovery`
/// into `step_result`. Fails only when the closure error cannot be rendered.
Result<void> diagnose_unfinished_method(const store::Store& store, std::string_view operation_id,
                                        const store::RecipeManifest& manifest, std::string_view method_id,
                                        const json::Value& method, json::Value& step_result,
                                        const SourceReferenceDescriber& describe_sources);

/// {completedMethods, remaining, byStage, byCode, note} of a run result.
json::Value summarize_migration_result(const json::Value& run_result);

/// "recovery-" and 24 hexadecimal characters of the digest of
/// {code, method, operation, stage}.
std::string recovery_id(std::string_view code, std::string_view method_key, std::string_view operation_id,
                        std::string_view stage);

/// RFC 6901 escaping of one pointer token ("~" as "~0", "/" as "~1").
std::string escape_pointer_token(std::string_view token);

}  // namespace kelbrin::migration
