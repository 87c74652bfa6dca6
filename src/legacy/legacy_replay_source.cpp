#include "legacy/legacy_replay_source.h"

#include <limits>
#include <string>
#include <utility>

#include "core/text.h"
#include "core/unsigned_integer.h"
#include "json/reader.h"
#include "legacy/historical_document_errors.h"
#include "legacy/legacy_replay_internal.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/profile/profile_values.h"

namespace kelbrin::legacy {
namespace replay_internal {

using runtime::profile::member_or_null;

Result<const json::Value*> peek_legacy_event(const LegacyReplayState& state) {
  const std::vector<json::Value>& events = state.recording.events;
  if (state.cursor < events.size()) return &events[state.cursor];
  return fail(error_with_details(
      new_error(error_code::replay_event_missing, std::string(replay_message::event_missing)),
      json::make_object({{"index", state.cursor}})));
}

Result<void> skip_epoch_marker(LegacyReplayState& state) {
  if (state.recording.kind != "script") return {};
  Result<const json::Value*> next = peek_legacy_event(state);
  if (!next || !event_is(**next, "epoch")) return {};
  KELBRIN_TRY(state.current_epoch, parse_unsigned(member_or_null(**next, "epoch")));
  ++state.cursor;
  return {};
}

Error legacy_request_mismatch(LegacyReplayState& state, std::string_view operation,
                              const json::Value& request) {
  const std::vector<json::Value>& events = state.recording.events;
  json::Value expected = state.cursor < events.size() ? events[state.cursor] : json::Value();
  Error error = error_with_details(
      new_error(error_code::replay_request_mismatch, std::string(replay_message::request_mismatch)),
      json::make_object({{"index", state.cursor},
                         {"expected", std::move(expected)},
                         {"operation", operation},
                         {"request", request}}));
  state.failure = error;
  return error;
}

bool event_is(const json::Value& event, std::string_view kind) {
  const json::Value& value = member_or_null(event, "kind");
  return value.is_string() && value.as_string() == kind;
}

}  // namespace replay_internal

namespace {

using namespace replay_internal;

// A recorded "error" member as the operation's failure.
Error recorded_error(const json::Value& error) {
  auto read = runtime::runtime_error_from_json(error);
  if (!read) return json::error_from_json(read.error());
  return std::move(*read);
}

std::uint32_t u32_or(const json::Value& value, std::uint32_t fallback) {
  return value.is_u64() ? static_cast<std::uint32_t>(value.as_u64()) : fallback;
}

std::uint64_t saturating_end(std::uint64_t base, std::uint64_t size) {
  return size > std::numeric_limits<std::uint64_t>::max() - base
             ? std::numeric_limits<std::uint64_t>::max()
             : base + size;
}

// The ordered region check: the event's epoch and call number.
bool region_sequence_holds(const json::Value& event, std::uint64_t epoch, std::uint64_t call) {
  const json::Value& recorded_epoch = member_or_null(event, "epoch");
  const json::Value& recorded_call = member_or_null(event, "call");
  return recorded_epoch.is_u64() && recorded_epoch.as_u64() == epoch && recorded_call.is_u64() &&
         recorded_call.as_u64() == call;
}

}  // namespace

Result<runtime::Module> LegacyReplaySource::module_by_name(std::string_view name) {
  for (const runtime::Module& module : state_->modules) {
    if (module.name.size() == name.size() && ascii_lower(module.name) == ascii_lower(name)) {
      return module;
    }
  }
  return fail(error_code::replay_module_missing,
              std::string(replay_message::module_missing_prefix) + std::string(name));
}

Result<std::vector<runtime::Module>> LegacyReplaySource::modules_in_range(std::uint64_t start,
                                                                          std::uint64_t end) {
  std::vector<runtime::Module> found;
  for (const runtime::Module& module : state_->modules) {
    if (module.size > std::numeric_limits<std::uint64_t>::max() - module.base) continue;
    if (module.base < end && module.base + module.size > start) found.push_back(module);
  }
  return found;
}

Result<runtime::ReadResult> LegacyReplaySource::read(std::uint64_t address, std::uint64_t size) {
  LegacyReplayState& state = *state_;
  KELBRIN_CHECK(skip_epoch_marker(state));
  KELBRIN_TRY(const json::Value* event, peek_legacy_event(state));
  const json::Value request =
      json::make_object({{"address", runtime::address_text(address)}, {"size", size}});
  if (!event_is(*event, "read")) return fail(legacy_request_mismatch(state, "read", request));
  KELBRIN_TRY(const std::uint64_t recorded_address, parse_unsigned(member_or_null(*event, "address")));
  if (recorded_address != address) return fail(legacy_request_mismatch(state, "read", request));
  KELBRIN_TRY(const std::uint64_t recorded_size,
              runtime::parse_u64_within_limit(member_or_null(*event, "size"), max_legacy_read_size));
  if (recorded_size != size) return fail(legacy_request_mismatch(state, "read", request));

  const std::uint64_t index = state.cursor++;
  if (const json::Value* error = event->find("error")) return fail(recorded_error(*error));
  if (const json::Value* data = event->find("dataHex")) {
    KELBRIN_TRY(std::string bytes, runtime::hex_bytes_from_json(*data));
    return runtime::build_read_result(address, size, bytes, std::nullopt);
  }
  return fail(error_with_details(
      new_error(error_code::replay_payload_missing, std::string(replay_message::payload_missing)),
      json::make_object({{"index", index},
                         {"address", runtime::address_text(address)},
                         {"size", size},
                         {"readOmitted", member_or_null(*event, "readOmitted")}})));
}

Result<runtime::RegionReport> LegacyReplaySource::regions(std::uint64_t start, std::uint64_t end,
                                                          std::uint64_t max_regions) {
  LegacyReplayState& state = *state_;
  KELBRIN_CHECK(skip_epoch_marker(state));
  KELBRIN_TRY(const json::Value* event, peek_legacy_event(state));
  if (!event_is(*event, "regions")) {
    return fail(legacy_request_mismatch(
        state, "regions",
        json::make_object({{"start", runtime::address_text(start)},
                           {"end", runtime::address_text(end)}})));
  }
  const std::uint64_t count = state.region_calls[state.current_epoch];
  const json::Value& mode = member_or_null(state.recording.header, "regionReplay");
  if (mode.is_string() && mode.as_string() == ordered_region_replay &&
      !region_sequence_holds(*event, state.current_epoch, count)) {
    return fail(error_code::replay_region_sequence, std::string(replay_message::region_sequence));
  }
  state.region_calls[state.current_epoch] = count + 1;
  ++state.cursor;
  if (const json::Value* error = event->find("error")) return fail(recorded_error(*error));
  const json::Value& recorded = member_or_null(*event, "regions");
  if (!recorded.is_array()) {
    return fail(error_code::legacy_recording_invalid,
                std::string(replay_message::regions_array_absent));
  }
  std::vector<runtime::Region> kept;
  for (const json::Value& element : recorded.as_array()) {
    const bool has_address = element.find("address") != nullptr;
    KELBRIN_TRY(const std::uint64_t base,
                parse_unsigned(member_or_null(element, has_address ? "address" : "base")));
    KELBRIN_TRY(const std::uint64_t size, parse_unsigned(member_or_null(element, "size")));
    if (!(base < end && saturating_end(base, size) > start)) continue;
    runtime::Region region;
    region.base = base;
    region.size = size;
    region.state = u32_or(member_or_null(element, "state"), 4096);
    region.protect = u32_or(member_or_null(element, "protect"), 4);
    region.kind = u32_or(member_or_null(element, "type"), 0);
    region.readable = (region.protect & 0x101u) == 0;
    kept.push_back(region);
  }
  runtime::RegionReport report;
  report.start = start;
  report.end = end;
  report.truncated = kept.size() > max_regions;
  if (kept.size() >= max_regions) kept.resize(max_regions);
  if (!report.truncated) {
    report.nextAddress = end;
  } else {
    report.nextAddress = kept.empty() ? start : saturating_end(kept.back().base, kept.back().size);
  }
  report.regions = std::move(kept);
  return report;
}

Result<void> LegacyReplaySource::external(const json::Value& request) {
  LegacyReplayState& state = *state_;
  KELBRIN_CHECK(skip_epoch_marker(state));
  const json::Value& op = member_or_null(request, "op");
  const std::string name = op.is_string() ? op.as_string() : std::string();
  if (name == "sleep") return {};
  KELBRIN_TRY(const json::Value* event, peek_legacy_event(state));
  if (name != "clockUsed" && name != "emit") {
    return fail(error_code::replay_external_input_missing,
                std::string(replay_message::external_prefix) + name +
                    std::string(replay_message::external_suffix));
  }
  const bool clock = name == "clockUsed";
  const std::string_view kind = clock ? "clock" : "emit";
  const std::string_view recorded = clock ? "t" : "record";
  if (!event_is(*event, kind) ||
      member_or_null(*event, recorded) != member_or_null(request, "value")) {
    return fail(legacy_request_mismatch(state, name, request));
  }
  ++state.cursor;
  return {};
}

Result<void> finish_legacy_replay(const LegacyReplayState& state) {
  if (state.failure) return fail(*state.failure);
  const std::vector<json::Value>& events = state.recording.events;
  if (state.cursor < events.size()) {
    return fail(error_with_details(
        new_error(error_code::replay_events_remain, std::string(replay_message::events_remain)),
        json::make_object({{"consumed", state.cursor},
                           {"recorded", std::uint64_t{events.size()}},
                           {"next", events[state.cursor]}})));
  }
  if (!state.recording.completed) {
    return fail(error_code::replay_completion_missing,
                std::string(replay_message::completion_missing));
  }
  return {};
}

}  // namespace kelbrin::legacy
