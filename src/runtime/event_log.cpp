#include "runtime/event_log.h"

#include <algorithm>
#include <array>

#include "json/writer.h"
#include "platform/clock.h"

namespace kelbrin::runtime {

namespace {

// A run recording holds the runtime recording as its `memory` member, so an
// event sits at depth 3: written pretty there, it is preceded by ",\n" and
// six blanks.
constexpr int event_depth = 3;
constexpr std::uint64_t event_separator_bytes = 2 + 2 * event_depth;

constexpr std::array<std::string_view, 17> find_request_members{
    "alignment", "chunkSize", "contextAfter", "contextBefore", "encoding", "end",
    "from",      "maxHits",   "maxResults",   "needle",        "op",       "pattern",
    "start",     "text",      "to",           "type",          "value"};

Error recording_limit_error(std::string_view what, std::uint64_t limit) {
  std::string message = "recording exceeds ";
  message += std::to_string(limit);
  message += ' ';
  message += what;
  json::Object details;
  details.set("limit", json::Value(limit));
  details.set("counted", json::Value(what));
  return error_with_details(new_error(error_code::recording_limit, std::move(message)),
                            json::Value(std::move(details)));
}

// The recording's own members around its events, rendered at depth 1.
std::uint64_t envelope_bytes() {
  static const std::uint64_t bytes = [] {
    Recording empty;
    empty.externalMarkers = true;
    std::string out;
    json::write_pretty(out, recording_to_json(empty), 1);
    // "[]" becomes "[\n", the events, "\n" and the closing indentation.
    return static_cast<std::uint64_t>(out.size()) + 2 * event_depth + 2;
  }();
  return bytes;
}

// Renders the event as recorded_event_to_json writes it, moving its request
// and response in and out instead of copying them.
std::uint64_t rendered_event_bytes(RecordedEvent& event, std::string& scratch) {
  json::Object o;
  o.set("operation", json::Value(event.operation));
  if (!event.readSizes.empty()) {
    json::Array sizes;
    sizes.reserve(event.readSizes.size());
    for (std::uint64_t s : event.readSizes) sizes.emplace_back(s);
    o.set("readSizes", json::Value(std::move(sizes)));
  }
  o.set("request", std::move(event.request));
  json::Object response;
  if (event.response) {
    response.set("Ok", std::move(*event.response));
  } else {
    response.set("Err", runtime_error_to_json(event.response.error()));
  }
  o.set("response", json::Value(std::move(response)));
  o.set("sequence", json::Value(event.sequence));
  o.set("timestampMillis", json::Value(event.timestampMillis));
  json::Value rendered(std::move(o));
  scratch.clear();
  json::write_pretty(scratch, rendered, event_depth);
  json::Object& back = rendered.as_object();
  event.request = back.take("request");
  if (event.response) *event.response = back.find("response")->as_object().take("Ok");
  const std::uint64_t bytes = scratch.size() + event_separator_bytes;
  if (scratch.capacity() > (std::size_t{1} << 20)) std::string().swap(scratch);
  return bytes;
}

}  // namespace

WallClock system_wall_clock() {
  return [] { return static_cast<std::int64_t>(platform::unix_time_millis()); };
}

std::string timestamp_millis_text(std::int64_t unix_millis) {
  return unix_millis < 0 ? std::string("0") : std::to_string(unix_millis);
}

EventLog::EventLog(WallClock clock, RecordingLimits limits)
    : clock_(std::move(clock)), limits_(limits) {
  limits_.max_events = std::min(limits_.max_events, max_recorded_events);
  limits_.max_bytes = std::min(limits_.max_bytes, max_recording_document_bytes);
  rendered_bytes_ = envelope_bytes();
}

Result<void> EventLog::append(std::string_view operation, json::Value request,
                              RuntimeResult response, std::vector<std::uint64_t> read_sizes) {
  if (limit_error_) return fail(*limit_error_);
  if (events_.size() >= limits_.max_events) {
    limit_error_ = recording_limit_error("events", limits_.max_events);
    return fail(*limit_error_);
  }
  RecordedEvent event;
  event.sequence = events_.size();
  event.timestampMillis = timestamp_millis_text(clock_ ? clock_() : 0);
  event.operation = std::string(operation);
  event.request = std::move(request);
  event.response = std::move(response);
  event.readSizes = std::move(read_sizes);
  const std::uint64_t bytes = rendered_event_bytes(event, scratch_);
  if (bytes > limits_.max_bytes || rendered_bytes_ > limits_.max_bytes - bytes) {
    limit_error_ = recording_limit_error("bytes", limits_.max_bytes);
    return fail(*limit_error_);
  }
  if (evidence_) evidence_(event);
  events_.push_back(std::move(event));
  event_bytes_.push_back(bytes);
  rendered_bytes_ += bytes;
  return {};
}

std::vector<RecordedEvent> EventLog::take_since(std::size_t mark) {
  mark = std::min(mark, events_.size());
  std::vector<RecordedEvent> taken(std::make_move_iterator(events_.begin() + mark),
                                   std::make_move_iterator(events_.end()));
  events_.resize(mark);
  for (std::size_t i = mark; i < event_bytes_.size(); ++i) rendered_bytes_ -= event_bytes_[i];
  event_bytes_.resize(mark);
  return taken;
}

Result<Recording> EventLog::recording() const {
  if (limit_error_) return fail(*limit_error_);
  Recording r;
  r.schema = std::string(runtime_recording_schema);
  r.events = events_;
  r.externalMarkers = true;
  return r;
}

json::Value recordable_find_request(json::Value request) {
  if (!request.is_object()) return request;
  json::Object kept;
  for (json::Member& m : request.as_object().mutable_members()) {
    if (!std::binary_search(find_request_members.begin(), find_request_members.end(), m.key))
      continue;
    if (m.key == "needle" && m.value.is_null()) continue;
    kept.mutable_members().push_back(std::move(m));
  }
  return json::Value(std::move(kept));
}

RuntimeResult record_aggregated_event(EventLog* log, std::string_view operation,
                                      json::Value request, RuntimeResult response,
                                      std::vector<std::uint64_t> read_sizes) {
  if (log == nullptr) return response;
  if (operation == operation_name::find) request = recordable_find_request(std::move(request));
  // The event keeps its own copy; the caller gets the response it gave.
  RuntimeResult kept = response;
  auto appended =
      log->append(operation, std::move(request), std::move(kept), std::move(read_sizes));
  if (!appended) return std::unexpected(std::move(appended).error());
  return response;
}

RuntimeResult record_session_event(EventLog* log, std::string_view operation, json::Value request,
                                   RuntimeResult response) {
  return record_aggregated_event(log, operation, std::move(request), std::move(response), {});
}

RuntimeResult collapse_aggregated_call(EventLog* log, std::size_t mark, std::string_view operation,
                                       json::Value request, RuntimeResult response) {
  if (log == nullptr) return response;
  std::vector<std::uint64_t> sizes;
  for (RecordedEvent& e : log->take_since(mark)) {
    if (e.operation != operation_name::read) continue;
    const json::Value* size = e.request.find("size");
    if (size != nullptr && size->is_u64()) sizes.push_back(size->as_u64());
  }
  return record_aggregated_event(log, operation, std::move(request), std::move(response),
                                 std::move(sizes));
}

}  // namespace kelbrin::runtime
