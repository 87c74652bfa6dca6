#include "schema/schema_catalog.h"

#include <cstdio>
#include <cstdlib>

#include "json/reader.h"
#include "schema/embedded_documents.h"

namespace kelbrin::schema {

const json::Value& schema_catalog() {
  // The text is checked when the program is built; failing here is a broken
  // build, not something input can cause.
  static const json::Value catalog = [] {
    auto parsed = json::parse_json_bytes(embedded_catalog_text());
    if (!parsed) {
      std::fprintf(stderr, "internal error: embedded schema does not parse: %s\n",
                   json::json_error_to_string(parsed.error()).c_str());
      std::abort();
    }
    return std::move(*parsed);
  }();
  return catalog;
}

const json::Object& catalog_kinds() {
  static const json::Object& kinds = [] () -> const json::Object& {
    const json::Value* k = schema_catalog().find("x-kelbrin-kinds");
    if (k == nullptr || !k->is_object()) {
      std::fprintf(stderr, "internal error: embedded schema has no x-kelbrin-kinds\n");
      std::abort();
    }
    return k->as_object();
  }();
  return kinds;
}

}  // namespace kelbrin::schema
