// Script recordings ("kelbrin.script-recording.v2"): what one run of a JS
// reader was given and asked, so that it can be replayed without the game.
//
// Epoch form (one run): schema, entry (canonical path of the entry module),
// entrySha256 (its bytes after the run), nodeVersion (text or null),
// context (the start frame exactly as sent), dependencies (the module
// files the run loaded: {path, sha256, bytes?, logicalPath?}, one per
// distinct path in ascending path order), events ({request, response} per
// script-local request), rpcSequence (every bridge request as received),
// clocks (the script's clock readings or null), complete, legacyInput and
// replayScope (what a replay re-proves). Multi-epoch form: "epochs", a list
// of epoch recordings, with any of the other keys beside it as values
// shared by every epoch. No other key is allowed; the schema id is fixed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::bridge {

inline constexpr std::string_view script_recording_schema = "kelbrin.script-recording.v2";
inline constexpr std::string_view fresh_replay_scope =
    "ctx inputs and loaded file dependencies; arbitrary filesystem/network/Date/Math inputs "
    "require explicit ctx.input adapters";
inline constexpr std::string_view legacy_replay_scope =
    "historical ordered trace; original imported dependencies were not captured by v1";
inline constexpr std::string_view regression_policy =
    "candidate closure; strict recorded input/event order; emit.value is output";

/// The trace file's lines keyed by their "path" text (the empty text for a
/// line without one), a later line replacing an earlier one, in ascending
/// byte order of the key. IO_ERROR for unreadable or non-UTF-8 text,
/// JSON_INVALID for the first line that is not one JSON value.
Result<std::vector<json::Value>> read_trace_dependencies(std::string_view trace_path);

/// Re-hashes each traced file: IO_ERROR when it cannot be read,
/// SCRIPT_DEPENDENCY_CHANGED "dependency changed during execution: <path>"
/// when its hash differs from the traced "sha256".
Result<void> check_dependencies_unchanged(const std::vector<json::Value>& dependencies);

/// Before a strict or candidate replay: every closure entry must name a
/// readable file whose SHA-256 equals the entry's "sha256" exactly.
Result<void> check_closure_files(const json::Value& closure);

/// Whether a recording can be replayed strictly (request order and Node
/// identity kept), epoch by epoch.
Result<void> check_recording_replay_coverage(const json::Value& recording);

/// The recording one epoch runs with: the multi-epoch document without
/// "epochs", with every member of the epoch written over it.
json::Value effective_epoch_recording(const json::Value& recording, const json::Value& epoch);

/// Every dependency entry of a recording and its epochs, epochs first.
std::vector<json::Value> collect_recording_dependencies(const json::Value& recording);

/// The checks of a script recording beyond its catalog definition, for
/// `validate`: in every epoch-form recording the context speaks this
/// protocol and names the entry, replayScope matches legacyInput, and the
/// dependencies hold each path once, in ascending order.
/// SCRIPT_RECORDING_INVALID otherwise.
Result<void> check_script_recording_document(const json::Value& document);

}  // namespace kelbrin::bridge
