/*
 * Turns command options into arguments for the scan, snapshot and session read services, and their
 * results into JSON. Apart from sampling, which reads through the session itself, each command
 * parses its options first and then wraps the session in a scan source, so a malformed option ends
 * it before memory is read. A value scan and a refinement answer the same kind of document, so
 * rounds are chained by saving one answer and passing it to the next refinement.
 */
#include "cli/commands/memory_scans.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "cli/cli_files.h"
#include "cli/runtime/runtime_inputs.h"
#include "runtime/memory/session_operations.h"
#include "runtime/memory_document_readers.h"
#include "runtime/operation_results.h"
#include "runtime/scan/memory_snapshot.h"
#include "runtime/scan/pointer_search.h"
#include "runtime/scan/scan_source.h"
#include "runtime/scan/value_scan.h"
#include "runtime/value_scan_document.h"

namespace kelbrin::cli {
namespace {

using runtime::scan::RefineKind;

struct NamedFilter {
  std::string_view name;
  RefineKind kind;
};

// `equal` is missing on purpose: it alone needs a `--value`, so `refinement_of` handles it before
// searching this table.
constexpr NamedFilter plain_filters[] = {
    {"changed", RefineKind::changed},
    {"unchanged", RefineKind::unchanged},
    {"increased", RefineKind::increased},
    {"decreased", RefineKind::decreased},
};

// Without `--filter` the refinement is `changed`. For `equal` the value is passed on as text, not
// parsed here; the other filters carry an empty JSON value.
Result<runtime::scan::Refinement> refinement_of(const OptionMap& options) {
  const std::string name = option_value(options, "filter").value_or("changed");
  if (name == "equal") {
    KELBRIN_TRY(std::string value, required_option(options, "value"));
    return runtime::scan::Refinement{RefineKind::equal, json::Value(std::move(value))};
  }
  for (const NamedFilter& filter : plain_filters) {
    if (filter.name == name) return runtime::scan::Refinement{filter.kind, json::Value()};
  }
  return fail(error_code::filter_invalid, std::string(memory_scan_message::filter_invalid));
}

// The answer of a byte, text or typed search ("memory scan" with --value,
// --pattern or --text, or "memory find"): hits and matches, no schema.
bool is_search_result(const json::Value& document) {
  // Any `schema` member rules a search result out, so such a document goes on to the value-scan
  // reader and gets that reader's error if it does not fit.
  if (!document.is_object() || document.find("schema") != nullptr) return false;
  const json::Value* hits = document.find("hits");
  const json::Value* matches = document.find("matches");
  return hits != nullptr && hits->is_array() && matches != nullptr && matches->is_array();
}

bool replaying(const RuntimeCommandContext& context) {
  return option_value(context.invocation.options, "replay").has_value();
}

}  // namespace

void wait_between_repetitions(const runtime::MemorySession& session, std::uint64_t interval_ms) {
  const std::uint64_t budget = session.limits().durationMs;
  const std::uint64_t elapsed = session.elapsed_ms();
  // The test keeps the unsigned subtraction from wrapping once the budget is spent; the remainder
  // is then 0.
  const std::uint64_t remaining = elapsed >= budget ? 0 : budget - elapsed;
  // The extra millisecond carries the wait just past the budget, so the next operation finds it
  // spent. With a budget of 5000, 4800 elapsed and an interval of 1000, 200 remain and the wait is
  // 201 ms.
  const std::uint64_t wait = std::min(interval_ms, remaining + 1);
  std::this_thread::sleep_for(std::chrono::seconds(wait / 1000) +
                              std::chrono::milliseconds(wait % 1000));
}

Result<json::Value> run_memory_value_scan(RuntimeCommandContext& context) {
  const OptionMap& options = context.invocation.options;
  KELBRIN_TRY(std::uint64_t start, start_option(options));
  KELBRIN_TRY(std::uint64_t end, end_option(options));
  const std::string type = option_value(options, "type").value_or("u32");
  KELBRIN_TRY(std::uint64_t max_results,
              option_unsigned(options, "max-results", default_scan_results));
  runtime::scan::SessionScanSource source(context.session);
  KELBRIN_TRY(runtime::ValueScan scan,
              runtime::scan::start_value_scan(source, start, end, type, max_results));
  return runtime::value_scan_into_json(std::move(scan));
}

Result<json::Value> run_memory_refine(RuntimeCommandContext& context) {
  const OptionMap& options = context.invocation.options;
  KELBRIN_TRY(std::string input, required_option(options, "input"));
  KELBRIN_TRY(json::Value document, read_json_input(input));
  // Checked before the general conversion, so that a final search result is answered with the
  // command to run next instead of a plain format error.
  if (is_search_result(document)) {
    return fail(error_with_details(
        new_error(error_code::scan_not_refinable, std::string(memory_scan_message::search_not_refinable)),
        json::make_object({{"expected", json::Value(runtime::value_scan_schema)},
                           {"nextAction", json::Value(memory_scan_message::refine_next_action)}})));
  }
  json::ReadResult<runtime::ValueScan> previous =
      runtime::cli_value_scan_from_value(std::move(document));
  if (!previous) return fail(json::error_from_json(previous.error()));
  // The filter is read after the document, so when both are bad the document's error is the one
  // reported.
  KELBRIN_TRY(runtime::scan::Refinement refinement, refinement_of(options));
  runtime::scan::SessionScanSource source(context.session);
  KELBRIN_TRY(runtime::ValueScan next,
              runtime::scan::refine_value_scan(source, *previous, refinement));
  return runtime::value_scan_into_json(std::move(next));
}

Result<json::Value> run_memory_pointers(RuntimeCommandContext& context) {
  const OptionMap& options = context.invocation.options;
  KELBRIN_TRY(std::uint64_t start, start_option(options));
  KELBRIN_TRY(std::uint64_t end, end_option(options));
  KELBRIN_TRY(std::uint64_t target, option_unsigned(options, "target", 0));
  KELBRIN_TRY(std::uint64_t max_offset, option_unsigned(options, "max-offset", 0));
  // The cap default is shared with the first round of a value scan: 1024 results.
  KELBRIN_TRY(std::uint64_t max_results,
              option_unsigned(options, "max-results", default_scan_results));
  KELBRIN_TRY(std::uint64_t alignment,
              option_unsigned(options, "alignment", runtime::scan::default_pointer_alignment));
  runtime::scan::SessionScanSource source(context.session);
  KELBRIN_TRY(runtime::PointerSearchResult result,
              runtime::scan::search_pointers(source, start, end, target, max_offset, max_results,
                                             alignment));
  return runtime::pointer_search_result_to_json(std::move(result));
}

Result<json::Value> run_memory_snapshot(RuntimeCommandContext& context) {
  const OptionMap& options = context.invocation.options;
  KELBRIN_TRY(std::uint64_t start, start_option(options));
  KELBRIN_TRY(std::uint64_t end, end_option(options));
  // `--size` is the largest single read here, not the length of the snapshot, which `--start` and
  // `--end` set. At the default of 65536, a range of 200000 bytes takes at least four reads.
  KELBRIN_TRY(std::uint64_t chunk, option_unsigned(options, "size", default_snapshot_chunk));
  runtime::scan::SessionScanSource source(context.session);
  KELBRIN_TRY(runtime::Snapshot snapshot,
              runtime::scan::capture_memory_snapshot(source, start, end, chunk));
  return runtime::memory_snapshot_into_json(std::move(snapshot));
}

Result<json::Value> run_memory_sample(RuntimeCommandContext& context) {
  const OptionMap& options = context.invocation.options;
  KELBRIN_TRY(std::uint64_t count, option_unsigned(options, "count", default_sample_count));
  // Refused before the first read: 0 and 100001 fail, 1 and 100000 pass.
  if (count < 1 || count > max_sample_count) {
    return fail(error_code::sample_limit, std::string(memory_scan_message::count_range));
  }
  json::Array samples;
  for (std::uint64_t i = 0; i < count; ++i) {
    // The option texts do not change between turns, so a malformed address or size already fails
    // at index 0, before anything is read.
    KELBRIN_TRY(std::uint64_t address, option_unsigned(options, "address", 0));
    KELBRIN_TRY(std::uint64_t size, option_unsigned(options, "size", default_sample_size));
    // A failed read ends the whole command, and the samples gathered so far are not answered.
    KELBRIN_TRY(runtime::ReadResult read, runtime::session_read(context.session, address, size));
    samples.push_back(json::make_object(
        {{"index", i}, {"read", runtime::read_result_into_json(std::move(read))}}));
    // The wait falls between samples only, so 10 samples wait 9 times. A replay does not wait at
    // all, and `--interval-ms` is not even parsed when no wait is due.
    if (i + 1 < count && !replaying(context)) {
      KELBRIN_TRY(std::uint64_t interval,
                  option_unsigned(options, "interval-ms", default_interval_ms));
      wait_between_repetitions(context.session, interval);
    }
  }
  return json::make_object({{"samples", json::Value(std::move(samples))}});
}

}  // namespace kelbrin::cli
