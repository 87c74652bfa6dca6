// Where a field's address starts: a selector program (its result cached
// for the run per module identity and program), or an absolute address or
// an RVA in the current module, optionally followed as a pointer and
// passed through a table lookup.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"
#include "json/value.h"
#include "runtime/evaluation/field_run_context.h"

namespace kelbrin::runtime::evaluation {

/// The address the root designates.
Result<std::uint64_t> resolve_field_root(FieldRunContext& context, const json::Value& root);

/// The selector cache key: module name, base (decimal), file hash and the
/// SHA-256 of the program's canonical JSON, joined by ":".
std::string selector_cache_key(const Module& module, const json::Value& selector);

}  // namespace kelbrin::runtime::evaluation
