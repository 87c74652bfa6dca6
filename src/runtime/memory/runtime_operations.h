// Runtime operation requests: one memory request as a JSON object whose
// `op` names the operation, served over a session.
//
// `run_runtime_operation` makes the request canonical first (address
// members rewritten as address text, `needle` always present), so equal
// requests are recorded and compared equally whatever number notation the
// caller used; then asks the source for a recorded answer (only a replay
// has one, for "find"), which is charged to the read budget and recorded;
// only then looks the operation up in the operation table and runs it.
// The dispatcher records no event of its own except for a recorded answer.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "runtime/memory/memory_session.h"

namespace kelbrin::runtime {

/// Elements of one "readBatch" at most.
inline constexpr std::uint64_t max_read_batch = 4096;
/// Regions a "regions" request asks for when it names no count.
inline constexpr std::uint64_t default_request_regions = 4096;
/// The same with `scriptFilter` true.
inline constexpr std::uint64_t default_script_regions = 100000;
/// Default range of a "regions" request.
inline constexpr std::string_view default_regions_start = "0x10000";
inline constexpr std::string_view default_regions_end = "0x7ffffffeffff";

namespace error_code {
inline constexpr std::string_view operation_unknown = "OPERATION_UNKNOWN";
inline constexpr std::string_view request_invalid = "REQUEST_INVALID";
inline constexpr std::string_view batch_limit = "BATCH_LIMIT";
}  // namespace error_code

namespace operation_message {
/// Followed by the operation name (empty when `op` is not text).
inline constexpr std::string_view unknown_prefix = "unknown runtime operation ";
inline constexpr std::string_view reads_must_be_array = "reads must be array";
inline constexpr std::string_view batch_limit = "read batch exceeds 4096";
inline constexpr std::string_view recorded_budget = "recorded operation exceeds session read budget";
inline constexpr std::string_view request_not_object = "runtime request must be an object";
}  // namespace operation_message

/// One operation: its handler reads its own members from the canonical
/// request and answers the operation's JSON result.
using RuntimeOperationHandler = Result<json::Value> (*)(MemorySession& session,
                                                        const json::Value& request);

struct RuntimeOperation {
  std::string_view name;
  RuntimeOperationHandler run;
};

/// Every operation name the dispatcher knows, with its handler.
std::span<const RuntimeOperation> runtime_operation_table();

/// The canonical copy of a request: INTEGER_INVALID for an address member
/// that does not read, REQUEST_INVALID for a request that is neither an
/// object nor null.
Result<json::Value> canonical_runtime_request(const json::Value& request);

/// Serves one request over the session; the request is left unchanged.
Result<json::Value> run_runtime_operation(MemorySession& session, const json::Value& request);

}  // namespace kelbrin::runtime
