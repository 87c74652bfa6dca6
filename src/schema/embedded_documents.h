// The documents built into the program: the schema catalog and the template
// list, assembled from src/schema/catalog/ at build time (compact JSON with
// sorted keys).
#pragma once

#include <span>
#include <string_view>

namespace kelbrin::schema {

std::string_view embedded_catalog_text();
std::string_view embedded_templates_text();

/// One entry of the catalog's "x-kelbrin-kinds" (`schema_id` empty for the
/// kind that has none).
struct EmbeddedKind {
  std::string_view kind;
  std::string_view schema_id;
  std::string_view definition;
};

/// The catalog's kinds, by kind.
std::span<const EmbeddedKind> embedded_kinds();

/// The compact text of the catalog definition `name` (a part of the catalog
/// text), or empty when the catalog has no such definition.
std::string_view embedded_definition_text(std::string_view name);

}  // namespace kelbrin::schema
