#include "legacy/historical_recording_reader.h"

#include <map>
#include <string>
#include <utility>

#include "core/text.h"
#include "core/unsigned_integer.h"
#include "json/reader.h"
#include "legacy/historical_document_errors.h"
#include "runtime/event_log.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/profile/profile_values.h"

namespace kelbrin::legacy {
namespace {

using runtime::profile::member_or_null;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr std::string_view observation_schemas[] = {
    "kelbrin.observation-log.v1", "kelbrin.observation-log.v2", "kelbrin.observation.v1",
    "kelbrin.observation-rejection.v1"};

std::unexpected<Error> invalid_recording(std::string_view message) {
  return fail(error_code::legacy_recording_invalid, std::string(message));
}

bool is_text(const json::Value& value, std::string_view text) {
  return value.is_string() && value.as_string() == text;
}

Result<std::uint64_t> unsigned_member(const json::Value& value, std::string_view key) {
  return parse_unsigned(member_or_null(value, key));
}

Result<void> check_hex(const json::Value& value) {
  KELBRIN_TRY(std::string bytes, runtime::hex_bytes_from_json(value));
  (void)bytes;
  return {};
}

Result<void> check_find(const json::Value& event) {
  const json::Value& hits = member_or_null(event, "hits");
  if (!member_or_null(event, "needle").is_string() || !hits.is_array()) {
    return invalid_recording(recording_message::find_shape);
  }
  for (const json::Value& hit : hits.as_array()) {
    KELBRIN_CHECK(unsigned_member(hit, "address"));
    if (const json::Value* bytes = hit.find("bytesHex")) KELBRIN_CHECK(check_hex(*bytes));
  }
  return {};
}

Result<void> check_regions(const json::Value& event) {
  if (event.find("error") != nullptr) return {};
  const json::Value& regions = member_or_null(event, "regions");
  if (!regions.is_array()) return invalid_recording(recording_message::regions_absent);
  for (const json::Value& region : regions.as_array()) {
    const bool has_address = region.find("address") != nullptr;
    KELBRIN_CHECK(unsigned_member(region, has_address ? "address" : "base"));
    KELBRIN_CHECK(unsigned_member(region, "size"));
  }
  return {};
}

// The required content of a kept script event of `kind`.
Result<void> check_script_event(std::string_view kind, const json::Value& event) {
  if (kind == "read") return check_legacy_read(event);
  if (kind == "find") return check_find(event);
  if (kind == "clock") {
    if (!member_or_null(event, "t").is_number()) return invalid_recording(recording_message::clock_shape);
    return {};
  }
  if (kind == "regions") return check_regions(event);
  return {};  // "emit", "epoch"
}

bool is_kept_script_kind(std::string_view kind) {
  for (std::string_view kept : {"read", "emit", "find", "clock", "epoch", "regions"}) {
    if (kind == kept) return true;
  }
  return false;
}

// One epoch's expected exchanges, gathered in file order.
struct EpochLog {
  json::Array clocks;
  json::Array exchanges;
  json::Array emits;
};

json::Value ok_null() { return json::make_object({{"Ok", json::Value()}}); }

void gather_script_event(EpochLog& epoch, std::string_view kind, const json::Value& event) {
  if (kind == "clock") {
    const json::Value& t = member_or_null(event, "t");
    const std::uint64_t index = epoch.clocks.size();
    epoch.clocks.push_back(t);
    epoch.exchanges.push_back(json::make_object(
        {{"request", json::make_object({{"op", "clockUsed"}, {"index", index}, {"value", t}})},
         {"response", ok_null()}}));
  } else if (kind == "emit") {
    const json::Value& record = member_or_null(event, "record");
    epoch.emits.push_back(record);
    epoch.exchanges.push_back(
        json::make_object({{"request", json::make_object({{"op", "emit"}, {"value", record}})},
                           {"response", ok_null()}}));
  }
}

json::Value script_document(const json::Value& header, std::map<std::uint64_t, EpochLog>& epochs) {
  if (epochs.empty()) epochs.emplace(0, EpochLog{});
  json::Array epoch_values;
  for (auto& [number, log] : epochs) {
    epoch_values.push_back(json::make_object({{"epoch", number},
                                              {"clocks", json::Value(std::move(log.clocks))},
                                              {"events", json::Value(std::move(log.exchanges))},
                                              {"expectedEmits", json::Value(std::move(log.emits))}}));
  }
  const json::Value& first = epoch_values.front();
  return json::make_object({
      {"schema", legacy_script_document_schema},
      {"legacy", true},
      {"entry", member_or_null(header, "script")},
      {"entrySha256", member_or_null(header, "scriptSha256")},
      {"pid", member_or_null(header, "pid")},
      {"buildKey", member_or_null(header, "buildKey")},
      {"parameters", json::Value::object()},
      {"clocks", member_or_null(first, "clocks")},
      {"events", member_or_null(first, "events")},
      {"epoch", member_or_null(first, "epoch")},
      {"dependencyScope", recording_message::dependency_scope},
      {"replayScope", recording_message::replay_scope},
      {"epochs", json::Value(std::move(epoch_values))},
  });
}

Result<void> read_script_body(LegacyRecording& recording, std::vector<json::Value>& values) {
  std::map<std::uint64_t, EpochLog> epochs;
  for (std::size_t i = 1; i < values.size(); ++i) {
    json::Value& event = values[i];
    if (recording.completed) return invalid_recording(recording_message::after_summary);
    const json::Value& kind_value = member_or_null(event, "kind");
    if (!kind_value.is_string()) return invalid_recording(recording_message::event_kind_absent);
    const std::string kind = kind_value.as_string();
    if (kind == "summary") {
      recording.completed = true;
      continue;
    }
    if (kind == "header") return invalid_recording(recording_message::duplicate_header);
    if (!is_kept_script_kind(kind)) {
      return invalid_recording(std::string(recording_message::unknown_event_prefix) + kind);
    }
    std::uint64_t epoch = 0;
    if (const json::Value* number = event.find("epoch")) {
      KELBRIN_TRY(epoch, parse_unsigned(*number));
    }
    KELBRIN_CHECK(check_script_event(kind, event));
    gather_script_event(epochs[epoch], kind, event);
    recording.events.push_back(std::move(event));
  }
  recording.document = script_document(recording.header, epochs);
  return {};
}

Result<void> check_profile_frames(const LegacyRecording& recording) {
  const json::Value* header_sha = recording.header.find("profileSha256");
  for (const json::Value& frame : recording.frames) {
    if (is_text(member_or_null(frame, "type"), "error")) continue;
    const json::Value& observation = member_or_null(frame, "observation");
    const json::Value* frame_sha = observation.find("profileSha256");
    if (header_sha != nullptr && frame_sha != nullptr && *header_sha != *frame_sha) {
      return fail(error_code::replay_profile_changed,
                  std::string(recording_message::frame_profile_differs));
    }
    const json::Value& reads = member_or_null(observation, "reads");
    if (!reads.is_array()) return invalid_recording(recording_message::frame_reads_absent);
    for (const json::Value& read : reads.as_array()) KELBRIN_CHECK(check_legacy_read(read));
  }
  return {};
}

Result<void> read_profile_body(LegacyRecording& recording, std::vector<json::Value>& values) {
  for (std::size_t i = 1; i < values.size(); ++i) {
    json::Value& frame = values[i];
    if (recording.completed) return invalid_recording(recording_message::after_summary);
    const json::Value& type = member_or_null(frame, "type");
    if (!type.is_string()) return invalid_recording(recording_message::frame_type_absent);
    const std::string& name = type.as_string();
    if (name == "summary") {
      recording.completed = true;
    } else if (name == "sample" || name == "rejected" || name == "error") {
      recording.frames.push_back(std::move(frame));
    } else {
      return invalid_recording(recording_message::unexpected_frame);
    }
  }
  if (recording.frames.empty()) return invalid_recording(recording_message::no_frames);
  return check_profile_frames(recording);
}

}  // namespace

Result<void> check_legacy_read(const json::Value& read) {
  KELBRIN_TRY(const std::uint64_t address, unsigned_member(read, "address"));
  (void)address;
  KELBRIN_TRY(const std::uint64_t size,
              runtime::parse_u64_within_limit(member_or_null(read, "size"), max_legacy_read_size));
  if (size == 0) return invalid_recording(recording_message::read_size_zero);
  if (const json::Value* error = read.find("error")) {
    if (!member_or_null(*error, "code").is_string() || !member_or_null(*error, "message").is_string()) {
      return invalid_recording(recording_message::read_error_shape);
    }
    return {};
  }
  std::uint64_t bytes_read = 0;
  if (const json::Value* value = read.find("bytesRead")) {
    KELBRIN_TRY(bytes_read, parse_unsigned(*value));
  }
  if (bytes_read > size) {
    return fail(runtime::error_code::invalid_size, std::string(runtime::scalar_message::size_exceeds_limit));
  }
  if (const json::Value* data = read.find("dataHex")) {
    KELBRIN_TRY(std::string bytes, runtime::hex_bytes_from_json(*data));
    if (bytes.size() != bytes_read) return invalid_recording(recording_message::payload_length);
    if (read.find("readOmitted") != nullptr) return invalid_recording(recording_message::payload_and_omitted);
  }
  const json::Value& complete = member_or_null(read, "complete");
  if (complete.is_bool() && complete.as_bool() && bytes_read != size) {
    return invalid_recording(recording_message::completeness);
  }
  return {};
}

Result<LegacyRecording> parse_legacy_recording(std::string_view text) {
  while (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
  std::vector<json::Value> values;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (is_blank_text(line)) continue;
    auto parsed = json::parse_json_text(line);
    if (!parsed) return fail(json::error_from_json(parsed.error()));
    // Past the limit lines are still parsed (a JSON error comes first) but
    // no longer kept.
    if (values.size() <= max_legacy_values) values.push_back(std::move(*parsed));
  }
  return build_legacy_recording(std::move(values));
}

Result<LegacyRecording> build_legacy_recording(std::vector<json::Value> values) {
  if (values.size() > max_legacy_values) {
    return fail(runtime::error_code::recording_limit, std::string(recording_message::event_limit));
  }
  if (values.empty()) return invalid_recording(recording_message::empty);
  const json::Value& schema_value = member_or_null(values.front(), "schema");
  const std::string schema = schema_value.is_string() ? schema_value.as_string() : std::string();
  const bool script = schema == script_log_schema;
  bool observation = false;
  for (std::string_view known : observation_schemas) observation = observation || schema == known;
  if (!script && !observation) {
    return fail(error_code::legacy_recording_schema,
                std::string(recording_message::unsupported_schema_prefix) + schema);
  }
  const bool has_header_line = script || schema.find("log") != std::string::npos;
  if (script && !is_text(member_or_null(values.front(), "kind"), "header")) {
    return invalid_recording(recording_message::script_header_first);
  }
  if (observation && has_header_line && !is_text(member_or_null(values.front(), "type"), "header")) {
    return invalid_recording(recording_message::observation_header_first);
  }

  LegacyRecording recording;
  recording.kind = script ? "script" : "profile";
  recording.header = std::move(values.front());
  if (!has_header_line) {
    const std::string_view type =
        schema.find("rejection") != std::string::npos ? "rejected" : "sample";
    recording.frames.push_back(json::make_object({{"type", type}, {"observation", recording.header}}));
    recording.completed = true;
  }
  if (script) {
    KELBRIN_CHECK(read_script_body(recording, values));
  } else {
    KELBRIN_CHECK(read_profile_body(recording, values));
  }
  return recording;
}

}  // namespace kelbrin::legacy
