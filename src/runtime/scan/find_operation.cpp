#include "runtime/scan/find_operation.h"

#include <algorithm>

#include "core/hex.h"
#include "core/text.h"
#include "core/unsigned_integer.h"
#include "json/writer.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/memory_records.h"
#include "runtime/recorded_event.h"
#include "runtime/runtime_address.h"
#include "runtime/scan/request_values.h"
#include "runtime/scan/scan_errors.h"
#include "runtime/scan/scan_scalar.h"

namespace kelbrin::runtime::scan {
namespace {

bool is_find(const json::Value& request) {
  const json::Value& op = member_or_null(request, "op");
  return op.is_string() && op.as_string() == "find";
}

Result<std::vector<PatternToken>> request_pattern(const json::Value& request) {
  const json::Value& pattern = member_or_null(request, "pattern");
  if (pattern.is_string()) return parse_pattern_tokens(pattern.as_string());
  const json::Value& text = member_or_null(request, "text");
  if (text.is_string()) {
    const json::Value& encoding = member_or_null(request, "encoding");
    if (encoding.is_string() && encoding.as_string() == "utf16") {
      return literal_tokens(utf16_to_le_bytes(utf8_to_utf16(text.as_string())));
    }
    return literal_tokens(text.as_string());
  }
  const json::Value& type = member_or_null(request, "type");
  const std::string type_name = type.is_string() ? type.as_string() : std::string("u32");
  KELBRIN_TRY(std::string bytes, parse_scan_value(member_or_null(request, "value"), type_name));
  return literal_tokens(bytes);
}

const json::Value& first_present(const json::Value& request, std::string_view key,
                                 std::string_view alternative) {
  if (const json::Value* v = request.find(key)) return *v;
  return member_or_null(request, alternative);
}

Result<json::Value> hit_value(std::string_view bytes, std::string_view type) {
  KELBRIN_TRY(json::Value value, decode_scalar_value(bytes, type));
  if (type == "u64") {
    KELBRIN_TRY(std::uint64_t n, parse_unsigned(value));
    return json::Value(json::hex_address(n));
  }
  return value;
}

Result<json::Value> answer(ScanSource& source, const json::Value& request) {
  KELBRIN_TRY(FindRequest find, parse_find_request(request));
  KELBRIN_TRY(FindResult result, search_region_pattern(source, find));
  const json::Value& type = member_or_null(request, "type");
  const std::uint64_t window = std::min(
      std::max(count_or(request, "contextBefore", 0), count_or(request, "contextAfter", 0)),
      max_context_bytes);
  const std::uint64_t width = find.pattern.size();

  json::Array hits;
  hits.reserve(result.matches.size());
  json::Array matches;
  matches.reserve(result.matches.size());
  for (const std::string& address_text : result.matches) {
    const std::string& data = result.matchedData[address_text];
    Result<std::string> bytes = hex_decode(data);
    if (!bytes)
      return fail(kelbrin::runtime::error_code::read_payload_invalid,
                  std::string(message::bad_matched_bytes));
    json::Object hit;
    hit.set("address", address_text);
    hit.set("bytesHex", data);
    if (type.is_string()) {
      KELBRIN_TRY(json::Value value, hit_value(*bytes, type.as_string()));
      hit.set("value", std::move(value));
    }
    if (window > 0) {
      KELBRIN_TRY(std::uint64_t a, parse_unsigned(json::Value(address_text)));
      const std::uint64_t s = std::max(a < window ? 0 : a - window, find.start);
      const std::uint64_t e = std::min(saturating_add(saturating_add(a, width), window), find.end);
      KELBRIN_TRY(ReadResult context, source.read(s, e - s));
      hit.set("contextAddress", json::hex_address(s));
      hit.set("bytesHex", context.dataHex);
      hit.set("contextComplete", context.complete);
      if (context.error) hit.set("contextError", runtime_error_to_json(*context.error));
    }
    hits.emplace_back(std::move(hit));
    matches.emplace_back(address_text);
  }

  std::uint64_t readable = 0;
  std::uint64_t skipped = 0;
  for (const Coverage& c : result.coverage) (c.complete ? readable : skipped) += c.end - c.start;
  const bool complete = !result.truncated && skipped == 0;
  const std::string next = json::hex_address(result.nextAddress);

  json::Object coverage;
  coverage.set("complete", complete);
  coverage.set("ranges", coverage_list_to_json(join_touching_coverage(result.coverage)));
  coverage.set("skippedBytes", skipped);
  coverage.set("nextAddress", next);
  coverage.set("stopReason", result.truncated ? "limit" : "completed");

  json::Object out;
  out.set("hits", std::move(hits));
  out.set("matches", std::move(matches));
  out.set("truncated", result.truncated);
  out.set("complete", complete);
  out.set("nextAddress", next);
  out.set("readableBytes", readable);
  out.set("skippedBytes", skipped);
  out.set("coverage", std::move(coverage));
  return json::Value(std::move(out));
}

}  // namespace

Result<FindRequest> parse_find_request(const json::Value& request) {
  if (request.is_object()) {
    const json::Value* needle = request.find("needle");
    if (needle != nullptr && needle->is_object()) {
      json::Object merged = request.as_object();
      merged.erase("needle");
      for (const json::Member& m : needle->as_object()) merged.set(m.key, m.value);
      return parse_find_request(json::Value(std::move(merged)));
    }
  }
  FindRequest find;
  KELBRIN_TRY(find.pattern, request_pattern(request));
  KELBRIN_TRY(find.start, parse_unsigned(first_present(request, "start", "from")));
  KELBRIN_TRY(find.end, parse_unsigned(first_present(request, "end", "to")));
  find.alignment = count_or(request, "alignment", 1);
  const bool find_op = is_find(request);
  const std::uint64_t default_results = find_op ? default_find_results : default_scan_results;
  find.maxResults = request.find("maxResults") != nullptr
                        ? count_or(request, "maxResults", default_results)
                        : count_or(request, "maxHits", default_results);
  find.chunkSize =
      count_or(request, "chunkSize", find_op ? default_find_chunk : default_scan_chunk);
  KELBRIN_CHECK(check_find_request(find));
  return find;
}

Result<json::Value> run_find_operation(ScanSource& source, const json::Value& request) {
  EventLog* log = source.event_log();
  const std::size_t mark = log != nullptr ? log->size() : 0;
  Result<json::Value> response = answer(source, request);
  if (log != nullptr && is_find(request)) {
    return collapse_aggregated_call(log, mark, operation_name::find, request, std::move(response));
  }
  return response;
}

}  // namespace kelbrin::runtime::scan
