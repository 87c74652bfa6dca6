/*
 * Turns the parsed options into one open memory session. The limits are read first, then one of
 * three openers builds the memory source and wraps it in a session, and recording is switched on
 * only once that opener has succeeded. The replay opener also splits the loaded document: its
 * events go to the session and the rest travels back beside it, while the other two openers return
 * no document.
 */
#include "cli/runtime/run_session.h"

#include <memory>
#include <utility>

#include "cli/cli_files.h"
#include "cli/runtime/live_retention.h"
#include "cli/runtime/recording_input.h"
#include "cli/runtime/session_limits.h"
#include "runtime/memory/live_process_source.h"
#include "runtime/memory/memory_fixture.h"
#include "runtime/memory/recording_replay.h"
#include "runtime/operation_results.h"
#include "runtime/recorded_event.h"

namespace kelbrin::cli {
namespace {

// Both branches keep the same promise to the caller: the returned document holds no events,
// whether the session got them as text or as parsed values.
Result<RunSession> open_replay(const std::string& path, const runtime::SessionLimits& limits) {
  KELBRIN_TRY(LoadedRecording loaded, load_replay_recording(path));
  json::Value document = std::move(loaded.document);
  if (loaded.event_texts) {
    // The session reads the events from their text as it reaches them.
    if (document.find("memory") != nullptr) {
      document.as_object().erase("memory");
    } else {
      // Without a `memory` member the whole document was the recording, so only its schema id is
      // kept.
      document = json::make_object({{"schema", runtime::runtime_recording_schema}});
    }
    KELBRIN_TRY(std::unique_ptr<runtime::RecordingReplay> source,
                runtime::open_recording_text_replay(loaded.recording, loaded.sequences_in_place,
                                                    std::move(*loaded.event_texts)));
    return RunSession{runtime::MemorySession(std::move(source), limits), std::move(document)};
  }
  // The events move into the session; the document keeps the rest (a run
  // recording's context), so the recording is held once.
  json::Value memory;
  if (document.find("memory") != nullptr) {
    memory = document.as_object().take("memory");
  } else {
    // The move has to come before the assignment below: `document` gives up its whole value first
    // and is then rebuilt as the bare schema object.
    memory = std::move(document);
    document = json::make_object({{"schema", runtime::runtime_recording_schema}});
  }
  json::ReadResult<runtime::Recording> recording;
  if (runtime::has_event_list(memory)) {
    // The catalog check bounds the events: their list is reserved whole.
    std::vector<runtime::RecordedEvent> events;
    events.reserve(memory.find("events")->as_array().size());
    recording = runtime::recording_by_event(
        std::move(memory), [&](runtime::RecordedEvent&& event) { events.push_back(std::move(event)); });
    // The events were gathered beside the recording and are attached only after a successful
    // parse; on failure `recording` holds an error and has no `events` to fill.
    if (recording) recording->events = std::move(events);
  } else {
    // Without an event list there is no array to size or to walk, so the value goes to the
    // whole-document reader, whose error is handled by the shared test below.
    recording = runtime::recording_from_json(std::move(memory));
  }
  if (!recording) return fail(json::error_from_json(recording.error()));
  // load_current_recording made the catalog check.
  KELBRIN_TRY(std::unique_ptr<runtime::RecordingReplay> source,
              runtime::open_cataloged_recording_replay(std::move(*recording)));
  return RunSession{runtime::MemorySession(std::move(source), limits), std::move(document)};
}

// The fixture is a file (no standard-input form: "-" names a file called
// "-"), read under the same document bound as every other input.
Result<RunSession> open_fixture(const std::string& path, const runtime::SessionLimits& limits) {
  KELBRIN_TRY(json::Value document, read_json_input(path == "-" ? std::string("./-") : path));
  KELBRIN_TRY(std::unique_ptr<runtime::MemoryFixture> source,
              runtime::load_memory_fixture(document));
  return RunSession{runtime::MemorySession(std::move(source), limits), std::nullopt};
}

// Zero doubles as "not given": `--pid 0` and no `--pid` both go to the process list. The range
// test comes before the narrowing cast, so 4294967296 is PID_INVALID instead of wrapping to 0 and
// selecting a client through the list.
Result<std::uint32_t> live_pid(const OptionMap& options) {
  KELBRIN_TRY(std::uint64_t pid, option_unsigned(options, "pid", 0));
  if (pid > max_pid) {
    return fail(error_code::pid_invalid, std::string(run_session_message::pid_exceeds_u32));
  }
  if (pid != 0) return static_cast<std::uint32_t>(pid);
  KELBRIN_TRY(std::vector<runtime::ProcessCandidate> candidates, runtime::list_client_processes());
  if (candidates.size() == 1) return candidates.front().pid;
  // No client and several clients end in the same error; the `targets` detail tells them apart and
  // shows which process ids can be given.
  return fail(error_with_details(
      new_error(error_code::target_required, std::string(run_session_message::target_required)),
      json::make_object({{"targets", runtime::process_candidates_to_json(candidates)}})));
}

Result<RunSession> open_live(const CommandInvocation& invocation,
                             const runtime::SessionLimits& limits) {
  KELBRIN_TRY(std::uint32_t pid, live_pid(invocation.options));
  KELBRIN_TRY(runtime::MemorySession session, runtime::open_held_process(pid, limits));
  // On the other paths a failed retention ends the opening, and the local `session` is destroyed
  // on the way out.
  if (invocation.path != "analyze dump" && invocation.path != "builds capture") {
    KELBRIN_CHECK(retain_live_process_identity(invocation, session));
  }
  return RunSession{std::move(session), std::nullopt};
}

}  // namespace

Result<RunSession> open_run_session(const CommandInvocation& invocation) {
  KELBRIN_TRY(runtime::SessionLimits limits, read_budget_options(invocation.options));
  // The lambda gives the three sources one result, so recording is started in a single place. The
  // presence of an option decides: a `--replay` that cannot be loaded is an error and never falls
  // through to `--fixture` or a live process.
  Result<RunSession> opened = [&]() -> Result<RunSession> {
    if (std::optional<std::string> replay = option_value(invocation.options, "replay")) {
      return open_replay(*replay, limits);
    }
    if (std::optional<std::string> fixture = option_value(invocation.options, "fixture")) {
      return open_fixture(*fixture, limits);
    }
    return open_live(invocation, limits);
  }();
  if (!opened) return opened;
  if (option_value(invocation.options, "record")) opened->session.start_recording();
  return opened;
}

}  // namespace kelbrin::cli
