/*
 * Turns a run recording and a field name into a read explanation. The recording is first admitted,
 * then an ExplanationBuildState is filled in a fixed order: retained result, evidence per event
 * and, if a profile is at hand and the events fit the limit, a strict replay. The replay tries one
 * starting boundary after another until the recomputed outcome equals the retained one, and that
 * candidate's trace goes into the state. Inconsistent input ends the build with an error, while a
 * run that cannot be reproduced only leaves a failed check and a missing entry. The filled state
 * is moved into assemble_read_explanation at the end.
 */
#include "runtime/explanation/explanation_build.h"

#include "core/sha256.h"
#include "json/nesting_depth.h"
#include "json/reader.h"
#include "json/writer.h"
#include "runtime/evaluation/profile_field_run.h"
#include "runtime/explanation/exact_integers.h"
#include "runtime/explanation/explanation_build_internal.h"
#include "runtime/explanation/explanation_recorder.h"
#include "runtime/explanation/explanation_validation.h"
#include "runtime/explanation/field_selection.h"
#include "runtime/memory/memory_session.h"
#include "runtime/memory/recording_replay.h"
#include "runtime/memory/runtime_operations.h"
#include "runtime/memory/scalar_types.h"
#include "runtime/memory_records.h"
#include "runtime/process_records.h"
#include "runtime/profile/profile_loader.h"
#include "schema/document_validation.h"

namespace kelbrin::runtime::explanation {

namespace {

namespace msg = build_message;

constexpr std::string_view run_recording_schema = "kelbrin.run-recording.v2";

Error plain(std::string_view code, std::string_view message) {
  return new_error(code, std::string(message));
}

// Turns a JSON reader's failure into the runtime's Error so that KELBRIN_TRY can pass it on; a
// value that was read is moved out.
template <class T>
Result<T> from_reader(json::ReadResult<T> read) {
  if (!read) return fail(json::error_from_json(read.error()));
  return std::move(*read);
}

/// The limits of every replay session: the defaults of a live command.
SessionLimits replay_limits() { return SessionLimits{}; }

struct Admitted {
  // Checked once on admission and shared by every replay candidate.
  std::shared_ptr<const Recording> memory;
  json::Value retained;  // R: {"Ok": ...} or {"Err": ...}
  // Hash of the whole recording's canonical JSON, not of the memory part alone.
  std::string sha256;
};

// The first failing check decides the error. The schema name is compared only after the catalog
// check, so a valid asset of another kind gets EXPLANATION_RUN_REQUIRED.
Result<Admitted> admit(const json::Value& recording, const ExplainRequest& request) {
  // Bounds are inclusive: maxEvents 1000000 passes, while 0 and 1000001 fail.
  if (request.field.empty() || request.maxEvents < 1 ||
      request.maxEvents > max_explanation_events || request.maxSteps < 1 ||
      request.maxSteps > max_explanation_steps)
    return fail(plain(error_code::explanation_limit, msg::request_limits));
  if (has_unsafe_integer(recording))
    return fail(plain(error_code::explanation_unsafe_integer, msg::unsafe_integer));
  KELBRIN_CHECK(schema::validate_current_asset(recording));
  // One canonical text serves both the size limit and the hash, so the hash covers exactly the
  // bytes that were measured. A text of exactly 67108864 bytes still passes.
  const std::string canonical = json::canonical_json(recording);
  if (canonical.size() > max_explanation_recording_bytes)
    return fail(plain(error_code::explanation_input_limit, msg::input_limit));
  if (member_or_null(recording, "schema") != json::Value(run_recording_schema))
    return fail(plain(error_code::explanation_run_required, msg::run_required));
  Admitted admitted;
  // The catalog check above covered the memory recording too.
  KELBRIN_TRY(Recording memory, from_reader(recording_from_json(member_or_null(recording, "memory"))));
  KELBRIN_CHECK(check_held_recording_opening(memory));
  admitted.memory = std::make_shared<const Recording>(std::move(memory));
  const json::Value& result = member_or_null(recording, "result");
  if (!result.is_object() || (result.find("Ok") == nullptr && result.find("Err") == nullptr))
    return fail(plain(error_code::explanation_result_missing, msg::result_missing));
  admitted.retained = result;
  admitted.sha256 = sha256_hex(canonical);
  return admitted;
}

/// Evidence for the first K events; the read events' ids in `rawEventRefs`.
Result<void> event_pass(const Recording& memory, std::uint64_t max_events,
                        ExplanationBuildState& state) {
  // With 5 events and a bound of 3, events 0 to 2 become evidence; the caller then reports the
  // rest as a limit instead of replaying.
  const std::size_t count = std::min<std::uint64_t>(memory.events.size(), max_events);
  for (std::size_t i = 0; i < count; ++i) {
    const RecordedEvent& event = memory.events[i];
    const std::string id = event_reference(event.sequence);
    // A failed read has no payload to compare, so it skips these checks but still gets its
    // reference and evidence below.
    if (event.operation == operation_name::read && event.response) {
      KELBRIN_TRY(const ReadResult read, from_reader(read_result_from_json(*event.response)));
      // Called for its error alone: a payload that does not decode ends the build here, before any
      // replay uses it.
      KELBRIN_CHECK(decode_read_payload(read));
      // Request and response must name the same address text and size: a request for 8 bytes
      // answered with requestedSize 4 is rejected. The data's own length plays no part in this
      // comparison.
      const json::Value& size = member_or_null(event.request, "size");
      if (member_or_null(event.request, "address") != json::Value(address_text(read.address)) ||
          !size.is_u64() || size.as_u64() != read.requestedSize)
        return fail(plain(error_code::explanation_event_invalid, msg::event_invalid));
    }
    if (event.operation == operation_name::read) state.rawEventRefs.push_back(id);
    // The pointer uses the sequence number as the array index, so it relies on sequences counting
    // 0, 1, 2 in list order.
    state.evidence.push_back(new_explanation_evidence(
        id, "recorded-event", state.recordingSha256,
        "/memory/events/" + std::to_string(event.sequence), recorded_event_to_json(event)));
  }
  return {};
}

// Both the profile to replay and the recorded one come through here, so profile_path compares two
// documents that were validated and compiled alike.
Result<profile::CompiledProfile> load_checked_profile(const json::Value& document) {
  KELBRIN_CHECK(schema::validate_current_asset(document));
  return profile::load_profile(document);
}

/// What one replay candidate gives when it succeeds.
struct ReplaySuccess {
  ExplanationRecorder trace;
  Result<json::Value> outcome;
};

/// Whether the replayed outcome is the retained one.
bool replay_matches_recorded_result(const Result<json::Value>& outcome, const json::Value& retained) {
  // A failed replay matches only a retained Err with the same error JSON; a successful one needs a
  // retained Ok.
  if (!outcome) {
    const json::Value* recorded = retained.find("Err");
    return recorded != nullptr && *recorded == runtime_error_to_json(outcome.error());
  }
  const json::Value* recorded = retained.find("Ok");
  if (recorded == nullptr) return false;
  const json::Value& unwrapped = unwrap_query_result(*recorded);
  if (!unwrapped.is_object() || unwrapped.find("fields") == nullptr) return false;
  // Only these members decide the match; any other difference between the two results is ignored.
  // A member absent on both sides counts as equal.
  for (const std::string_view member : {"fields", "indeterminate", "module", "modules", "consistency"})
    if (member_or_null(*outcome, member) != member_or_null(unwrapped, member)) return false;
  return true;
}

// At most one member is set. With none set the boundary did not fit, and the caller moves on with
// no error to remember.
struct Candidate {
  std::optional<ReplaySuccess> success;
  std::optional<Error> kept;
  std::optional<Error> fatal;  // reopening the replay source failed
};

// Reissues the events before `boundary`, then runs the profile fields on the same session. For an
// identity event at index 2, events 0 and 1 are reissued here and event 2 is the first one left to
// run_profile_fields. Each candidate opens its own replay source, so a failed attempt leaves
// nothing consumed for the next.
Candidate try_candidate(const std::shared_ptr<const Recording>& shared, std::size_t boundary,
                        const profile::CompiledProfile& compiled,
                        const std::optional<Module>& recorded_module, const json::Value& parameters,
                        const std::vector<std::string>& fields, const json::Value& retained,
                        std::uint64_t max_steps) {
  Candidate candidate;
  const Recording& memory = *shared;
  Result<std::unique_ptr<RecordingReplay>> source = open_shared_recording_replay(shared);
  if (!source) {
    candidate.fatal = std::move(source).error();
    return candidate;
  }
  MemorySession session(std::move(*source), replay_limits());
  Result<ExplanationRecorder> created = ExplanationRecorder::create(max_steps);
  if (!created) {
    candidate.fatal = std::move(created).error();
    return candidate;
  }
  ExplanationRecorder trace = std::move(*created);
  // Attached before the loop so that the reissued operations are traced as well; they count
  // against max_steps like the later steps.
  attach_explanation_recorder(session, trace);
  // The module of the retained result takes precedence; only without one does the first readable
  // module answer of the loop take its place.
  std::optional<Module> module = recorded_module;
  for (std::size_t i = 0; i < boundary; ++i) {
    const RecordedEvent& event = memory.events[i];
    // Any other operation before the boundary rules the candidate out without an error.
    if (event.operation != operation_name::module && event.operation != operation_name::modules &&
        event.operation != operation_name::identity)
      return candidate;
    // The event stores its operation apart from the arguments, while run_runtime_operation takes
    // both in one object, so "op" is added to a copy. A request that is no object becomes one
    // holding "op" alone.
    json::Value request = event.request.is_object() ? event.request : json::Value::object();
    request.as_object().set("op", json::Value(event.operation));
    Result<json::Value> answer = run_runtime_operation(session, request);
    if (!answer) {
      candidate.kept = std::move(answer).error();
      return candidate;
    }
    if (event.operation == operation_name::module && !module) {
      if (json::ReadResult<Module> read = module_from_json(*answer)) module = std::move(*read);
    }
  }
  if (!module) return candidate;
  // A failed outcome is not returned at once: a recorded failure is reproduced by a replay that
  // fails in the same way, and the comparison below decides that.
  Result<json::Value> outcome =
      evaluation::run_profile_fields(session, compiled, *module, parameters, fields, &trace);
  // Strict replay also covers how the recording was consumed, so the source is finished before the
  // results are compared, and its error is reported ahead of a mismatch.
  if (Result<void> end = session.source().finish(); !end) {
    candidate.kept = std::move(end).error();
    return candidate;
  }
  if (!replay_matches_recorded_result(outcome, retained)) {
    candidate.kept = plain(error_code::explanation_result_mismatch, msg::result_mismatch);
    return candidate;
  }
  // The hook refers to `trace`; the session goes before the trace moves.
  session.install_evidence_collector(nullptr);
  candidate.success = ReplaySuccess{std::move(trace), std::move(outcome)};
  return candidate;
}

// `error` must hold a value when `passed` is false, as it is dereferenced then. The check refers
// to the "recorded-result" evidence that build_read_explanation adds before any replay.
json::Value replay_check(bool passed, const std::optional<Error>& error) {
  json::Object check;
  check.set("id", "strict-replay");
  check.set("passed", passed);
  if (passed) {
    check.set("scope", "all recorded requests/order/payload consumption and retained field outputs");
  } else {
    check.set("error", runtime_error_to_json(*error));
  }
  json::Array refs;
  refs.emplace_back("recorded-result");
  check.set("evidenceRefs", json::Value(std::move(refs)));
  return json::Value(std::move(check));
}

/// The profile path: contract, replay set-up, candidates and their outcome.
Result<void> profile_path(const json::Value& recording, const Admitted& admitted,
                          const json::Value& profile_document, const ExplainRequest& request,
                          ExplanationBuildState& state) {
  const json::Value& context = member_or_null(recording, "context");
  KELBRIN_TRY(const profile::CompiledProfile compiled, load_checked_profile(profile_document));
  // When the recording holds a profile, the one to replay must compile to the same document. A
  // difference is an error, not a partial result, because the replay would explain another
  // contract.
  if (const json::Value* recorded = context.find("profile")) {
    KELBRIN_TRY(const profile::CompiledProfile contract, load_checked_profile(*recorded));
    if (contract.document != compiled.document)
      return fail(plain(error_code::explanation_profile_changed, msg::profile_changed));
  }
  const json::Value* definition = member_or_null(compiled.document, "fields").find(request.field);
  if (definition == nullptr) return fail(error_code::explanation_field_unknown, request.field);
  if (const json::Value* layout = definition->find("layout")) {
    state.type = *layout;
  } else {
    // Without a layout the type carries the derive expression itself.
    state.type = json::make_object({{"kind", "derived"}, {"expression", member_or_null(*definition, "derive")}});
  }
  // Decided by "derive" alone: a field with both members shows its layout as type but has the kind
  // "derived".
  state.kind = definition->find("derive") != nullptr ? "derived" : "raw-decoded";
  state.evidence.push_back(new_explanation_evidence("source-profile", "profile-contract",
                                                    state.recordingSha256, "/context/profile",
                                                    compiled.document));
  std::vector<std::string> fields;
  // A missing list, or one that is no array, leaves `fields` empty. Empty means no restriction in
  // the test below: with ["a", "b"] a request for "c" fails, with an empty list it goes on to the
  // replay.
  if (const json::Value& listed = member_or_null(context, "fields"); listed.is_array()) {
    for (const json::Value& name : listed.as_array())
      if (name.is_string()) fields.push_back(name.as_string());
  }
  if (!fields.empty() && std::find(fields.begin(), fields.end(), request.field) == fields.end())
    return fail(plain(error_code::explanation_field_not_executed, msg::field_not_executed));

  const Recording& memory = *admitted.memory;
  std::optional<Module> recorded_module;
  if (const json::Value* ok = admitted.retained.find("Ok")) {
    const json::Value* module = unwrap_query_result(*ok).find("module");
    if (module != nullptr) {
      // An unreadable module is treated like an absent one, which leaves the choice to
      // try_candidate.
      if (json::ReadResult<Module> read = module_from_json(*module)) recorded_module = std::move(*read);
    }
  }
  // Starts at the event count, so a recording without reads is searched to its end for boundaries.
  std::size_t first_read = memory.events.size();
  for (std::size_t i = 0; i < memory.events.size(); ++i) {
    if (memory.events[i].operation == operation_name::read) {
      first_read = i;
      break;
    }
  }
  // For the events identity, module, identity, read, first_read is 3 and the boundaries are 0 and
  // 2, tried in that order.
  std::vector<std::size_t> boundaries;
  for (std::size_t i = 0; i < first_read && boundaries.size() < max_replay_candidates; ++i)
    if (memory.events[i].operation == operation_name::identity) boundaries.push_back(i);

  // Holds the error of the latest candidate that gave one; it is reported only if no candidate
  // succeeds.
  std::optional<Error> kept;
  for (const std::size_t boundary : boundaries) {
    Candidate candidate = try_candidate(admitted.memory, boundary, compiled, recorded_module,
                                        state.parameters, fields, admitted.retained,
                                        request.maxSteps);
    // Failing to open the source or create the recorder ends the whole build, unlike a candidate
    // that merely did not match.
    if (candidate.fatal) return fail(std::move(*candidate.fatal));
    if (candidate.kept) kept = std::move(candidate.kept);
    if (!candidate.success) continue;
    state.trace = std::move(candidate.success->trace);
    state.checks.push_back(replay_check(true, std::nullopt));
    const Result<json::Value>& outcome = candidate.success->outcome;
    if (outcome) {
      state.recomputed = member_or_null(member_or_null(*outcome, "fields"), request.field);
      state.value = *state.recomputed;
      // A field recomputed as null was replayed faithfully but has no value, hence "partial".
      state.status = state.recomputed->is_null() ? "partial" : "success";
    } else {
      state.error = runtime_error_to_json(outcome.error());
      state.status = "failure";
      // The match means the retained result is an Err, so `observed` was never filled from an Ok;
      // both values take it over unchanged.
      state.value = state.observed;
      state.recomputed = state.observed;
    }
    return {};
  }
  // Without a remembered error, either there was no boundary or none of them could be used.
  const Error error = kept ? *kept
                           : plain(error_code::explanation_query_boundary_unavailable,
                                   msg::query_boundary_unavailable);
  // A replay that did not succeed is no build error: the observed value stays, and the failed
  // check and missing entry say why it is unproven.
  state.checks.push_back(replay_check(false, error));
  state.missing.push_back(ExplanationMissing{
      "execution", error.code, error.message,
      "retain a complete current profile execution recording including the resolved profile and "
      "requested fields"});
  state.status = "partial";
  return {};
}

}  // namespace

ExplanationEvidence new_explanation_evidence(std::string id, std::string kind, std::string source,
                                             std::string pointer, json::Value payload) {
  // The hash has to be taken before the return statement moves the payload away.
  std::string seal = sha256_hex(json::canonical_json(payload));
  return ExplanationEvidence{std::move(id),   std::move(kind),    std::move(source),
                             std::move(pointer), std::move(seal), std::move(payload)};
}

Result<void> check_explanation_nesting(const json::Value& document) {
  if (json::nesting_depth(document) > static_cast<std::size_t>(json::max_nesting_depth))
    return fail(plain(error_code::explanation_nesting_limit, msg::nesting_limit));
  return {};
}

Result<ReadExplanation> build_read_explanation(const json::Value& recording,
                                               const ExplainRequest& request) {
  KELBRIN_TRY(Admitted admitted, admit(recording, request));
  const json::Value& context = member_or_null(recording, "context");

  ExplanationBuildState state;
  KELBRIN_TRY(state.trace, ExplanationRecorder::create(request.maxSteps));
  // Order of choice: the caller's profile, then the recorded sourceProfile, then the recorded
  // profile. With none of them the build falls back to the recorded output.
  std::optional<json::Value> profile = request.profile;
  if (!profile) {
    if (const json::Value* source = context.find("sourceProfile")) {
      profile = *source;
    } else if (const json::Value* used = context.find("profile")) {
      profile = *used;
    }
  }
  // The effective parameters win over the plain ones; an empty object stands in when neither was
  // recorded.
  if (const json::Value* given = context.find("effectiveParameters")) {
    state.parameters = *given;
  } else if (const json::Value* given_plain = context.find("parameters")) {
    state.parameters = *given_plain;
  } else {
    state.parameters = json::Value::object();
  }
  if (const json::Value* ok = admitted.retained.find("Ok"))
    state.observed = select_field_value(unwrap_query_result(*ok), request.field);
  // Defaults for the paths without a replay: a matching candidate overwrites the value, and
  // profile_path sets the type once it has found the field.
  state.value = state.observed;
  state.type = json::make_object({{"kind", "unavailable"}});

  state.recordingSha256 = admitted.sha256;
  state.evidence.push_back(new_explanation_evidence("recorded-result", "recorded-result",
                                                    state.recordingSha256, "/result",
                                                    admitted.retained));
  // Runs before the limit test, so even a recording too long to replay keeps evidence for its
  // first maxEvents events.
  KELBRIN_CHECK(event_pass(*admitted.memory, request.maxEvents, state));

  const std::size_t recorded = admitted.memory->events.size();
  // Replaying needs every event, so 100001 events under a limit of 100000 skip the replay even
  // when a profile is given.
  if (recorded > request.maxEvents) {
    state.missing.push_back(ExplanationMissing{
        "execution", "EXPLANATION_EVENT_LIMIT",
        std::to_string(recorded) + " events exceed the " + std::to_string(request.maxEvents) +
            " retained explanation limit; strict reconstruction was not attempted",
        "raise --max-events for a complete reconstruction"});
    state.kind = "recorded-output";
    state.status = "partial";
  } else if (profile) {
    KELBRIN_CHECK(profile_path(recording, admitted, *profile, request, state));
  } else {
    state.missing.push_back(ExplanationMissing{
        "execution", "FIELD_CAUSAL_PATH_UNAVAILABLE",
        "recorded output is retained, but arbitrary JS has no declared field-to-read/decode "
        "dependency graph",
        "provide a current resolved profile or explicit instrumented field dependency contract; do "
        "not attach unrelated raw reads to this field"});
    state.kind = "recorded-output";
    // A retained error can be stated as the outcome without a replay, while a retained value stays
    // "partial" because nothing shows how it came about.
    if (const json::Value* err = admitted.retained.find("Err")) {
      state.error = *err;
      state.status = "failure";
    } else {
      state.status = "partial";
    }
  }
  return assemble_read_explanation(std::move(state), recording, *admitted.memory, request);
}

}  // namespace kelbrin::runtime::explanation
