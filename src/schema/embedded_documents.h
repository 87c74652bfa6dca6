// The documents built into the program: the schema catalog and the template
// list, assembled from src/schema/catalog/ at build time (compact JSON with
// sorted keys).
#pragma once

#include <string_view>

namespace kelbrin::schema {

std::string_view embedded_catalog_text();
std::string_view embedded_templates_text();

}  // namespace kelbrin::schema
