// Validation of documents against the schema catalog.
//
// `validate_document` checks a document against the definition of a named
// kind; `validate_current_asset` takes the kind from the document's own
// `schema` field. Each kind's validator is compiled on its first use and
// kept, shared and immutable, for the rest of the run. Problems become
// entries {instancePointer, schemaPointer, keyword, message} in the details
// of SCHEMA_VALIDATION_FAILED, at most `max_reported_problems` of them.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::schema {

/// Problems turned into error entries per validation; the validator is not
/// asked for more. Reported as `errorLimit` whether or not it was reached.
inline constexpr std::size_t max_reported_problems = 100;

/// Validates `document` against the definition of `kind` (exact match).
Result<void> validate_document(const json::Value& document, std::string_view kind);

/// Whether `value` matches the catalog definition `definition` as a
/// member of a document checked against it would (for a reader that checks
/// a document's parts one at a time). Its validator is compiled on first
/// use and kept like a kind's; CATALOG_INVALID when the catalog has no such
/// definition.
Result<bool> matches_definition(const json::Value& value, std::string_view definition);

class CompiledSchema;

/// `matches_definition` for a reader that checks many values against one
/// definition: the validator is looked up once, and each value is asked
/// the yes/no question only (no problem is described).
class DefinitionMatcher {
 public:
  /// CATALOG_INVALID when the catalog has no such definition.
  static Result<DefinitionMatcher> of(std::string_view definition);
  Result<bool> matches(const json::Value& value) const;

 private:
  explicit DefinitionMatcher(std::shared_ptr<const CompiledSchema> validator)
      : validator_(std::move(validator)) {}
  std::shared_ptr<const CompiledSchema> validator_;
};

/// The kind whose schema id equals `schema_id` exactly, or nothing.
std::optional<std::string> kind_of_schema(std::string_view schema_id);

/// Validates a current document by the kind its `schema` field names.
Result<void> validate_current_asset(const json::Value& document);

/// The validation schema of a kind: {$schema, $defs (the whole catalog's),
/// $ref "#/$defs/<definition>"}; nothing for an unknown kind.
std::optional<json::Value> validation_schema_of_kind(std::string_view kind);

/// Validators compiled so far in this run (each kind counts once).
std::size_t compiled_validator_count();

}  // namespace kelbrin::schema
