/*
 * Parses the embedded template list once and looks documents up in it. A lookup makes two passes
 * over the list, first by template name and then by the kind that the document's `schema` member
 * stands for. The result is a copy, so callers may change it without touching the shared list.
 */
#include "schema/templates.h"

#include <cstdio>
#include <cstdlib>

#include "json/reader.h"
#include "schema/document_validation.h"
#include "schema/embedded_documents.h"
#include "schema/schema_errors.h"

namespace kelbrin::schema {

const json::Array& template_catalog() {
  // Checked when the program is built; failing here is a broken build.
  static const json::Value templates = [] {
    auto parsed = json::parse_json_bytes(embedded_templates_text());
    if (!parsed || !parsed->is_array()) {
      std::fprintf(stderr, "internal error: embedded templates do not parse as a list\n");
      std::abort();
    }
    return std::move(*parsed);
  }();
  return templates.as_array();
}

Result<json::Value> template_by_name(std::string_view name) {
  const json::Array& list = template_catalog();
  for (const auto& entry : list) {
    const json::Value* n = entry.find("name");
    if (n != nullptr && n->is_string() && n->as_string() == name) return *entry.find("document");
  }
  // Reached only when no entry has the name, so a template name anywhere in the list wins over a
  // kind of the same spelling. Among several documents of one kind, list order decides.
  for (const auto& entry : list) {
    const json::Value* document = entry.find("document");
    const json::Value* schema = document ? document->find("schema") : nullptr;
    auto kind = kind_of_schema(schema != nullptr && schema->is_string() ? schema->as_string() : "");
    if (kind && *kind == name) return *document;
  }
  return fail(error_code::template_unknown, std::string(name));
}

}  // namespace kelbrin::schema
