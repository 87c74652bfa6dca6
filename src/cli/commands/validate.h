// `validate`: checks one JSON document the way the program checks it
// before use: optional kind, its own `schema`, then the semantic rules of
// the subsystem that owns its kind.
#pragma once

#include <string_view>

#include "cli/command_invocation.h"
#include "core/error.h"
#include "json/value.h"

namespace kelbrin::cli {

namespace error_code {
inline constexpr std::string_view semantic_check_unavailable = "SEMANTIC_CHECK_UNAVAILABLE";
}  // namespace error_code

inline constexpr std::string_view semantic_check_unavailable_message =
    "the semantic check of this document kind is not available in this build";

/// What `validate` runs after the catalog check for a schema id.
enum class SemanticRule {
  owner_check,    // the owner's own rules
  catalog_only,   // the catalog definition is the whole check
  not_available,  // the owner's rules are not built: SEMANTIC_CHECK_UNAVAILABLE
};
SemanticRule semantic_rule_of(std::string_view schema_id);

/// {input, inputsChecked, schema, valid, withInputs} or the first failing step's error.
Result<json::Value> run_validate_command(const CommandInvocation& invocation);

/// The catalog check by the document's own `schema` field, then the
/// semantic step of its kind (embedded documents included).
Result<void> validate_document_semantics(const json::Value& document);

}  // namespace kelbrin::cli
