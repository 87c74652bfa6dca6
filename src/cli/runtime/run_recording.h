// Run recordings ("kelbrin.run-recording.v2"): the complete, replayable
// account of one runtime command, written when `--record` is given.
//
// The document is an object with exactly four members:
//   schema   "kelbrin.run-recording.v2"
//   memory   the session's runtime recording ("kelbrin.runtime-recording.v2":
//            every memory-source call in order with request, response and
//            read sizes; `externalMarkers` true), or null when the session
//            kept no event list
//   result   {"Ok": answer} or {"Err": {code, message, details?}}
//   context  null, or what the answer depends on besides memory (the
//            profile commands put the exact profile, its SHA-256, the
//            parameters and the field selection here)
// It is written as pretty JSON with sorted keys and a final line feed, for
// failed commands too, so it always tells what the run did. `--replay`
// reads back its `memory`; `result` and `context` are not compared by the
// session. The schema id is fixed: an incompatible form gets a new id.
#pragma once

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"
#include "runtime/memory/memory_session.h"

namespace kelbrin::cli {

/// The document for a session, a command outcome and a run context.
Result<json::Value> run_recording_document(const runtime::MemorySession& session,
                                           const Result<json::Value>& result,
                                           const json::Value& context);

/// With `--record`, writes the document there (an existing file only with
/// `--overwrite`); then, when the command succeeded, runs the memory
/// source's end check (a replay with unconsumed events fails it), unless
/// `check_replay_end` is false: a run that left fields unread on purpose
/// leaves their events. The first failure is returned; a failed command's
/// own error is the caller's.
Result<void> write_run_recording(const CommandInvocation& invocation,
                                 runtime::MemorySession& session, const Result<json::Value>& result,
                                 const json::Value& context, bool check_replay_end = true);

}  // namespace kelbrin::cli
