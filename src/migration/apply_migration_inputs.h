// Applying `--target-manifest` and `--source-manifest` to a migration
// operation: the manifests are loaded as retained inputs, checked against
// the build and module they are for, merged into data.analysisInputs (the
// value they replace appended to data.analysisInputHistory), and the
// operation is stored with the manifests' files as assets. Everything is
// checked before anything is written; the write is refused when the stored
// operation changed since the caller read it.
#pragma once

#include <string>
#include <vector>

#include "analysis/input_file_system.h"
#include "analysis/input_integrity.h"
#include "core/error.h"
#include "store/operations.h"

namespace kelbrin::store {
class Store;
}

namespace kelbrin::migration {

/// The two repeatable options, each in command-line order.
struct MigrationInputOptions {
  std::vector<std::string> target_manifests;
  /// FILE, or RECIPE-ID:METHOD-ID=FILE.
  std::vector<std::string> source_manifests;
};

/// The operation as stored with the new inputs; untouched (nothing read or
/// written) when both lists are empty. `operation` is the caller's read of
/// the stored operation. `digests` is the command's memo (optional).
Result<store::PersistentOperation> apply_migration_inputs(const MigrationInputOptions& options,
                                                          const store::Store& store,
                                                          store::PersistentOperation operation,
                                                          analysis::InputFileSystem& files,
                                                          analysis::VerifiedDigests* digests = nullptr);

/// The method's id: its string "id", else "method-<position>".
std::string method_id_at(const json::Value& method, std::size_t position);

}  // namespace kelbrin::migration
