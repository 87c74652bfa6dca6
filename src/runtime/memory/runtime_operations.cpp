#include "runtime/memory/runtime_operations.h"

#include "core/unsigned_integer.h"
#include "runtime/evaluation/profile_field_run.h"
#include "runtime/event_log.h"
#include "runtime/memory/list_walk.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/memory/session_operations.h"
#include "runtime/memory/table_lookup.h"
#include "runtime/scan/scan_operations.h"

namespace kelbrin::runtime {

namespace {

constexpr std::string_view address_members[] = {"address", "start", "end", "from",
                                                "to",      "head",  "target"};
constexpr std::string_view needle_address_members[] = {"start", "end", "from", "to"};

json::Value member(const json::Value& request, std::string_view key) {
  const json::Value* v = request.find(key);
  return v ? *v : json::Value();
}

Result<void> rewrite_addresses(json::Value& object, std::span<const std::string_view> keys) {
  for (std::string_view key : keys) {
    json::Value* v = object.find(key);
    if (v == nullptr) continue;
    KELBRIN_TRY(const std::uint64_t address, parse_unsigned(*v));
    *v = json::Value(address_text(address));
  }
  return {};
}

std::string operation_name_of(const json::Value& request) {
  const json::Value* op = request.find("op");
  return op != nullptr && op->is_string() ? op->as_string() : std::string();
}

Error unknown_operation(std::string_view name) {
  return new_error(error_code::operation_unknown,
                   std::string(operation_message::unknown_prefix) + std::string(name));
}

/// A plain count: taken only as a non-negative JSON integer.
std::optional<std::uint64_t> plain_count(const json::Value& request, std::string_view key) {
  const json::Value* v = request.find(key);
  if (v == nullptr || !v->is_u64()) return std::nullopt;
  return v->as_u64();
}

Result<json::Value> serve_recorded_answer(MemorySession& session, std::string_view operation,
                                          const json::Value& request, RecordedAnswer answer) {
  for (const std::uint64_t size : answer.readSizes) {
    KELBRIN_CHECK(session.admit_operation());
    if (size > session.limits().maxReadSize)
      return fail(error_code::read_budget, std::string(operation_message::recorded_budget));
    KELBRIN_CHECK(session.charge_read(size, operation_message::recorded_budget));
  }
  return record_aggregated_event(session.events(), operation, request, std::move(answer.response),
                                 std::move(answer.readSizes));
}

// Operation handlers. Each reads its members in the specified order; the
// first failure ends the request.

Result<json::Value> op_read(MemorySession& session, const json::Value& request) {
  KELBRIN_TRY(const std::uint64_t address, parse_unsigned(member(request, "address")));
  KELBRIN_TRY(const std::uint64_t size,
              parse_u64_within_limit(member(request, "size"), session.limits().maxReadSize));
  KELBRIN_TRY(ReadResult result, session_read(session, address, size));
  return read_result_to_json(result);
}

Result<json::Value> op_read_batch(MemorySession& session, const json::Value& request) {
  const json::Value* reads = request.find("reads");
  if (reads == nullptr || !reads->is_array())
    return fail(error_code::request_invalid, std::string(operation_message::reads_must_be_array));
  if (reads->as_array().size() > max_read_batch)
    return fail(error_code::batch_limit, std::string(operation_message::batch_limit));
  json::Array results;
  for (const json::Value& element : reads->as_array()) {
    json::Object one;
    one.set("op", "read");
    one.set("address", element.is_object() ? member(element, "address") : json::Value());
    one.set("size", element.is_object() ? member(element, "size") : json::Value());
    KELBRIN_TRY(json::Value result, run_runtime_operation(session, json::Value(std::move(one))));
    results.push_back(std::move(result));
  }
  return json::Value(std::move(results));
}

Result<json::Value> op_read_typed(MemorySession& session, const json::Value& request) {
  KELBRIN_TRY(const std::uint64_t address, parse_unsigned(member(request, "address")));
  const json::Value* type = request.find("type");
  const std::string type_name = type != nullptr && type->is_string() ? type->as_string() : "u64";
  std::optional<std::uint64_t> size;
  if (const json::Value* given = request.find("size")) {
    KELBRIN_TRY(size, parse_u64_within_limit(*given, session.limits().maxReadSize));
  }
  return read_typed(session, address, type_name, size);
}

Result<json::Value> op_module(MemorySession& session, const json::Value& request) {
  const json::Value* name = request.find("name");
  if (name != nullptr && name->is_string()) {
    KELBRIN_TRY(Module module, session_module_by_name(session, name->as_string()));
    return module_to_json(module);
  }
  KELBRIN_TRY(Module module, select_client_module(session));
  return module_to_json(module);
}

Result<json::Value> op_modules(MemorySession& session, const json::Value&) {
  KELBRIN_TRY(const std::vector<Module> modules, session_modules(session));
  json::Array out;
  for (const Module& m : modules) out.push_back(module_to_json(m));
  return json::Value(std::move(out));
}

Result<json::Value> op_regions(MemorySession& session, const json::Value& request) {
  const json::Value* start_member = request.find("start");
  const json::Value* end_member = request.find("end");
  KELBRIN_TRY(const std::uint64_t start,
              parse_unsigned(start_member ? *start_member : json::Value(default_regions_start)));
  KELBRIN_TRY(const std::uint64_t end,
              parse_unsigned(end_member ? *end_member : json::Value(default_regions_end)));
  const json::Value* script_filter = request.find("scriptFilter");
  const bool filtered = script_filter != nullptr && script_filter->is_bool() && script_filter->as_bool();
  const std::uint64_t max_regions = plain_count(request, "maxRegions")
                                        .value_or(filtered ? default_script_regions
                                                           : default_request_regions);
  KELBRIN_TRY(RegionReport report, session_regions(session, start, end, max_regions));
  if (filtered) {
    std::erase_if(report.regions,
                  [&](const Region& region) { return !region_matches_filter(request, region); });
  }
  return region_report_to_json(report);
}

Result<json::Value> op_identity(MemorySession& session, const json::Value&) {
  KELBRIN_TRY(ProcessIdentity identity, observe_process_identity(session));
  return runtime_process_identity_to_json(identity);
}

Result<json::Value> op_cancel(MemorySession& session, const json::Value&) {
  session.cancel();
  json::Object out;
  out.set("cancelled", true);
  return json::Value(std::move(out));
}

// The operation table: every name the dispatcher knows, with its handler.
// Scans, pointer searches, snapshots and the profile query live in their own
// areas and read their own members from the canonical request.
constexpr RuntimeOperation operation_table[] = {
    {"read", op_read},
    {"readBatch", op_read_batch},
    {"readTyped", op_read_typed},
    {"read_typed", op_read_typed},
    {"module", op_module},
    {"modules", op_modules},
    {"regions", op_regions},
    {"identity", op_identity},
    {"query", evaluation::query_operation},
    {"lookup", lookup_operation},
    {"walkList", walk_list_operation},
    {"find", scan::find_operation},
    {"scan", scan::find_operation},
    {"pointerChain", scan::pointer_chain_operation},
    {"pointerSearch", scan::pointer_search_operation},
    {"scanValues", scan::scan_values_operation},
    {"refineValues", scan::refine_values_operation},
    {"snapshot", scan::snapshot_operation},
    {"difference", scan::difference_operation},
    {"cancel", op_cancel},
};

}  // namespace

std::span<const RuntimeOperation> runtime_operation_table() { return operation_table; }

Result<json::Value> canonical_runtime_request(const json::Value& request) {
  json::Value canonical = request;
  if (canonical.is_object()) KELBRIN_CHECK(rewrite_addresses(canonical, address_members));
  if (canonical.is_null()) canonical = json::Value::object();
  if (!canonical.is_object())
    return fail(error_code::request_invalid, std::string(operation_message::request_not_object));
  json::Value* needle = canonical.find("needle");
  if (needle == nullptr) {
    canonical.as_object().set("needle", json::Value());
  } else if (needle->is_object()) {
    KELBRIN_CHECK(rewrite_addresses(*needle, needle_address_members));
  }
  return canonical;
}

Result<json::Value> run_runtime_operation(MemorySession& session, const json::Value& request) {
  KELBRIN_TRY(const json::Value canonical, canonical_runtime_request(request));
  const std::string name = operation_name_of(canonical);
  KELBRIN_TRY(std::optional<RecordedAnswer> recorded,
              session.source().recorded_response(name, canonical));
  if (recorded) return serve_recorded_answer(session, name, canonical, std::move(*recorded));
  for (const RuntimeOperation& operation : operation_table)
    if (operation.name == name) return operation.run(session, canonical);
  return fail(unknown_operation(name));
}

}  // namespace kelbrin::runtime
