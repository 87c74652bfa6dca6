// The profile commands that need no memory: `profiles list` finds the
// profile files of a workspace; `profiles show`, `lint`, `compile` and
// `plan` load one profile with its type bundles and show it, check it or
// show its compiled form.
#pragma once

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

/// {profiles}: the .json entries of <workspace>/profiles, then of
/// <workspace>/Analyze/profiles, each folder in the order the system lists
/// it; a missing folder is skipped.
Result<json::Value> run_profiles_list(const CommandInvocation& invocation);

/// Every other "profiles " path the dispatcher hands here: "show" answers
/// the bound document, "lint" {valid, sha256, fieldOrder}, the rest
/// {profile, sourceSha256, fieldOrder}.
Result<json::Value> run_profiles_command(const CommandInvocation& invocation);

}  // namespace kelbrin::cli
