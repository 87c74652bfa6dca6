// Script logs ("kelbrin.script.v1") to run recordings. A script log is not
// rewritten: the current script is run again under Node against a strict
// replay of the log (its reads, finds and regions as memory, its clocks and
// emissions as the expected outside exchanges), and only a run that uses
// the whole log and records its dependencies becomes the migrated
// recording. The work is split around that run, which the command makes:
// `prepare_script_recording_migration` before, `compose_script_run_recording`
// after.
#pragma once

#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"
#include "runtime/memory/memory_session.h"

namespace kelbrin::legacy {

namespace script_migration_message {
inline constexpr std::string_view needs_script_log = "script-recording migration needs script.v1 JSONL";
inline constexpr std::string_view needs_checked_run =
    "script migration requires checked Node execution and dependency recording";
inline constexpr std::string_view scope =
    "actual current script execution checked against historical ordered inputs; metadata derives "
    "from recorded header";
}  // namespace script_migration_message

struct ScriptMigrationSetup {
  std::string inputSha256;          // of the log bytes exactly as given
  runtime::MemorySession session;   // over the legacy replay, recording every operation
  json::Value legacyDocument;       // the synthesized recording whose epochs the run replays
};

/// Reads the log and opens the replay session with `limits`.
Result<ScriptMigrationSetup> prepare_script_recording_migration(std::string_view log,
                                                                const runtime::SessionLimits& limits);

/// After the script run through `setup.session`: the replay must be used
/// up, and the run's result must carry "scriptRecording", which moves to
/// "context"."script".
Result<json::Value> compose_script_run_recording(ScriptMigrationSetup setup, json::Value run_result);

}  // namespace kelbrin::legacy
