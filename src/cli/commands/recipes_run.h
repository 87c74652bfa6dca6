// "recipes run": the reader of one archived recipe revision run in a memory
// session (live client, fixture or recording), only once the revision is
// admitted, its native methods are bound to the session's exact build and
// every parameter and declared condition holds. The same execution serves
// the regression replay of a recorded run.
#pragma once

#include <cstdint>
#include <optional>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"
#include "runtime/memory/memory_session.h"
#include "store/recipe_manifest.h"
#include "store/store.h"

namespace kelbrin::cli {

/// Largest archived script source materialised for a run, bytes (64 MiB).
inline constexpr std::uint64_t max_script_source_bytes = 64ull * 1024 * 1024;

/// Everything lent to one reader execution.
struct ReaderExecutionRequest {
  const CommandInvocation& invocation;
  bool regression_replay = false;
  const store::RecipeManifest& manifest;
  const json::Value* recording = nullptr;  // the replayed run recording (regression replays)
  const store::Store& store;
  runtime::MemorySession& session;
  /// The `--replay` document as the session read it (never read again).
  const std::optional<json::Value>& replay_document;
  json::Value& run_context;  // null on entry; the run recording's `context`
  /// Set by the execution when it left fields unread (withheld on this
  /// build): a replayed recording then keeps their events.
  bool fields_withheld = false;
};

/// {recipe, revision, build, binaryVerification, result}. The run context
/// holds what was established before the call ended, success or not.
Result<json::Value> execute_recipe_reader(ReaderExecutionRequest& request);

/// Runs the reader once in the session, then writes the run recording
/// (`--record`) and finishes the session's source; the writer's error
/// replaces the run's outcome.
Result<json::Value> run_recipe_with_recording(const CommandInvocation& invocation, const store::Store& store,
                                              const store::RecipeManifest& manifest, runtime::MemorySession& session,
                                              const std::optional<json::Value>& replay_document,
                                              const json::Value* recording, bool regression_replay);

/// The body of "recipes run" (and of `query <recipe>`).
Result<json::Value> run_recipes_run(const CommandInvocation& invocation, const store::Store& store);

/// Re-runs the manifest's reader strictly against a run recording
/// ("kelbrin.run-recording.v2"): every memory request answered from its
/// events in order, the regression flag set, the budget options of the
/// invocation applied. A reader that leaves events unconsumed fails with
/// REPLAY_EVENTS_REMAIN.
Result<json::Value> replay_recorded_run(const CommandInvocation& invocation, const store::Store& store,
                                        const store::RecipeManifest& manifest, const json::Value& run_recording);

}  // namespace kelbrin::cli
