/*
 * Serves one script's frames in order until it completes, reports failure or breaks a rule of the
 * run. A request frame goes through the protocol, id, iteration, replay and size checks, is added
 * to the request sequence, and is then answered by a script-local operation or by the runtime.
 * ScriptRunState carries the progress between steps: the next id, the event cursor, and the
 * requests, events and emitted values gathered so far. On a replay, local answers come from the
 * recording, and completion is accepted only when the recording has been used up. A failed
 * operation is sent to the script as its response, while a failed check ends the run.
 */
#include "bridge/script_request_loop.h"

#include <algorithm>
#include <chrono>
#include <string_view>
#include <thread>

#include "bridge/bridge_errors.h"
#include "bridge/script_frames.h"
#include "core/sha256.h"
#include "core/unsigned_integer.h"
#include "json/reader.h"
#include "json/record_messages.h"
#include "json/writer.h"
#include "platform/clock.h"
#include "runtime/event_log.h"
#include "runtime/memory/runtime_operations.h"
#include "runtime/memory/session_operations.h"
#include "runtime/recorded_event.h"
#include "runtime/replay_check.h"

namespace kelbrin::bridge {
namespace {

// Depth at which a run recording holds the script's requests, events and
// emitted values (run recording > context > script > list > entry).
constexpr int recorded_value_depth = 4;

constexpr std::string_view local_operations[] = {"now",    "emit",   "input",
                                                 "sleep",  "random", "clockUsed"};

// Whole milliseconds, rounded down: 1,999,999 ns gives 1. A clock reading before the start gives
// 0, as the unsigned subtraction would otherwise wrap to a huge time and end the run as overdue.
std::uint64_t elapsed_ms(const ScriptRunState& state) {
  std::uint64_t now = platform::monotonic_nanos();
  return now < state.started_at_ns ? 0 : (now - state.started_at_ns) / 1000000;
}

// The strict error record reader: code and message texts, optional
// details, nothing else.
Result<Error> read_error_value(const json::Value& value) {
  // Unknown fields are refused here, before the shared response reader sees the value. A value
  // that is not an object skips this loop and is left to that reader.
  static constexpr std::string_view error_fields[] = {"code", "message", "details"};
  if (value.is_object()) {
    for (const json::Member& member : value.as_object()) {
      if (std::find(std::begin(error_fields), std::end(error_fields), member.key) ==
          std::end(error_fields)) {
        return fail(json::error_from_json(
            json::unknown_field(member.key, json::render_names(error_fields))));
      }
    }
  }
  // Wrapped as an "Err" response so that errors from a script and errors in a recording go through
  // the same reader. Because of the wrapping, a successful read holds an error, which the last
  // line takes out.
  auto outcome = runtime::recorded_response_from_json(json::make_object({{"Err", value}}));
  if (!outcome) return fail(json::error_from_json(outcome.error()));
  return std::move(*outcome).error();
}

Result<json::Value> serve_input(ScriptRunState& state, const json::Value& request) {
  if (state.input == nullptr || !state.input->given()) {
    return fail(error_code::input_missing, std::string(message::input_required));
  }
  const Result<json::Value>& document = state.input->document();
  // A document that could not be read gives its stored error to the script that asks for an input,
  // so a script that never asks is not affected.
  if (!document) return fail(document.error());
  const json::Value& name = request.member_or_null("name");
  if (!name.is_string()) {
    return fail(error_code::input_invalid, std::string(message::input_name_required));
  }
  // A document that is not an object has no names, so a lookup in it ends as a missing input.
  const json::Value* found = document->is_object() ? document->find(name.as_string()) : nullptr;
  if (found == nullptr) return fail(error_code::input_missing, name.as_string());
  return *found;
}

Result<json::Value> serve_sleep(ScriptRunState& state, const json::Value& request) {
  KELBRIN_TRY(std::uint64_t ms, parse_unsigned(request.member_or_null("milliseconds")));
  std::uint64_t elapsed = elapsed_ms(state);
  // An overflowing sum becomes the largest value instead of wrapping to a small one that would
  // pass the budget test.
  std::uint64_t end = elapsed + ms < elapsed ? UINT64_MAX : elapsed + ms;
  // Refused before sleeping, so no time is lost. With a budget of 30000 and 29000 elapsed, a sleep
  // of 1000 ends exactly on the budget and is allowed, while 1001 is refused.
  if (end > state.duration_budget_ms) {
    return fail(error_code::timeout, std::string(message::sleep_exceeds));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  return json::Value();
}

Result<json::Value> serve_local(ScriptRunState& state, std::string_view op,
                                const json::Value& request) {
  if (op == "now") return json::Value(platform::unix_time_millis());
  if (op == "input") return serve_input(state, request);
  if (op == "sleep") return serve_sleep(state, request);
  if (op == "random") return json::Value(script_random_value(request, platform::unix_time_nanos()));
  // Both answer null. Storing the emitted value is left to run_local, which does it on a replay
  // too.
  return json::Value();  // "emit", "clockUsed"
}

Error diverged(std::string message) {
  return new_error(error_code::replay_diverged, std::move(message));
}

// A state without a budget is not metered. Callers charge before they append, so a value over the
// limit is not added to the lists.
Result<void> charge(ScriptRunState& state, const json::Value& value) {
  if (state.budget == nullptr) return {};
  return state.budget->charge(value, *state.session);
}

bool is_true(const json::Value& value) { return value.is_bool() && value.as_bool(); }

// A clock marker replayed from a historical log also names the clock value
// the script was handed (the log kept values, not indexes), so that the
// replay can check it against the recorded clock.
json::Value local_marker(const ScriptRunState& state, std::string_view op,
                         const json::Value& request) {
  const json::Value* replayed = state.replay_recording;
  if (op != "clockUsed" || replayed == nullptr || !request.is_object() ||
      !(is_true(replayed->member_or_null("legacy")) ||
        is_true(replayed->member_or_null("legacyInput")))) {
    return request;
  }
  const json::Value& index = request.member_or_null("index");
  const json::Value& clocks = replayed->member_or_null("clocks");
  // An index that is no unsigned integer or lies past the recorded clocks leaves the marker
  // unchanged; the comparison with the recorded event then decides. With 3 clocks, index 2 is the
  // last that gets a value.
  if (!index.is_u64() || !clocks.is_array() || index.as_u64() >= clocks.as_array().size()) {
    return request;
  }
  // Works on a copy, so the request kept in the RPC sequence stays as the script sent it.
  json::Value marker = request;
  marker.as_object().set("value", clocks.as_array()[index.as_u64()]);
  return marker;
}

// Steps of one script-local request; the outcome is what the script gets.
Result<Result<json::Value>> run_local(ScriptRunState& state, std::string_view op,
                                      const json::Value& script_request) {
  // The completed marker, not the script's own request, is used from here on: for the session's
  // marker, the comparison and the stored event.
  const json::Value request = local_marker(state, op, script_request);
  KELBRIN_CHECK(runtime::record_external_marker(*state.session, decode_u64_markers(request)));
  Result<json::Value> outcome = json::Value();
  if (state.replay_recording != nullptr) {
    const json::Value& events = (*state.replay_recording).member_or_null("events");
    // The cursor must point at an existing event, so a script that asks for more than was recorded
    // stops here. With 2 events, cursors 0 and 1 pass and 2 fails.
    if (!events.is_array() || events.as_array().size() <= state.event_cursor) {
      return fail(error_code::replay_input_missing, "missing " + std::string(op) + " event");
    }
    const json::Value& event = events.as_array()[state.event_cursor];
    if (!replay_values_equal(event.member_or_null("request"), request, state.candidate_replay)) {
      return fail(diverged("input event " + std::to_string(state.event_cursor) + " differs"));
    }
    // Moves on only after the request matched, so the cursor equals the number of events consumed,
    // which complete_run relies on.
    ++state.event_cursor;
    auto recorded = runtime::recorded_response_from_json(event.member_or_null("response"));
    if (!recorded) return fail(json::error_from_json(recorded.error()));
    // A recorded failure is replayed as a failure to the script and does not end the run. Nothing
    // is read or slept for on this road.
    outcome = std::move(*recorded);
  } else {
    outcome = serve_local(state, op, request);
  }
  json::Value event = json::make_object(
      {{"request", request}, {"response", runtime::runtime_result_to_json(outcome)}});
  KELBRIN_CHECK(charge(state, event));
  state.external_events.push_back(std::move(event));
  // An emit whose replayed response is an error adds no value.
  if (op == "emit" && outcome) {
    // Tested before the append, so max_emit is the number allowed: with 2, the third emit ends the
    // run. Its event has been stored by then.
    if (state.emitted_values.size() >= state.max_emit) {
      return fail(error_code::emit_limit, std::string(message::emit_limit));
    }
    const json::Value& value = request.member_or_null("value");
    // Charged in addition to the event, because the value is kept both inside the event's request
    // and in the list of emitted values.
    KELBRIN_CHECK(charge(state, value));
    state.emitted_values.push_back(value);
  }
  return outcome;
}

Result<json::Value> complete_run(ScriptRunState& state, const json::Value& frame) {
  if (state.replay_recording != nullptr) {
    const json::Value& events = (*state.replay_recording).member_or_null("events");
    // A recording without an event list counts as zero events, so only a run that consumed none
    // can complete against it.
    std::size_t recorded_events = events.is_array() ? events.as_array().size() : 0;
    if (state.event_cursor != recorded_events) {
      return fail(diverged(std::string(message::unconsumed_events)));
    }
    const json::Value& rpc = (*state.replay_recording).member_or_null("rpcSequence");
    // Requests were compared one by one as they arrived; what is left to find is a script that
    // stopped early. A recording without an rpcSequence is not compared.
    if (rpc.is_array() && rpc.as_array().size() != state.rpc_sequence.size()) {
      return fail(diverged(std::string(message::unconsumed_requests)));
    }
  }
  return json::make_object({
      {"clocks", frame.member_or_null("clocks")},
      {"emitted", json::Value(state.emitted_values)},
      {"result", frame.member_or_null("result")},
      {"summary", frame.member_or_null("summary")},
  });
}

bool is_local(const json::Value& request, std::string_view& op) {
  const json::Value& name = request.member_or_null("op");
  if (!name.is_string()) return false;
  for (std::string_view local : local_operations) {
    if (name.as_string() == local) {
      // Points at the constant table instead of the request's text, so op does not depend on the
      // frame's lifetime. It is left untouched when the result is false.
      op = local;
      return true;
    }
  }
  return false;
}

}  // namespace

const Result<json::Value>& ScriptInput::document() {
  // A failed read is kept like a good one, so later calls return the same error without reading
  // again. The returned reference is to the stored result.
  if (!document_) document_ = read_();
  return *document_;
}

Result<void> ScriptRecordingBudget::charge(const json::Value& value,
                                           const runtime::MemorySession& session) {
  // Rendered only to measure its size at the depth it will have in the file; the text is then
  // dropped.
  std::string text;
  json::write_pretty(text, value, recorded_value_depth);
  // The fixed part is 4 * 2 + 2 = 10 bytes, so a value of 90 rendered bytes adds 100. The sum
  // grows before the limit is tested and is not taken back on failure.
  used_ += text.size() + recorded_value_depth * 2 + 2;  // indentation, comma and line feed
  const runtime::EventLog* log = session.events();
  // The session's event log shares the limit with the script's values, so growth in either one can
  // make the next charge fail. A total equal to the limit still passes.
  std::uint64_t total = used_ + (log != nullptr ? log->rendered_bytes() : 0);
  if (total > limit_) {
    return fail(runtime::error_code::recording_limit,
                "script recording exceeds " + std::to_string(limit_) + " bytes");
  }
  return {};
}

bool replay_values_equal(const json::Value& recorded, const json::Value& actual,
                         bool candidate_replay) {
  return runtime::replay_requests_equal(recorded, actual, candidate_replay);
}

// The value follows from the request and the time alone, so equal arguments give an equal result.
// The time is put in as text, which keeps all its digits in the hashed JSON.
double script_random_value(const json::Value& request, std::uint64_t unix_nanos) {
  json::Value document =
      json::make_object({{"request", request}, {"time", std::to_string(unix_nanos)}});
  std::string digest = sha256_hex(json::canonical_json(document));
  std::uint64_t v = 0;
  // Thirteen hex digits are 52 bits, which a double holds exactly. The digit arithmetic expects
  // lowercase letters.
  for (char c : std::string_view(digest).substr(0, 13)) {
    v = v << 4 | static_cast<std::uint64_t>(c <= '9' ? c - '0' : c - 'a' + 10);
  }
  // Scales by 2^-52 into the range from 0 up to but not including 1: digits 8000000000000 give
  // 0.5, and thirteen f's give 1 - 2^-52.
  return static_cast<double>(v) * 0x1p-52;
}

Result<json::Value> run_script_requests(ScriptRunState& state) {
  for (;;) {
    std::uint64_t elapsed = elapsed_ms(state);
    if (elapsed > state.duration_budget_ms) {
      return fail(error_code::timeout, std::string(message::duration_exceeded));
    }
    std::uint64_t remaining_ms = state.duration_budget_ms - elapsed;
    std::optional<std::uint64_t> wait_ns;
    // The wait is left without a value when the milliseconds would overflow as nanoseconds.
    if (remaining_ms <= UINT64_MAX / 1000000) wait_ns = remaining_ms * 1000000;
    FrameItem item = json::Value();
    if (state.frames->receive(wait_ns, item) != FrameChannel::Status::item) {
      return fail(error_code::timeout, std::string(message::stopped_responding));
    }
    // An error passed through the channel in place of a frame ends the run with that same error.
    if (!item) return fail(std::move(item).error());
    const json::Value& frame = *item;
    if (!has_protocol(frame)) {
      return fail(error_code::protocol_invalid, std::string(message::protocol_mismatch));
    }
    const json::Value& version = frame.member_or_null("nodeVersion");
    // Taken from any frame that carries it, before the kind is looked at, so it is known even when
    // the script then fails. A later text replaces an earlier one.
    if (version.is_string()) state.node_version = version;
    const json::Value& kind = frame.member_or_null("kind");
    const std::string_view kind_text = kind.is_string() ? kind.as_string() : std::string_view();
    if (kind_text == "complete") return complete_run(state, frame);
    if (kind_text == "failed") {
      KELBRIN_TRY(Error error, read_error_value(frame.member_or_null("error")));
      // The script's own error becomes the result of the run, with the code and message it gave.
      return fail(std::move(error));
    }
    if (kind_text != "request") {
      return fail(error_code::protocol_invalid, std::string(message::unexpected_kind));
    }

    const json::Value& id = frame.member_or_null("id");
    // Ids must follow each other without gaps or repeats, which ties each response to one request.
    if (!id.is_u64() || id.as_u64() != state.next_request_id) {
      return fail(error_code::protocol_invalid, std::string(message::sequence_mismatch));
    }
    state.next_request_id = id.as_u64() + 1;
    // Tested on the id after this one: with a limit of 100, id 99 is still served and id 100 ends
    // the run.
    if (state.next_request_id > state.session->limits().maxIterations) {
      return fail(error_code::iteration_budget, std::string(message::rpc_budget));
    }
    const json::Value& request = frame.member_or_null("request");
    if (state.replay_recording != nullptr) {
      const json::Value& recorded = (*state.replay_recording).member_or_null("rpcSequence");
      if (recorded.is_array()) {
        // The number of requests kept so far is the position of this one, so the comparison must
        // come before the append below.
        std::size_t p = state.rpc_sequence.size();
        if (p >= recorded.as_array().size() ||
            !replay_values_equal(recorded.as_array()[p], request, state.candidate_replay)) {
          return fail(diverged("bridge request " + std::to_string(p) + " differs from recording"));
        }
      }
    }
    KELBRIN_CHECK(charge(state, request));
    // The request is kept as received, with its u64 markers undecoded, the same form the replay
    // comparison above uses. Script-local requests are in this sequence too, besides having their
    // own event.
    state.rpc_sequence.push_back(request);

    Result<json::Value> outcome = json::Value();
    std::string_view op;
    if (is_local(request, op)) {
      // Unwraps only the outer result: a diverged replay or a broken limit ends the run here,
      // while the inner outcome, good or bad, goes on to the response.
      KELBRIN_TRY(outcome, run_local(state, op, request));
    } else {
      outcome = runtime::run_runtime_operation(*state.session, decode_u64_markers(request));
    }
    // The script gets its answer before the next frame is taken, so requests are served strictly
    // one after another. A failed write ends the run.
    KELBRIN_CHECK(state.write_frame(response_frame(id, outcome)));
  }
}

}  // namespace kelbrin::bridge
