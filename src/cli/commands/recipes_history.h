// The recipe commands over retained evidence: "recipes history" (the
// location history set of a revision), "recipes confirm" and "recipes
// negative" (an observation record that keeps its evidence file), and
// "recipes verify-location" (the finalization of the revision's native
// methods, under its own name); and the import of historical location
// observations.
#pragma once

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::store {
class Store;
}  // namespace kelbrin::store

namespace kelbrin::cli {

Result<json::Value> run_recipes_history(const CommandInvocation& invocation);
Result<json::Value> run_recipes_confirm(const CommandInvocation& invocation);
Result<json::Value> run_recipes_negative(const CommandInvocation& invocation);
Result<json::Value> run_recipes_verify_location(const CommandInvocation& invocation);
/// "recipes import --kind location-history": a historical location
/// observation imported as location history of one recipe method.
Result<json::Value> run_recipes_history_import(const CommandInvocation& invocation, const store::Store& store);

}  // namespace kelbrin::cli
