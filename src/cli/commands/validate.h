// `validate`: checks one JSON document the way the program checks it
// before use: optional kind, its own `schema`, then the semantic rules of
// the subsystem that owns its kind.
#pragma once

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

/// {input, inputsChecked, schema, valid, withInputs} or the first failing step's error.
Result<json::Value> run_validate_command(const CommandInvocation& invocation);

/// The catalog check by the document's own `schema` field, then the
/// semantic step of its kind (embedded documents included).
Result<void> validate_document_semantics(const json::Value& document);

}  // namespace kelbrin::cli
