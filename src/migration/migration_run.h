// The migration run: admits a stored migration operation, resolves every
// recipe method on the target build (or hands it to outside analysis),
// journals one step per method with checkpoint saves, finishes each recipe
// (dependencies, conditions, reader readiness, location history, binding
// record) and saves the operation with its state and summary.
#pragma once

#include <string>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::analysis {
class VerifiedDigests;
}
namespace kelbrin::store {
class Store;
}

namespace kelbrin::migration {

/// The run result after the final save, or the first error that ends it.
Result<json::Value> run_migration_operation(const store::Store& store, const std::string& operation_id,
                                            analysis::VerifiedDigests* digests = nullptr);

}  // namespace kelbrin::migration
