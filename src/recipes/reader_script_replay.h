// Replaying a script reader's run: the script recording a run recording
// carries, the packaged bridge host, and the recorded dependency closure
// re-pointed at the exact retained bytes on this machine. A replay is
// refused whenever any byte of the executed code could differ.
#pragma once

#include <span>
#include <string>

#include "core/error.h"
#include "json/value.h"
#include "store/recipe_manifest.h"

namespace kelbrin::store {
class Store;
}

namespace kelbrin::recipes {

/// The `script` member of the document's `context` object (null counts as
/// present); none otherwise.
const json::Value* run_recording_script(const json::Value& run_recording);

/// `KELBRIN_SCRIPT_HOST` when set (even empty), else
/// <package root>/bin/script-host.mjs. The package root's error is the
/// result whether or not the variable is set. Neither made absolute nor
/// checked here.
Result<std::string> script_host_path(const Result<std::string>& package_root);

/// `path` made absolute against the current folder with "." and ".."
/// resolved as text; links are not followed. IO_ERROR.
Result<std::string> lexical_absolute_path(std::string_view path);

/// The recorded script recording with each dependency pointing at its
/// materialised retained source under `folder` (or at the unchanged
/// packaged host). Under the regression flag an unchanged copy. The
/// recorded value is never changed.
Result<json::Value> prepare_script_replay_closure(bool regression, const std::string& folder,
                                                  const store::RecipeManifest& manifest, const json::Value& recorded,
                                                  const Result<std::string>& package_root);

/// <package root>/bin/script-host.mjs, the packaged bridge host.
Result<std::string> packaged_script_host(const Result<std::string>& package_root);

/// Re-points a stored script recording (and each of its epochs first) at
/// this machine, in place: an entry with a textual "logicalPath" at the
/// stored file of the first retained "script-source" asset whose path is
/// that logical path and whose hash is the entry's "sha256"
/// (SCRIPT_REPLAY_DEPENDENCY_UNRESOLVED, message the logical path, when
/// none is); an entry without one whose "path" ends in the file name
/// "script-host.mjs" (after either slash) at the packaged host. Other
/// entries and non-objects are left as they are, and no key is added.
/// Entries rewritten before a failure stay rewritten.
Result<void> resolve_recording_dependencies(json::Value& recording, const store::Store& store,
                                            std::span<const AssetRef> retained,
                                            const Result<std::string>& package_root);

}  // namespace kelbrin::recipes
