#include "runtime/scan/scan_operations.h"

#include "runtime/scan/find_operation.h"
#include "runtime/scan/memory_snapshot.h"
#include "runtime/scan/pointer_chain.h"
#include "runtime/scan/pointer_search.h"
#include "runtime/scan/value_scan.h"

namespace kelbrin::runtime::scan {
namespace {

using SourceOperation = Result<json::Value> (*)(ScanSource&, const json::Value&);

template <SourceOperation run>
Result<json::Value> over_session(MemorySession& session, const json::Value& request) {
  SessionScanSource source(session);
  return run(source, request);
}

}  // namespace

Result<json::Value> find_operation(MemorySession& session, const json::Value& request) {
  return over_session<run_find_operation>(session, request);
}
Result<json::Value> pointer_search_operation(MemorySession& session, const json::Value& request) {
  return over_session<run_pointer_search_operation>(session, request);
}
Result<json::Value> pointer_chain_operation(MemorySession& session, const json::Value& request) {
  return over_session<run_pointer_chain_operation>(session, request);
}
Result<json::Value> scan_values_operation(MemorySession& session, const json::Value& request) {
  return over_session<run_scan_values_operation>(session, request);
}
Result<json::Value> refine_values_operation(MemorySession& session, const json::Value& request) {
  return over_session<run_refine_values_operation>(session, request);
}
Result<json::Value> snapshot_operation(MemorySession& session, const json::Value& request) {
  return over_session<run_snapshot_operation>(session, request);
}
Result<json::Value> difference_operation(MemorySession& session, const json::Value& request) {
  return over_session<run_difference_operation>(session, request);
}

}  // namespace kelbrin::runtime::scan
