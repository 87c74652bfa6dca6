#include "cli/commands/memory.h"

#include <algorithm>
#include <iterator>

#include "cli/runtime/runtime_inputs.h"
#include "runtime/memory/runtime_operations.h"
#include "runtime/operation_results.h"
#include "runtime/runtime_command_helpers.h"
#include "runtime/scan/find_operation.h"
#include "runtime/scan/scan_source.h"

namespace kelbrin::cli {
namespace {

// Option texts copied into the request under their own names, in this order.
constexpr std::string_view text_members[] = {"address", "size",     "type",  "pattern",
                                             "text",    "encoding", "value"};

constexpr std::string_view chain_type_unused =
    "memory chain follows 8-byte pointers and reads no --type; read the value at the chain's last address "
    "with memory read --address <address> --type <type>";

// Operations that read at `--address`.
constexpr std::string_view addressed_operations[] = {"read", "readTyped", "pointerChain"};

static_assert(live_search_read_bytes <= runtime::max_read_size);

// Alignment of find hits when `--alignment` is not given, bytes.
constexpr std::uint64_t default_find_alignment = 1;

// A byte budget below the pattern's length reads less than one slot, and a
// read budget of none reads nothing: the search would stop truncated at its
// start, and every resume the same.
// Such a search is refused before it reads anything. A request the search
// itself refuses is left to it, so its own error answers.
Result<void> check_search_budget(RuntimeCommandContext& context, const json::Value& request) {
  Result<runtime::scan::FindRequest> find = runtime::scan::parse_find_request(request);
  if (!find) return {};
  const std::uint64_t width = find->pattern.size();
  const runtime::SessionLimits& limits = context.session.limits();
  if (context.session.reads() >= limits.maxReads) {
    return fail(error_with_details(
        new_error(runtime::error_code::read_budget,
                  "the read budget (" + std::to_string(limits.maxReads) +
                      " reads) allows no read: a search reads at least once"),
        json::make_object({{"budgetReads", json::Value(limits.maxReads)},
                           {"nextAction", json::Value("run again with --max-reads 1 or more")}})));
  }
  runtime::scan::SessionScanSource source(context.session);
  const std::uint64_t left = source.remaining_read_bytes();
  if (left >= width) return {};
  const std::string least = std::to_string(width);
  return fail(error_with_details(
      new_error(runtime::error_code::read_budget,
                "the byte budget (" + std::to_string(left) + " bytes) is below the pattern's " + least +
                    " bytes: a search reads at least one whole pattern, so it needs a budget of at least " +
                    least + " bytes"),
      json::make_object({{"budgetBytes", json::Value(left)},
                         {"patternBytes", json::Value(width)},
                         {"nextAction", json::Value("run again with --max-bytes " + least + " or more")}})));
}

Result<json::Value> run_operation(RuntimeCommandContext& context, std::string_view op, bool range,
                                  bool chain) {
  KELBRIN_TRY(json::Value request,
              build_operation_request(op, context.invocation.options, range, chain));
  return runtime::run_runtime_operation(context.session, request);
}

}  // namespace

Result<json::Value> build_operation_request(std::string_view op, const OptionMap& options,
                                            bool range, bool chain) {
  // The chain reads 8-byte pointers only: a type would be accepted and
  // never used.
  if (chain && option_value(options, "type")) {
    return fail(error_code::argument_invalid, std::string(chain_type_unused));
  }
  json::Object request;
  request.set("op", op);
  for (std::string_view member : text_members) {
    // One of each: a later one would silently replace the others.
    if (option_values(options, member).size() > 1) {
      const std::string option = "--" + std::string(member);
      return fail(error_with_details(
          new_error(error_code::argument_invalid, option + " is given more than once"),
          json::make_object({{"option", json::Value(option)},
                             {"nextAction", json::Value("give " + option + " once: a memory command takes one; run "
                                                        "one command for each")}})));
    }
    if (std::optional<std::string> text = option_value(options, member)) {
      request.set(std::string(member), *text);
    }
  }
  // The search reads `alignment` only as a count; a text would silently
  // mean 1, so the option is parsed here and refused when malformed.
  if (option_value(options, "alignment")) {
    KELBRIN_TRY(std::uint64_t alignment,
                option_unsigned(options, "alignment", default_find_alignment));
    request.set("alignment", alignment);
  }
  if (op == "read" && request.find("size") == nullptr) request.set("size", default_read_size);
  if (range) {
    KELBRIN_TRY(std::uint64_t start, start_option(options));
    KELBRIN_TRY(std::uint64_t end, end_option(options));
    KELBRIN_TRY(std::uint64_t hits,
                option_unsigned(options, "max-hits", default_operation_results));
    KELBRIN_TRY(std::uint64_t results, option_unsigned(options, "max-results", hits));
    KELBRIN_TRY(std::uint64_t regions,
                option_unsigned(options, "max-regions", default_operation_regions));
    request.set("start", start);
    request.set("end", end);
    request.set("maxResults", results);
    request.set("maxRegions", regions);
  }
  if (chain) {
    KELBRIN_TRY(std::vector<std::int64_t> offsets,
                runtime::parse_signed_offsets(option_values(options, "offset")));
    request.set("offsets", runtime::signed_offsets_to_json(offsets));
  }
  // A read or a chain starts at an address: without one, say which option
  // is missing rather than leaving the operation to call it malformed.
  if (std::ranges::find(addressed_operations, op) != std::end(addressed_operations)) {
    KELBRIN_CHECK(required_option(options, "address"));
  }
  return json::Value(std::move(request));
}

Result<json::Value> run_memory_read(RuntimeCommandContext& context) {
  const bool typed = option_value(context.invocation.options, "type").has_value();
  return run_operation(context, typed ? "readTyped" : "read", false, false);
}

Result<json::Value> run_memory_regions(RuntimeCommandContext& context) {
  return run_operation(context, "regions", true, false);
}

Result<json::Value> run_memory_find(RuntimeCommandContext& context) {
  KELBRIN_TRY(json::Value request,
              build_operation_request("scan", context.invocation.options, true, false));
  const bool replaying = option_value(context.invocation.options, "replay").has_value();
  if (!replaying) KELBRIN_CHECK(check_search_budget(context, request));
  if (!replaying && !context.session.recording()) {
    request.as_object().set(
        "chunkSize", std::min(live_search_read_bytes, context.session.limits().maxReadSize));
  }
  return runtime::run_runtime_operation(context.session, request);
}

Result<json::Value> run_memory_chain(RuntimeCommandContext& context) {
  return run_operation(context, "pointerChain", false, true);
}

}  // namespace kelbrin::cli
