// Running a loaded profile: the only entry into field evaluation.
//
// A run is bracketed by two identity observations of the held process and
// bound to the executable and module the profile names. It binds the
// parameters, holds each bounded program to its own limits (its
// SELECTOR_BUDGET names the program) and the whole run to the session's
// budgets (a budget that stops a field names it in `details.field`), evaluates the
// fields in dependency order (consecutive fields found
// through the same table lookup share one root resolution), turns guard
// rejections and indeterminate derivations into per-field entries, proves
// with consistency re-reads that the sources did not move, and finally
// observes every module it used again. The result is one query document;
// any other failure fails the whole run and no partial result is returned.
//
// A field's consistency status is "checked" only once the re-read that
// covers it has run: in a group of fields sharing a root, the re-check runs
// after the group whenever any of its fields has a value, also when the
// group's last field was rejected.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "json/value.h"
#include "runtime/explanation/explanation_recorder.h"
#include "runtime/memory/memory_session.h"
#include "runtime/process_records.h"
#include "runtime/profile/profile_loader.h"

namespace kelbrin::runtime::evaluation {

/// Module a query reads from when neither the request nor the profile names one.
inline constexpr std::string_view default_query_module = "Wow.exe";

/// The entry point: the run's `ProfileQueryResult` or its one error.
/// `selection` empty = every field. `recorder` receives the explanation
/// steps when given.
Result<json::Value> run_profile_fields(MemorySession& session,
                                       const profile::CompiledProfile& profile,
                                       const Module& module, json::Value parameters,
                                       const std::vector<std::string>& selection,
                                       explanation::ExplanationRecorder* recorder = nullptr);

/// The key under which consecutive fields share one root resolution: the
/// SHA-256 of {root, module} for a field found by a table lookup whose
/// chain only moves by offsets; none otherwise.
std::optional<std::string> shared_root_key(const json::Value& field);
std::optional<std::string> shared_root_key_of(const json::Value& profile, const std::string& name);

/// The runtime operation "query": {profile, module?, parameters?, fields?}.
Result<json::Value> query_operation(MemorySession& session, const json::Value& request);

}  // namespace kelbrin::runtime::evaluation
