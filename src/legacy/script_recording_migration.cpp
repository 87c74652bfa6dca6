#include "legacy/script_recording_migration.h"

#include <memory>
#include <optional>
#include <utility>

#include "core/sha256.h"
#include "legacy/historical_document_errors.h"
#include "legacy/historical_recording_reader.h"
#include "legacy/legacy_replay_source.h"
#include "legacy/profile_recording_migration.h"
#include "runtime/memory/session_operations.h"
#include "runtime/recorded_event.h"

namespace kelbrin::legacy {

Result<ScriptMigrationSetup> prepare_script_recording_migration(std::string_view log,
                                                                const runtime::SessionLimits& limits) {
  KELBRIN_TRY(LegacyRecording recording, parse_legacy_recording(log));
  if (recording.kind != "script") {
    return fail(error_code::legacy_recording_invalid,
                std::string(script_migration_message::needs_script_log));
  }
  json::Value document = std::move(recording.document);
  KELBRIN_TRY(LegacyReplayState state, build_legacy_replay_state(std::move(recording)));
  runtime::MemorySession session(
      std::make_unique<LegacyReplaySource>(std::make_shared<LegacyReplayState>(std::move(state))),
      limits);
  session.start_recording();
  return ScriptMigrationSetup{sha256_hex(log), std::move(session), std::move(document)};
}

Result<json::Value> compose_script_run_recording(ScriptMigrationSetup setup, json::Value run_result) {
  KELBRIN_CHECK(setup.session.source().finish());
  if (!run_result.is_object() || run_result.find("scriptRecording") == nullptr) {
    return fail(error_code::legacy_recording_invalid,
                std::string(script_migration_message::needs_checked_run));
  }
  json::Value script = run_result.as_object().take("scriptRecording");
  KELBRIN_TRY(std::optional<runtime::Recording> memory, runtime::session_recording(setup.session));
  return json::make_object({
      {"schema", run_recording_schema},
      {"memory", memory ? runtime::recording_to_json(*memory) : json::Value()},
      {"result", json::make_object({{"Ok", std::move(run_result)}})},
      {"context",
       json::make_object({{"script", std::move(script)},
                          {"migration", json::make_object({{"inputSha256", setup.inputSha256},
                                                           {"scope", script_migration_message::scope}})}})},
  });
}

}  // namespace kelbrin::legacy
