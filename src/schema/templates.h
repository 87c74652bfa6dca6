// The template list: one small valid document for most kinds, in a fixed
// order (analysis, command-line, runtime, then store documents). Each entry
// is {name, document}; kept in src/schema/catalog/templates.json.
#pragma once

#include <string_view>

#include "core/error.h"
#include "json/value.h"

namespace kelbrin::schema {

/// The parsed list, read-only, living until the program ends.
const json::Array& template_catalog();

/// A copy of the document of the template named `name`; failing that, of
/// the first template whose document is of kind `name`; else
/// TEMPLATE_UNKNOWN with the name as message.
Result<json::Value> template_by_name(std::string_view name);

}  // namespace kelbrin::schema
