// The schema catalog: one JSON Schema (draft 2020-12) document that defines
// every current document kind of the program.
//
// Layout: `$defs` (the named definitions), `$id` (a URL ending
// "/schemas/v2"), `$schema` (the draft 2020-12 meta-schema), `oneOf` (one
// "#/$defs/<definition>" reference per kind, in ascending kind order) and
// `x-kelbrin-kinds` (kind -> {definition, schema id}; location-history-input
// has no schema id). It is kept as JSON sources under src/schema/catalog/,
// one file per family of definitions, and assembled and checked at build
// time (tools/catalog-assemble) into the embedded text.
#pragma once

#include <string_view>

#include "json/value.h"

namespace kelbrin::schema {

/// The parsed catalog, read-only, living until the program ends. Parsed on
/// first use (safe against concurrent first users).
const json::Value& schema_catalog();

/// The `x-kelbrin-kinds` object of the catalog.
const json::Object& catalog_kinds();

/// `{"$defs": {...}}` holding the definition `name` and every definition it
/// refers to, directly or not, parsed from their texts alone: what a
/// validator of one kind needs, at a small part of the cost of the catalog.
/// Null when the catalog has no definition `name`.
json::Value definition_closure(std::string_view name);

/// Marks a definition that its owning subsystem has not written yet: its
/// `description` starts with this text.
inline constexpr std::string_view placeholder_marker = "Placeholder:";

}  // namespace kelbrin::schema
