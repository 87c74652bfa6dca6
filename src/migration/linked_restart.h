// Linked restart: a new migration operation (the successor) built from a
// parent migration's retained inputs under the current engine, linked to
// the parent by id, fingerprint and the SHA-256 of the parent document,
// then run. The parent is only read. Completed results and external
// proofs are not inherited: the successor starts with no steps, bindings
// or requests. Its fingerprint depends only on the parent's id and
// fingerprint, the input snapshot and the engine, so restarting the same
// parent again finds the same successor and continues with it.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "analysis/input_file_system.h"
#include "analysis/input_integrity.h"
#include "core/error.h"
#include "json/value.h"
#include "migration/apply_migration_inputs.h"

namespace kelbrin::store {
class Store;
}

namespace kelbrin::migration {

/// The restart command's options.
struct RestartRequest {
  /// Positional items; the first names the parent.
  std::vector<std::string> positionals;
  /// `--id` values; the last names the parent when there is no positional.
  std::vector<std::string> ids;
  /// `--operation-id` values; the last names the successor.
  std::vector<std::string> operation_ids;
  MigrationInputOptions inputs;
};

/// Runs a stored migration operation by id and returns the run result.
using MigrationRun = std::function<Result<json::Value>(const store::Store& store, const std::string& operation_id)>;

/// Builds or finds the successor, applies the input options and runs it.
Result<json::Value> restart_migration_operation(const RestartRequest& request, const store::Store& store,
                                                const MigrationRun& run, analysis::InputFileSystem& files,
                                                analysis::VerifiedDigests* digests = nullptr);

}  // namespace kelbrin::migration
