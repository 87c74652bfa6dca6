/*
 * Parses the schema texts embedded in the program, either whole, once, into a value all callers
 * share, or definition by definition. The kinds object is a reference into that shared catalog, so
 * asking for it parses the catalog first. A closure leaves the shared value alone: it parses one
 * definition's text, scans it for references and repeats this for each new name. Embedded text
 * that does not parse ends the process, while an unknown starting name gives null.
 */
#include "schema/schema_catalog.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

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

namespace {

[[noreturn]] void broken_build(const std::string& what) {
  std::fprintf(stderr, "internal error: embedded schema: %s\n", what.c_str());
  std::abort();
}

// Adds the names of the definitions `v` refers to ("#/$defs/<name>", the
// only form the catalog holds) to `names`.
void collect_references(const json::Value& v, std::vector<std::string>& names) {
  constexpr std::string_view prefix = "#/$defs/";
  if (v.is_array()) {
    for (const json::Value& e : v.as_array()) collect_references(e, names);
  } else if (v.is_object()) {
    for (const json::Member& m : v.as_object()) {
      if (m.key == "$ref" && m.value.is_string() && m.value.as_string().starts_with(prefix)) {
        // The rest of the text is the name as it stands, with no pointer escapes undone. Repeats
        // are kept here; the caller drops them.
        names.push_back(m.value.as_string().substr(prefix.size()));
      } else {
        collect_references(m.value, names);
      }
    }
  }
}

}  // namespace

json::Value definition_closure(std::string_view name) {
  if (embedded_definition_text(name).empty()) return nullptr;
  std::set<std::string, std::less<>> seen{std::string(name)};
  std::vector<std::string> pending{std::string(name)};
  std::vector<json::Member> members;
  while (!pending.empty()) {
    std::string next = std::move(pending.back());
    pending.pop_back();
    auto parsed = json::parse_json_bytes(embedded_definition_text(next));
    if (!parsed) broken_build("definition " + next + " does not parse");
    std::vector<std::string> referred;
    collect_references(*parsed, referred);
    for (std::string& r : referred) {
      if (embedded_definition_text(r).empty()) broken_build("no definition " + r);
      // A name is queued only when first seen, so cyclic references end. With a -> b, c and c ->
      // a, the definitions are parsed in the order a, c, b.
      if (seen.insert(r).second) pending.push_back(std::move(r));
    }
    members.push_back({std::move(next), std::move(*parsed)});
  }
  // The members were collected in the order the stack gave them, not by key, hence
  // `from_unsorted`.
  return json::make_object({{"$defs", json::Value(json::Object::from_unsorted(std::move(members)))}});
}

}  // namespace kelbrin::schema
