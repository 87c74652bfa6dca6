// Native method binding: which values a recipe's parameters take on the
// build the session is attached to, and on which exact executable and
// module set they were proven.
//
// Candidates: the revision's own evidence (only when the session's
// executable is the revision's build executable: complete disk proofs of
// its native methods, archived source values of its other methods, legacy
// metadata bindings), then the retained records of kind "binding" for this
// revision and executable, newest first. Every candidate must match the
// running process module by module; the survivors must agree, and the one
// with the most values is the binding. An answer a migration to this build
// withdrew, in any of them, is no value of the binding: its method's entry
// is the withdrawn result. Reads the store, writes nothing.
#pragma once

#include "core/error.h"
#include "json/value.h"
#include "runtime/memory/memory_session.h"
#include "store/recipe_manifest.h"
#include "store/store.h"

namespace kelbrin::recipes {

inline constexpr std::string_view binding_record_kind = "binding";

/// A method's step result in a binding is an answer the migration withdrew
/// (it keeps the answer as `unverifiedValue`, never as `value`).
bool is_withdrawn_answer(const json::Value& result);

/// The target binding {target, modules, values, applicability} (or a
/// retained binding's data, unchanged). The session performs one identity
/// observation and one module look-up per listed module of each candidate;
/// with no candidate at all, one per module of the revision, so that
/// BUILD_BINDING_REQUIRED names each module's expected and actual SHA-256.
Result<json::Value> bind_native_methods(const store::Store& store, const store::RecipeManifest& manifest,
                                        runtime::MemorySession& session, const json::Value& admission);

}  // namespace kelbrin::recipes
