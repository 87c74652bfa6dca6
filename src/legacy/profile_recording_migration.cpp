#include "legacy/profile_recording_migration.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/sha256.h"
#include "json/writer.h"
#include "legacy/historical_document_errors.h"
#include "legacy/historical_recording_reader.h"
#include "legacy/legacy_replay_source.h"
#include "legacy/profile_conversion.h"
#include "runtime/evaluation/profile_field_run.h"
#include "runtime/memory/session_operations.h"
#include "runtime/profile/profile_loader.h"
#include "runtime/profile/profile_values.h"
#include "runtime/recorded_event.h"

namespace kelbrin::legacy {
namespace {

using runtime::profile::member_or_null;
namespace message = profile_migration_message;

Result<json::Value> historical_profile_of(const LegacyRecording& recording,
                                          std::optional<json::Value> given) {
  if (given) return std::move(*given);
  if (const json::Value* profile = recording.header.find("profile")) return *profile;
  const json::Value& first = member_or_null(recording.frames.front(), "observation");
  if (const json::Value* profile = first.find("profile")) return *profile;
  return fail(error_code::replay_profile_missing, std::string(message::profile_missing));
}

std::vector<std::string> selected_fields(const json::Value& observation, const json::Value& header,
                                         const runtime::profile::CompiledProfile& profile) {
  const json::Value* found = observation.find("selectedFields");
  if (found == nullptr) found = header.find("fields");
  if (found == nullptr || !found->is_array()) return profile.field_order;
  std::vector<std::string> names;
  for (const json::Value& name : found->as_array()) {
    if (name.is_string()) names.push_back(name.as_string());
  }
  return names;
}

// The frame's parameters with each {"value": v} entry replaced by v.
Result<json::Value> normalised_parameters(const json::Value& observation, const json::Value& header) {
  const json::Value* found = observation.is_object() ? observation.find("parameters") : nullptr;
  if (found == nullptr) found = header.find("parameters");
  if (found == nullptr) return json::Value::object();
  if (!found->is_object()) {
    return fail(error_code::legacy_recording_invalid, std::string(message::parameters_not_object));
  }
  json::Value normalised = *found;
  for (json::Member& member : normalised.as_object()) {
    if (const json::Value* value = member.value.find("value")) member.value = json::Value(*value);
  }
  return normalised;
}

json::Value names_to_json(const std::vector<std::string>& names) {
  json::Array array;
  for (const std::string& name : names) array.emplace_back(name);
  return json::Value(std::move(array));
}

// The frame's outcome against its history.
Result<void> compare_frame(std::size_t index, const std::string& type, const json::Value& observation,
                           const Result<json::Value>& outcome) {
  if (type == "sample") {
    if (!outcome) return fail(outcome.error());
    const json::Value& expected = member_or_null(observation, "fields");
    const json::Value& actual = member_or_null(*outcome, "fields");
    if (expected == actual) return {};
    return fail(error_with_details(
        new_error(error_code::replay_result_mismatch, std::string(message::result_mismatch)),
        json::make_object({{"frame", std::uint64_t{index}}, {"expected", expected}, {"actual", actual}})));
  }
  // "rejected": an error frame never gets past its begin check.
  if (outcome) {
    return fail(error_code::replay_rejection_mismatch, std::string(message::rejection_not_reproduced));
  }
  const json::Value& recorded = member_or_null(observation, "error");
  const json::Value& code = member_or_null(recorded, "code");
  const std::string expected_code = code.is_string() ? code.as_string() : std::string();
  if (outcome.error().code == expected_code) return {};
  return fail(error_with_details(
      new_error(error_code::replay_rejection_mismatch, std::string(message::other_rejection)),
      json::make_object(
          {{"expected", recorded}, {"actual", runtime::runtime_error_to_json(outcome.error())}})));
}

}  // namespace

Result<json::Value> migrate_profile_recording(std::string_view log,
                                              std::optional<json::Value> historical_profile,
                                              const runtime::SessionLimits& limits) {
  KELBRIN_TRY(LegacyRecording recording, parse_legacy_recording(log));
  if (recording.kind != "profile") {
    return fail(error_code::legacy_recording_invalid, std::string(message::needs_observation_log));
  }
  KELBRIN_TRY(json::Value historical, historical_profile_of(recording, std::move(historical_profile)));
  const std::string historical_sha256 = sha256_hex(json::canonical_json(historical));
  KELBRIN_TRY(json::Value converted, convert_historical_profile(historical));
  KELBRIN_TRY(const runtime::profile::CompiledProfile profile, runtime::profile::load_profile(converted));
  const json::Value source_schema = member_or_null(recording.header, "schema");

  KELBRIN_TRY(LegacyReplayState built, build_legacy_replay_state(std::move(recording)));
  auto state = std::make_shared<LegacyReplayState>(std::move(built));
  runtime::MemorySession session(std::make_unique<LegacyReplaySource>(state), limits);
  session.start_recording();
  const std::string module_name = state->modules.front().name;
  const json::Value& header = state->recording.header;
  const std::vector<json::Value>& frames = state->recording.frames;

  json::Array observations;
  json::Value parameters = json::Value::object();
  std::vector<std::string> fields;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const json::Value& frame = frames[i];
    const json::Value& observation = member_or_null(frame, "observation");
    fields = selected_fields(observation, header, profile);
    KELBRIN_TRY(parameters, normalised_parameters(observation, header));
    const json::Value boundary = json::make_object({{"profileSha256", historical_sha256},
                                                    {"fields", names_to_json(fields)},
                                                    {"parameters", parameters}});
    KELBRIN_CHECK(check_profile_begin(*state, boundary));
    // The main module is the log's one module, looked up through the session
    // as a current run does, so that the current replay meets the same calls.
    Result<json::Value> outcome = [&]() -> Result<json::Value> {
      KELBRIN_TRY(const runtime::Module module, runtime::session_module_by_name(session, module_name));
      return runtime::evaluation::run_profile_fields(session, profile, module, parameters, fields);
    }();
    KELBRIN_CHECK(consume_profile_end(*state, json::Value::object()));
    const json::Value& type = member_or_null(frame, "type");
    KELBRIN_CHECK(compare_frame(i, type.is_string() ? type.as_string() : std::string(), observation, outcome));
    observations.push_back(json::make_object(
        {{"index", std::uint64_t{i}}, {"result", runtime::runtime_result_to_json(outcome)}}));
  }
  KELBRIN_CHECK(finish_legacy_replay(*state));

  KELBRIN_TRY(std::optional<runtime::Recording> memory, runtime::session_recording(session));
  const std::uint64_t count = frames.size();
  json::Value context = json::make_object({
      {"profile", profile.document},
      {"sourceProfile", std::move(converted)},
      {"profileSha256", profile.profile_sha256},
      {"parameters", std::move(parameters)},
      {"fields", names_to_json(fields)},
      {"observationCount", count},
      {"migration", json::make_object({{"inputSha256", sha256_hex(log)},
                                       {"sourceSchema", source_schema},
                                       {"scope", message::scope}})},
  });
  json::Value result = json::make_object({{"observations", json::Value(std::move(observations))},
                                          {"requested", count},
                                          {"completed", count}});
  return json::make_object({
      {"schema", run_recording_schema},
      {"memory", memory ? runtime::recording_to_json(*memory) : json::Value()},
      {"result", json::make_object({{"Ok", std::move(result)}})},
      {"context", std::move(context)},
  });
}

}  // namespace kelbrin::legacy
