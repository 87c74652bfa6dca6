// What must hold before the reader of an archived recipe revision reads
// anything, in a fixed order: the revision is admitted under its
// verification receipt (in a regression replay of a native recipe, under
// the receipt of the immutable base revision whose binary rules it keeps);
// every reader parameter fed by a native method was proven complete on
// disk; the methods bind to the session's exact build; the selected reader
// inputs do not depend on source-build addresses on another build; the
// caller's `--param` values do not replace proven values; and no declared
// condition failed for the selected fields. The result is the reader bound
// to the target build, ready for its runner. Reads the store, writes
// nothing; through the session only the binding's identity and module
// queries are made.
#pragma once

#include <string>
#include <vector>

#include "core/build_identity.h"
#include "core/error.h"
#include "json/value.h"
#include "runtime/memory/memory_session.h"
#include "store/recipe_manifest.h"
#include "store/store.h"

namespace kelbrin::recipes {

struct ReaderCheckRequest {
  const store::Store& store;
  const store::RecipeManifest& manifest;
  runtime::MemorySession& session;
  bool regression_replay = false;
  const json::Value* recording = nullptr;  // the replayed run recording (regression replays)
  const std::vector<std::string>& fields;  // the selected field names, empty for all
  /// The caller's `--param` values (an object of strings), or the error of
  /// reading them, reported at the step that compares them.
  const Result<json::Value>& caller_parameters;
};

struct ReaderRunPlan {
  json::Value admission;  // the verification receipt that admitted the revision
  json::Value binding;    // the target binding
  BuildIdentity target;   // the binding's `target`
  json::Value bound_reader;
  /// The fields the reader runs (empty for all of them) and whether it runs
  /// at all: a selection every field of which is withheld runs nothing.
  std::vector<std::string> fields;
  bool runs = true;
  /// Field name to why it is not read on this build: a profile field that
  /// reads through an answer the migration withdrew (or derives from such a
  /// field) is indeterminate, with the withdrawal's code, message and
  /// `nextAction`, the methods and the operation.
  json::Object withheld;
};

/// The checks above; the first failing one is the result. A profile field
/// that reads through a withdrawn answer is not a failure: it is withheld.
Result<ReaderRunPlan> prepare_recipe_reader(const ReaderCheckRequest& request);

/// A failed check that names output fields blocks only when one of them is
/// selected (or nothing is selected).
bool selected_fields_affected(const json::Value& affected_outputs, const std::vector<std::string>& fields);

}  // namespace kelbrin::recipes
