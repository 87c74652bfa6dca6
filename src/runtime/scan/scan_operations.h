// The scan operations of the runtime dispatcher, each over a held session:
// "find" and "scan", "pointerSearch", "pointerChain", "scanValues",
// "refineValues", "snapshot" and "difference".
#pragma once

#include "core/error.h"
#include "json/value.h"
#include "runtime/memory/memory_session.h"

namespace kelbrin::runtime::scan {

Result<json::Value> find_operation(MemorySession& session, const json::Value& request);
Result<json::Value> pointer_search_operation(MemorySession& session, const json::Value& request);
Result<json::Value> pointer_chain_operation(MemorySession& session, const json::Value& request);
Result<json::Value> scan_values_operation(MemorySession& session, const json::Value& request);
Result<json::Value> refine_values_operation(MemorySession& session, const json::Value& request);
Result<json::Value> snapshot_operation(MemorySession& session, const json::Value& request);
Result<json::Value> difference_operation(MemorySession& session, const json::Value& request);

}  // namespace kelbrin::runtime::scan
