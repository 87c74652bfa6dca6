// Our JSON Schema (draft 2020-12) validator.
//
// It covers exactly the keywords the schema catalog uses: `type`, `$ref`
// (local "#..." JSON Pointer references only), `properties`, `required`,
// `additionalProperties`, `const`, `enum`, `pattern`, `minimum`, `maximum`,
// `minLength`, `maxLength` (both in code points), `minItems`, `maxItems`,
// `uniqueItems`, `minProperties`, `maxProperties`, `items`, `anyOf`,
// `oneOf`, `allOf`, `not`, `if`/`then`/`else`, `propertyNames` and boolean
// schemas. `$defs`, `$schema`, a root `$id`, `description`, `title`,
// `$comment`, `default`, `examples` and "x-" keys are annotations. Any other
// keyword fails the compilation, so that a schema is never half-checked.
//
// A schema is compiled once into an immutable program that any number of
// threads may run. Problems are reported in a fixed order (keywords of a
// schema in the order listed above, members and items in document order),
// each with RFC 6901 pointers to the instance and to the failing keyword's
// absolute place in the schema document.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::schema {

/// The meta-schema identifier of draft 2020-12, the only `$schema` accepted.
inline constexpr std::string_view draft_2020_12 = "https://json-schema.org/draft/2020-12/schema";

/// Deepest nesting of schema objects inside one schema document that is
/// compiled, in levels; the reader stops documents at 127, so only built
/// values come near it.
inline constexpr std::size_t max_schema_depth = 256;
/// Deepest instance nesting that is validated, in levels; beyond it the
/// validation fails with SCHEMA_INSTANCE_TOO_DEEP instead of overflowing the
/// stack on a built value.
inline constexpr std::size_t max_instance_depth = 256;
/// Subschema visits one validation may make before it fails with
/// SCHEMA_EVALUATION_LIMIT: this many for the document as a whole plus
/// `evaluation_steps_per_value` for each value in it. References that fan
/// out (an `allOf` of two references to a schema that does the same, level
/// after level) otherwise take time exponential in the schema's size.
inline constexpr std::uint64_t evaluation_steps_base = 1'000'000;
/// Subschema visits allowed for each value of the instance (see above);
/// the catalog's templates and examples take fewer than three per value.
inline constexpr std::uint64_t evaluation_steps_per_value = 1'000;

struct Problem {
  std::string instance_pointer;  // "" for the document itself
  std::string schema_pointer;    // absolute place of the keyword in the schema
  std::string keyword;           // text after the last "/" of schema_pointer
  std::string message;
  friend bool operator==(const Problem&, const Problem&) = default;
};

namespace detail {
struct Program;
}

class CompiledSchema {
 public:
  /// Compiles the schema document; failures are SCHEMA_INVALID with a text
  /// naming the place in the schema.
  static Result<CompiledSchema> compile(json::Value schema);
  /// Compiles `schema` with its "#..." references resolved in `references`
  /// instead (same pointers, same problems as a schema holding that
  /// document's definitions), without copying it: `references` must outlive
  /// the compiled schema and never change.
  static Result<CompiledSchema> compile(json::Value schema, const json::Value& references);

  /// Problems of `instance`, at most `max_problems` (evaluation stops there).
  /// Fails only when a pattern match gives up, the instance is too deep or
  /// the evaluation exceeds its step budget.
  Result<std::vector<Problem>> validate(const json::Value& instance,
                                        std::size_t max_problems) const;

  /// True when the instance has no problem (stops at the first one).
  Result<bool> is_valid(const json::Value& instance) const;

 private:
  std::shared_ptr<const detail::Program> program_;
};

/// RFC 6901 escaping of one reference token ("~" -> "~0", "/" -> "~1").
std::string escape_pointer_token(std::string_view token);

/// The last segment of a pointer: the text after its last "/" (the whole
/// text when there is none).
std::string keyword_of_pointer(std::string_view pointer);

}  // namespace kelbrin::schema
