/*
 * Runs a script in a Node child process and turns the exchange into a result with a recording.
 * Each epoch resolves its paths, writes its trace file into a temporary folder, starts the child
 * and its reader thread, and sends the start frame; run_script_requests then works on the frames
 * that the reader passes through the channel. The child is ended before the trace is read and the
 * entry is hashed for the recording. A recording with an epochs array is replayed one epoch and
 * one child at a time, with one budget object shared by them all.
 */
#include "bridge/script_host.h"

#include <atomic>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "bridge/bridge_errors.h"
#include "bridge/file_url.h"
#include "bridge/script_files.h"
#include "bridge/script_frames.h"
#include "bridge/script_recording.h"
#include "json/writer.h"
#include "platform/child_process.h"
#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/path.h"
#include "platform/program_search.h"
#include "platform/temporary_folder.h"
#include "schema/document_validation.h"

namespace kelbrin::bridge {
namespace {

// How often the frame reader looks whether it was told to stop while the
// child's output is quiet, milliseconds.
constexpr int reader_poll_ms = 50;

constexpr std::string_view script_recording_kind = "script-recording";

// `start_nanos` plus `budget_ms`, saturating.
std::uint64_t deadline_after(std::uint64_t start_nanos, std::uint64_t budget_ms) {
  constexpr std::uint64_t nanos_per_ms = 1000000;
  // Divides instead of multiplying, so the test itself cannot overflow. A start of 5000000 with a
  // budget of 3 gives 8000000; a budget of UINT64_MAX gives UINT64_MAX.
  if (budget_ms > (UINT64_MAX - start_nanos) / nanos_per_ms) return UINT64_MAX;
  return start_nanos + budget_ms * nanos_per_ms;
}

Result<void> write_new_text_file(const std::string& path, std::string_view text) {
  KELBRIN_TRY(platform::File file, platform::File::create_new(path));
  KELBRIN_CHECK(file.write_all(std::as_bytes(std::span(text.data(), text.size()))));
  // The result of the close is returned, so a failure that shows up only on closing is not lost.
  return file.close();
}

// The child, its reader thread and the channel between them. Ending it
// closes the child's input and kills the child's whole group or job before
// the reader is stopped and joined: a process the script started that
// still holds the output pipe is gone by then, and the reader looks at its
// stop flag while the pipe is quiet, so the join never waits on a pipe.
class ScriptChild {
 public:
  explicit ScriptChild(platform::ChildProcess child) : child_(std::move(child)) {}
  // The reader thread and the pointer kept in ScriptRunState refer to this object's address, so it
  // is neither copied nor, with the copy operations deleted, moved.
  ScriptChild(const ScriptChild&) = delete;
  ScriptChild& operator=(const ScriptChild&) = delete;
  // Covers the early returns in run_script_epoch, for example when the start frame cannot be built
  // or written.
  ~ScriptChild() { end(); }

  Result<void> start_reader() {
    try {
      reader_ = std::thread([this] { read_frames(); });
    } catch (const std::system_error& e) {
      // reader_ is still not joinable in this case, so end() skips the join.
      return fail(error_from_io_message(std::string("frame reader thread cannot start: ") +
                                        e.what()));
    }
    return {};
  }

  FrameChannel& frames() { return frames_; }

  /// A child that does not take the frame by `deadline_nanos` has run out
  /// of its time: SCRIPT_TIMEOUT (the caller then ends it).
  Result<void> write(const json::Value& frame, std::uint64_t deadline_nanos) {
    KELBRIN_TRY(std::string bytes, encode_frame(frame));
    // Writes on the calling thread while the reader thread drains the output, so a child that is
    // busy writing can get back to reading its input.
    Result<void> written = child_.write_stdin(bytes, deadline_nanos);
    if (!written && written.error().code == platform::error_code::child_timeout) {
      return fail(error_code::timeout, std::string(message::duration_exceeded));
    }
    return written;
  }

  void end() {
    // run_script_epoch calls end() itself and the destructor calls it again; the second call does
    // nothing.
    if (ended_) return;
    ended_ = true;
    child_.close_stdin();
    (void)child_.end_and_wait();
    // Must be set before the join: the reader tests it ahead of each poll, so on a quiet pipe it
    // notices within about 50 ms.
    stop_ = true;
    // Wakes a reader that is blocked in send on a full channel. It does not look at stop_ there,
    // so without this the join could wait forever.
    frames_.close_receiver();
    if (reader_.joinable()) reader_.join();
  }

 private:
  void read_frames() {
    ByteReader read = [this](std::span<std::byte> out) -> Result<std::size_t> {
      for (;;) {
        // Fails the read in progress, which makes read_frame fail and so ends the reader's loop.
        if (stop_) return fail(error_from_io_message("frame reader stopped"));
        KELBRIN_TRY(bool ready,
                    child_.wait_readable(platform::ChildStream::stdout_stream, reader_poll_ms));
        if (ready) return child_.read(platform::ChildStream::stdout_stream, out);
      }
    };
    // A frame too large for the memory left ends the run on the calling
    // thread, where it becomes the command's answer.
    std::exception_ptr failure;
    try {
      for (;;) {
        FrameItem item = read_frame(read);
        // Noted before the item is moved away. A failed item is sent as well, so the receiver
        // learns why the frames ended, and then the loop stops.
        const bool more = item.has_value();
        if (!frames_.send(std::move(item)) || !more) break;
      }
    } catch (...) {
      // An exception that left the thread function would terminate the program, so it is stored
      // and handed to the receiver.
      failure = std::current_exception();
    }
    // Reached on each way out of the loop, so a receiver waiting on an empty channel wakes up.
    frames_.close_sender(std::move(failure));
  }

  platform::ChildProcess child_;
  FrameChannel frames_;
  std::thread reader_;
  // Atomic because end() sets it on the calling thread while the reader thread tests it.
  std::atomic<bool> stop_ = false;
  // Used in end() alone, which the reader thread does not call, so a plain bool is enough.
  bool ended_ = false;
};

// What one epoch has to know before its child starts. run_script_epoch fills it in, prepare_replay
// may add to the environment, and the start and finish steps only read it.
struct EpochPlan {
  std::string entry;          // canonical
  std::string host;
  std::string loader_url;
  std::string trace_path;
  // Kept as a Result so that a failed search is reported in start_node, after the loader path and
  // the recording have been checked.
  Result<std::string> node = std::string();  // the program, or why none was found
  std::vector<std::pair<std::string, std::string>> environment;
};

// Checks the recording against the files now on disk, before the child is started. A legacy replay
// compares the entry's hash if one was recorded. An exact replay checks the recorded dependencies
// and the entry's hash. A candidate run checks the closure it was given and skips the entry
// comparison, as a candidate entry may differ from the recorded one.
Result<void> prepare_replay(EpochPlan& plan, const platform::TemporaryFolder& folder,
                            const json::Value& recording, bool legacy,
                            const json::Value* candidate_closure) {
  if (legacy) {
    const json::Value& recorded = recording.member_or_null("entrySha256");
    if (recorded.is_string() && !recorded.as_string().empty()) {
      KELBRIN_TRY(FileDigest digest, hash_script_file(plan.entry));
      if (digest.sha256 != recorded.as_string()) {
        return fail(error_code::dependency_changed, std::string(message::legacy_entry_differs));
      }
    }
    // Returns before a closure file is written, so a legacy replay adds no KELBRIN_SCRIPT_CLOSURE
    // to the plan.
    return {};
  }
  const json::Value* closure = candidate_closure;
  if (closure == nullptr) {
    const json::Value& dependencies = recording.member_or_null("dependencies");
    if (!dependencies.is_array()) {
      return fail(error_code::replay_closure_missing, std::string(message::closure_missing));
    }
    closure = &dependencies;
  }
  KELBRIN_CHECK(check_closure_files(*closure));
  if (candidate_closure == nullptr) {
    KELBRIN_TRY(FileDigest digest, hash_script_file(plan.entry));
    // A recording without entrySha256 compares unequal and is refused here, whereas the legacy
    // branch lets it pass.
    if (json::Value(digest.sha256) != recording.member_or_null("entrySha256")) {
      return fail(error_code::dependency_changed, std::string(message::entry_differs));
    }
  }
  std::string path = platform::join_path(folder.path(), "expected.json");
  KELBRIN_CHECK(write_new_text_file(path, json::to_pretty_string(*closure) + "\n"));
  plan.environment.emplace_back("KELBRIN_SCRIPT_CLOSURE", path);
  return {};
}

// Builds the frame in two layers: the command's own values first, then, in a replay, the recorded
// ones over them. finish_epoch stores the same frame as the context of the new recording, which is
// where a later replay looks for these values.
Result<json::Value> start_frame(ScriptCommand& command, const EpochPlan& plan,
                                const json::Value* recording, bool legacy, bool candidate) {
  // pid and parameters may hold an error instead of a value. It comes out here, when the child is
  // already running, and the child is then ended by its destructor.
  KELBRIN_TRY(std::uint64_t pid, command.pid);
  KELBRIN_TRY(json::Value parameters, command.parameters);
  json::Object frame;
  frame.set("protocol", protocol_id);
  frame.set("kind", "start");
  frame.set("entry", plan.entry);
  frame.set("pid", pid);
  frame.set("buildKey", command.build ? json::Value(*command.build) : json::Value());
  frame.set("workspace", command.workspace ? json::Value(*command.workspace) : json::Value());
  frame.set("parameters", std::move(parameters));
  frame.set("epoch", 0);
  frame.set("recordClockMarkers", true);
  if (recording == nullptr) return json::Value(std::move(frame));

  // Replaces the true set above: a recording that is not legacy and has no rpcSequence member gets
  // false.
  frame.set("recordClockMarkers", legacy || recording->find("rpcSequence") != nullptr);
  json::Value clocks = recording->member_or_null("clocks");
  // A candidate run without recorded clocks sends an empty array; an exact replay sends the null
  // on.
  if (candidate && clocks.is_null()) clocks = json::Value::array();
  frame.set("clocks", std::move(clocks));
  const json::Value& version = recording->member_or_null("nodeVersion");
  if (version.is_string()) frame.set("expectedNodeVersion", version);
  const json::Value* context = recording->find("context");
  // A recording without a context member is searched for the same keys at its top level.
  const json::Value& recorded = context != nullptr ? *context : *recording;
  if (recorded.is_object()) {
    for (std::string_view key : {"pid", "buildKey", "workspace", "parameters", "epoch"}) {
      // A historical log may have recorded none of them (null): the run's own value stays.
      const json::Value* value = recorded.find(key);
      if (value != nullptr && !value->is_null()) frame.set(std::string(key), *value);
    }
  }
  // Compares after the overlay, so the frame holds the recorded parameters if there were any. If
  // none were recorded it still holds the command's own, and the two are equal.
  if (command.parameters_given && *command.parameters != *frame.find("parameters")) {
    return fail(error_code::replay_parameters_changed, std::string(message::parameters_changed));
  }
  return json::Value(std::move(frame));
}

// NODE_UNAVAILABLE: the system's text of the failure, and in the details
// what the run needs and how to point the program at it.
Error node_unavailable(std::string system_text) {
  return error_with_details(
      new_error(error_code::node_unavailable, std::move(system_text)),
      json::make_object({{"needs", "Node.js"}, {"hint", std::string(message::node_hint)}}));
}

Result<platform::ChildProcess> start_node(const EpochPlan& plan) {
  if (!plan.node) return fail(node_unavailable(plan.node.error().message));
  platform::ChildOptions options;
  options.program = *plan.node;
  // Node takes its own options only ahead of the script path, so the host script comes last.
  options.arguments = {"--no-warnings", "--experimental-loader", plan.loader_url, plan.host};
  options.extra_environment = plan.environment;
  // Nothing here reads the child's standard error, and a pipe left unread could fill up and block
  // the child.
  options.pipe_stderr = false;
  // ScriptChild::end() relies on this: a descendant that outlived the child could keep the output
  // pipe open.
  options.end_descendants = true;
  Result<platform::ChildProcess> child = platform::ChildProcess::spawn(options);
  // Errors of the CHILD_JOB_ group do not mean that Node is unavailable, so they are passed on
  // unchanged.
  if (!child && !child.error().code.starts_with("CHILD_JOB_")) {
    return fail(node_unavailable(child.error().message));
  }
  return child;
}

// The epoch recording and, for a completed loop, the run result.
Result<json::Value> finish_epoch(const EpochPlan& plan, const json::Value& start,
                                 ScriptRunState& state, Result<json::Value> outcome, bool legacy,
                                 const json::Value* recording, bool candidate) {
  // A failure in this or the next two steps is returned in place of the outcome, even when the
  // script itself succeeded.
  KELBRIN_TRY(std::vector<json::Value> dependencies, read_trace_dependencies(plan.trace_path));
  KELBRIN_CHECK(check_dependencies_unchanged(dependencies));
  KELBRIN_TRY(FileDigest entry_digest, hash_script_file(plan.entry));
  // Built for a failed outcome too, with complete false and clocks null, so the events and
  // requests up to the failure are kept.
  json::Value epoch = json::make_object({
      {"schema", script_recording_schema},
      {"entry", plan.entry},
      {"entrySha256", entry_digest.sha256},
      {"nodeVersion", state.node_version},
      {"context", start},
      {"dependencies", json::Value(std::move(dependencies))},
      {"events", json::Value(std::move(state.external_events))},
      {"rpcSequence", json::Value(std::move(state.rpc_sequence))},
      {"clocks", outcome ? outcome->member_or_null("clocks") : json::Value()},
      {"complete", outcome.has_value()},
      {"legacyInput", legacy},
      {"replayScope", legacy ? legacy_replay_scope : fresh_replay_scope},
  });
  if (!outcome) {
    Error error = std::move(outcome).error();
    // Only the details are moved out of error here; its code and message are still needed for the
    // statement below. The caller finds the recording of the failed run beside the earlier
    // details.
    json::Value details =
        json::make_object({{"cause", std::move(error.details)}, {"scriptRecording", epoch}});
    return fail(error_with_details(std::move(error), std::move(details)));
  }
  json::Object result = std::move(*outcome).as_object();
  // A candidate run needs a recording: the pointer is used below without a null test.
  if (candidate) {
    KELBRIN_TRY(FileDigest candidate_digest, hash_script_file(plan.entry));
    result.set("regressionEvidence",
               json::make_object({
                   {"policy", regression_policy},
                   {"recordedEntrySha256", recording->member_or_null("entrySha256")},
                   {"candidateEntrySha256", candidate_digest.sha256},
                   {"recordedDependencies", recording->member_or_null("dependencies")},
                   {"candidateDependencies", *epoch.find("dependencies")},
                   {"recordedResultUsed", false},
               }));
  }
  // Moved last, because the evidence above still reads the dependencies from epoch.
  result.set("scriptRecording", std::move(epoch));
  return json::Value(std::move(result));
}

// Carries one child from plan to recording. The checks of the recording come before the spawn, so
// a replay that cannot match starts no process. The budget belongs to the caller and carries over
// from one epoch to the next.
Result<json::Value> run_script_epoch(ScriptCommand& command, runtime::MemorySession& session,
                                     const std::string& entry, const json::Value* recording,
                                     bool legacy, const json::Value* candidate_closure,
                                     ScriptRecordingBudget& budget) {
  const bool candidate = candidate_closure != nullptr;
  KELBRIN_TRY(std::string root, command.package_root);
  EpochPlan plan;
  KELBRIN_TRY(plan.entry, platform::canonical_path(entry));
  // A pipe or folder as the entry is refused before the host starts: it
  // would wait on it for the whole session.
  KELBRIN_CHECK(require_regular_script_file(plan.entry));
  const std::string bin = platform::join_path(root, "bin");
  // KELBRIN_SCRIPT_HOST replaces the host script alone; the loader below is still taken from the
  // package's bin folder.
  plan.host = platform::environment_variable("KELBRIN_SCRIPT_HOST")
                  .value_or(platform::join_path(bin, "script-host.mjs"));
  const std::string loader = platform::join_path(bin, "script-loader.mjs");
  // Declared before the child and so destroyed after it: on an early return the child is ended
  // while the folder with its trace file is still held.
  KELBRIN_TRY(platform::TemporaryFolder folder,
              platform::TemporaryFolder::create("kelbrin-script-"));
  plan.trace_path = platform::join_path(folder.path(), "dependencies.jsonl");
  // Created empty, so there is a trace to read afterwards even if nothing was added to it.
  KELBRIN_CHECK(write_new_text_file(plan.trace_path, ""));
  plan.node = platform::find_program(
      platform::environment_variable("KELBRIN_NODE").value_or(std::string("node")));
  KELBRIN_TRY(std::string loader_path, platform::canonical_path(loader));
  std::optional<std::string> loader_url = file_url_of_path(loader_path);
  if (!loader_url) return fail(error_code::loader_path, std::string(message::loader_url));
  plan.loader_url = std::move(*loader_url);
  plan.environment.emplace_back("KELBRIN_SCRIPT_TRACE", plan.trace_path);
  if (recording != nullptr) {
    KELBRIN_CHECK(prepare_replay(plan, folder, *recording, legacy, candidate_closure));
  }

  KELBRIN_TRY(platform::ChildProcess process, start_node(plan));
  // Held on the heap to give the reader thread a fixed address to work with.
  auto child = std::make_unique<ScriptChild>(std::move(process));
  KELBRIN_CHECK(child->start_reader());
  KELBRIN_TRY(json::Value start, start_frame(command, plan, recording, legacy, candidate));
  // Every write to the child waits no longer than the run may last.
  const std::uint64_t budget_ms = command.duration_ms.value_or(default_script_duration_ms);
  KELBRIN_CHECK(child->write(start, deadline_after(platform::monotonic_nanos(), budget_ms)));

  ScriptRunState state;
  // The script's time is counted from here, so starting the process and handing over the start
  // frame do not use it up.
  state.started_at_ns = platform::monotonic_nanos();
  KELBRIN_TRY(state.duration_budget_ms, command.duration_ms);
  KELBRIN_TRY(state.max_emit, command.max_emit);
  state.frames = &child->frames();
  state.replay_recording = recording;
  state.session = &session;
  state.candidate_replay = candidate;
  state.input = &command.input;
  // Each write shares one end point instead of getting a fresh budget: with 10000 ms allowed, a
  // write begun after 9000 ms may wait 1000 ms.
  state.write_frame = [&child, &state](const json::Value& frame) {
    return child->write(frame, deadline_after(state.started_at_ns, state.duration_budget_ms));
  };
  state.budget = &budget;
  // Kept as a Result and not returned at once, because a failed run must also be ended and
  // recorded.
  Result<json::Value> outcome = run_script_requests(state);
  // Has to precede finish_epoch: a child still running could add to the trace or change files
  // while they are being read.
  child->end();
  return finish_epoch(plan, start, state, std::move(outcome), legacy, recording, candidate);
}

}  // namespace

// Without an epochs array there is one epoch, and its result is returned as it is. With one, each
// element is run in order and the results are wrapped in an outer object that has the combined
// recording beside them.
Result<json::Value> run_script_reader(ScriptCommand& command, runtime::MemorySession& session,
                                      const std::string& entry, const json::Value* recording,
                                      bool legacy, const json::Value* candidate_closure) {
  // Created once here, so the epochs of a replay draw on the same budget together.
  ScriptRecordingBudget budget;
  const json::Value* epochs = recording != nullptr && recording->is_object()
                                  ? recording->find("epochs")
                                  : nullptr;
  if (epochs == nullptr || !epochs->is_array()) {
    return run_script_epoch(command, session, entry, recording, legacy, candidate_closure, budget);
  }
  json::Array results;
  json::Array recordings;
  // An empty array starts no child and gives two empty lists.
  for (const json::Value& epoch : epochs->as_array()) {
    if (!epoch.is_object()) {
      return fail(error_code::epoch_invalid, std::string(message::epoch_invalid));
    }
    json::Value effective = effective_epoch_recording(*recording, epoch);
    // A failing epoch ends the loop with its error, and the results of the epochs before it are
    // dropped.
    KELBRIN_TRY(json::Value result, run_script_epoch(command, session, entry, &effective, legacy,
                                                     candidate_closure, budget));
    // Taken out before the result is stored, so each recording appears once, in the combined list.
    recordings.push_back(result.as_object().take("scriptRecording"));
    results.push_back(std::move(result));
  }
  return json::make_object({
      {"epochs", json::Value(std::move(results))},
      {"scriptRecording",
       json::make_object({{"schema", script_recording_schema},
                          {"epochs", json::Value(std::move(recordings))}})},
  });
}

Result<json::Value> run_script_with_optional_recording(ScriptCommand& command,
                                                       runtime::MemorySession& session,
                                                       const std::string& entry,
                                                       const json::Value* recording) {
  // Without a recording this is a fresh run and there is nothing to validate.
  if (recording != nullptr) {
    KELBRIN_CHECK(schema::validate_document(*recording, script_recording_kind));
  }
  return run_script_reader(command, session, entry, recording, false, nullptr);
}

Result<json::Value> replay_script_with_coverage(ScriptCommand& command,
                                                runtime::MemorySession& session,
                                                const std::string& entry,
                                                const json::Value& recording,
                                                const json::Value* candidate_closure) {
  KELBRIN_CHECK(schema::validate_document(recording, script_recording_kind));
  // Comes after the schema check, so it works on a document whose shape is already known.
  KELBRIN_CHECK(check_recording_replay_coverage(recording));
  // A null candidate_closure makes this an exact replay; otherwise it is a candidate run, whose
  // result carries regressionEvidence.
  return run_script_reader(command, session, entry, &recording, false, candidate_closure);
}

}  // namespace kelbrin::bridge
