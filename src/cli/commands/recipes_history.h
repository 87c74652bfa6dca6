// The recipe commands over retained evidence: "recipes history" (the
// location history set of a revision), "recipes confirm" and "recipes
// negative" (an observation record that keeps its evidence file), and
// "recipes verify-location" (the finalization of the revision's native
// methods, under its own name).
#pragma once

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

Result<json::Value> run_recipes_history(const CommandInvocation& invocation);
Result<json::Value> run_recipes_confirm(const CommandInvocation& invocation);
Result<json::Value> run_recipes_negative(const CommandInvocation& invocation);
Result<json::Value> run_recipes_verify_location(const CommandInvocation& invocation);

}  // namespace kelbrin::cli
