// The legacy replay's frame markers (profile logs) and recorded finds
// (script logs): the requests that only a replaying source serves.
#include <algorithm>
#include <string>
#include <utility>

#include "core/text.h"
#include "core/unsigned_integer.h"
#include "legacy/historical_document_errors.h"
#include "legacy/legacy_replay_internal.h"
#include "legacy/legacy_replay_source.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/profile/profile_values.h"
#include "runtime/scan/find_operation.h"

namespace kelbrin::legacy {
namespace {

using namespace replay_internal;
using runtime::profile::member_or_null;

// "xx" per literal byte, "??" per wildcard, single spaces between.
std::string pattern_text(const std::vector<runtime::scan::PatternToken>& tokens) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(tokens.size() * 3);
  for (const runtime::scan::PatternToken& token : tokens) {
    if (!text.empty()) text += ' ';
    if (token.literal) {
      text += digits[token.byte >> 4];
      text += digits[token.byte & 0xF];
    } else {
      text += "??";
    }
  }
  return text;
}

std::uint64_t context_member(const json::Value& request, std::string_view key) {
  const json::Value& value = member_or_null(request, key);
  return value.is_u64() ? value.as_u64() : 0;
}

bool is_omitted_find_read(const json::Value& event) {
  const json::Value& omitted = member_or_null(event, "readOmitted");
  return event_is(event, "read") && omitted.is_string() && omitted.as_string() == "find";
}

Result<runtime::RecordedAnswer> recorded_find(LegacyReplayState& state, const json::Value& request) {
  KELBRIN_CHECK(skip_epoch_marker(state));
  const std::vector<json::Value>& events = state.recording.events;
  std::vector<std::uint64_t> sizes;
  std::size_t i = state.cursor;
  for (; i < events.size() && is_omitted_find_read(events[i]); ++i) {
    KELBRIN_TRY(const std::uint64_t size, parse_unsigned(member_or_null(events[i], "size")));
    if (size > max_legacy_read_size) {
      return fail(runtime::error_code::invalid_size,
                  std::string(runtime::scalar_message::size_exceeds_limit));
    }
    sizes.push_back(size);
  }
  if (i >= events.size()) {
    return fail(error_code::replay_find_event_missing,
                std::string(replay_message::find_event_missing));
  }
  const json::Value& event = events[i];
  if (!event_is(event, "find")) return fail(legacy_request_mismatch(state, "find", request));
  KELBRIN_TRY(const runtime::scan::FindRequest live, runtime::scan::parse_find_request(request));
  const json::Value& needle = member_or_null(event, "needle");
  const std::string recorded = needle.is_string() ? ascii_lower(needle.as_string()) : std::string();
  if (recorded != pattern_text(live.pattern)) {
    return fail(legacy_request_mismatch(state, "find", request));
  }
  const json::Value* scope = event.find("request");
  if (scope == nullptr) {
    return fail(error_code::replay_find_scope_missing,
                std::string(replay_message::find_scope_missing));
  }
  const std::uint64_t context =
      std::min(std::max(context_member(request, "contextBefore"), context_member(request, "contextAfter")),
               runtime::scan::max_context_bytes);
  const std::pair<std::string_view, std::uint64_t> checks[] = {
      {"from", live.start},          {"to", live.end},        {"maxHits", live.maxResults},
      {"chunkSize", live.chunkSize}, {"context", context},
  };
  for (const auto& [key, expected] : checks) {
    KELBRIN_TRY(const std::uint64_t value, parse_unsigned(member_or_null(*scope, key)));
    if (value != expected) return fail(legacy_request_mismatch(state, "find", request));
  }
  state.cursor = i + 1;
  json::Value response = json::make_object({{"pattern", member_or_null(event, "needle")},
                                            {"hits", member_or_null(event, "hits")},
                                            {"truncated", member_or_null(event, "truncated")},
                                            {"readableBytes", member_or_null(event, "readableBytes")},
                                            {"coverage", member_or_null(event, "coverage")}});
  return runtime::RecordedAnswer{std::move(sizes), std::move(response)};
}

}  // namespace

Result<void> check_profile_begin(LegacyReplayState& state, const json::Value& request) {
  KELBRIN_TRY(const json::Value* event, peek_legacy_event(state));
  if (!event_is(*event, "profileBegin")) {
    return fail(legacy_request_mismatch(state, "profileBegin", request));
  }
  const json::Value& type = member_or_null(*event, "frameType");
  if (type.is_string() && type.as_string() == "error") {
    return fail(error_code::replay_input_missing, std::string(replay_message::error_frame));
  }
  const json::Value& observation = member_or_null(*event, "observation");
  if (observation.is_object()) {
    const json::Value* recorded_sha = observation.find("profileSha256");
    const json::Value* live_sha = request.find("profileSha256");
    if (recorded_sha != nullptr && live_sha != nullptr && *recorded_sha != *live_sha) {
      return fail(error_code::replay_profile_changed, std::string(replay_message::profile_changed));
    }
    const json::Value* recorded_fields = observation.find("selectedFields");
    const json::Value* live_fields = request.find("fields");
    if (recorded_fields != nullptr && live_fields != nullptr && *recorded_fields != *live_fields) {
      return fail(error_code::replay_fields_changed, std::string(replay_message::fields_changed));
    }
  }
  ++state.cursor;
  const std::vector<json::Value>& events = state.recording.events;
  for (std::size_t i = state.cursor; i < events.size(); ++i) {
    if (event_is(events[i], "profileEnd")) {
      state.frame_end = i;
      return {};
    }
  }
  return fail(error_code::legacy_recording_invalid, std::string(replay_message::end_marker_absent));
}

Result<void> consume_profile_end(LegacyReplayState& state, const json::Value& request) {
  KELBRIN_TRY(const json::Value* event, peek_legacy_event(state));
  if (!event_is(*event, "profileEnd") || state.cursor != state.frame_end) {
    return fail(legacy_request_mismatch(state, "profileEnd", request));
  }
  ++state.cursor;
  return {};
}

Result<std::optional<runtime::RecordedAnswer>> LegacyReplaySource::recorded_response(
    std::string_view operation, const json::Value& request) {
  LegacyReplayState& state = *state_;
  if (state.recording.kind == "profile") {
    if (operation == "profileEnd") {
      KELBRIN_CHECK(consume_profile_end(state, request));
    } else if (operation == "profileBegin") {
      KELBRIN_CHECK(check_profile_begin(state, request));
    } else {
      return std::optional<runtime::RecordedAnswer>();
    }
    return runtime::RecordedAnswer{{}, json::Value()};
  }
  if (operation != "find") return std::optional<runtime::RecordedAnswer>();
  KELBRIN_TRY(runtime::RecordedAnswer answer, recorded_find(state, request));
  return std::optional<runtime::RecordedAnswer>(std::move(answer));
}

}  // namespace kelbrin::legacy
