// Error codes and fixed messages of the schema area.
#pragma once

#include <string_view>

namespace kelbrin::schema::error_code {

inline constexpr std::string_view asset_kind_unknown = "ASSET_KIND_UNKNOWN";
inline constexpr std::string_view cache_failed = "SCHEMA_CACHE_FAILED";
inline constexpr std::string_view catalog_invalid = "SCHEMA_CATALOG_INVALID";
inline constexpr std::string_view validation_failed = "SCHEMA_VALIDATION_FAILED";
inline constexpr std::string_view migration_required = "ASSET_MIGRATION_REQUIRED";
inline constexpr std::string_view schema_required = "SCHEMA_REQUIRED";
inline constexpr std::string_view template_unknown = "TEMPLATE_UNKNOWN";

/// A schema that our validator cannot compile (unknown keyword, bad value,
/// unresolvable or cyclic reference, bad pattern, too deep).
inline constexpr std::string_view schema_invalid = "SCHEMA_INVALID";
/// A `pattern` match gave up at its backtracking or depth limit.
inline constexpr std::string_view pattern_limit = "SCHEMA_PATTERN_LIMIT";
/// A `pattern` match failed for another reason (for example ill-formed UTF-8).
inline constexpr std::string_view pattern_failed = "SCHEMA_PATTERN_FAILED";
/// The validated document nests deeper than the validator follows.
inline constexpr std::string_view instance_too_deep = "SCHEMA_INSTANCE_TOO_DEEP";
/// The validation visited more subschemas than its step budget allows.
inline constexpr std::string_view evaluation_limit = "SCHEMA_EVALUATION_LIMIT";

}  // namespace kelbrin::schema::error_code

namespace kelbrin::schema::message {
inline constexpr std::string_view cache_failed = "validator cache unavailable";
inline constexpr std::string_view schema_required = "current assets require a schema field";
inline constexpr std::string_view unsupported_schema_prefix = "unsupported asset schema: ";
inline constexpr std::string_view migrate_action =
    "assets migrate --input <old-file> --kind <kind> --out <new-file>";
inline constexpr std::string_view templates_or_migrate_action =
    "use templates list, or assets migrate --input <old-file> --kind <kind> --out <new-file>";
}  // namespace kelbrin::schema::message
