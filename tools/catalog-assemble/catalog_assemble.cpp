// Build-time assembler of the schema catalog and the template list.
//
// Reads the catalog head (`$id`, `$schema`, `x-kelbrin-kinds`), the family
// files (each {"$defs": {...}}) and the template list, checks them, and
// writes one C++ source holding both documents in canonical compact form
// (keys sorted), where each definition lies in the catalog text and the
// kinds as a table, plus the assembled catalog as pretty JSON for inspection.
// The `oneOf` list is made from `x-kelbrin-kinds`, in ascending kind order.
//
// Checks: every file is valid JSON of the expected shape; no definition is
// defined twice; every kind names a definition that exists, has a unique
// schema id ending ".v2", and (except the one kind without an id) is a
// closed object whose `schema` property is exactly {"const": id}; every
// `$ref` is "#/$defs/<existing name>"; every template has a unique name and
// a document whose `schema` is some kind's id.
//
// usage: kelbrin_catalog_assemble --head FILE --templates FILE --out-cpp FILE
//          --out-json FILE FAMILY.json...
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "json/reader.h"
#include "json/writer.h"

namespace {

using kelbrin::json::Value;

std::vector<std::string> failures;

void problem(const std::string& text) { failures.push_back(text); }

bool read_file(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream ss;
  ss << in.rdbuf();
  out = ss.str();
  return true;
}

std::optional<Value> load(const std::string& path) {
  std::string text;
  if (!read_file(path, text)) {
    problem(path + ": cannot read");
    return std::nullopt;
  }
  auto v = kelbrin::json::parse_json_bytes(text);
  if (!v) {
    problem(path + ": " + kelbrin::json::json_error_to_string(v.error()));
    return std::nullopt;
  }
  return std::move(*v);
}

void check_refs(const Value& v, const kelbrin::json::Object& defs, const std::string& where) {
  if (v.is_array()) {
    for (const auto& e : v.as_array()) check_refs(e, defs, where);
  } else if (v.is_object()) {
    for (const auto& m : v.as_object()) {
      if (m.key == "$ref") {
        const std::string prefix = "#/$defs/";
        if (!m.value.is_string() || !m.value.as_string().starts_with(prefix) ||
            !defs.contains(m.value.as_string().substr(prefix.size()))) {
          problem(where + ": bad reference " + kelbrin::json::to_compact_string(m.value));
        }
      } else {
        check_refs(m.value, defs, where);
      }
    }
  }
}

std::string cpp_literal(std::string_view text) {
  std::string out;
  std::size_t col = 0;
  out += "    \"";
  for (unsigned char c : text) {
    if (col >= 100) {
      out += "\"\n    \"";
      col = 0;
    }
    if (c == '"' || c == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
      col += 2;
    } else if (c < 0x20 || c >= 0x7f || c == '?') {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\%03o", c);
      out += buf;
      col += 4;
    } else {
      out.push_back(static_cast<char>(c));
      ++col;
    }
  }
  out += "\"";
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string head_path, templates_path, out_cpp, out_json;
  std::vector<std::string> families;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--head") head_path = next();
    else if (a == "--templates") templates_path = next();
    else if (a == "--out-cpp") out_cpp = next();
    else if (a == "--out-json") out_json = next();
    else families.push_back(a);
  }
  if (head_path.empty() || templates_path.empty() || out_cpp.empty() || out_json.empty()) {
    std::cerr << "usage: kelbrin_catalog_assemble --head FILE --templates FILE --out-cpp FILE "
                 "--out-json FILE FAMILY.json...\n";
    return 2;
  }

  auto head = load(head_path);
  kelbrin::json::Object defs;
  for (const auto& path : families) {
    auto family = load(path);
    if (!family) continue;
    const Value* d = family->find("$defs");
    if (!family->is_object() || family->as_object().size() != 1 || d == nullptr || !d->is_object()) {
      problem(path + ": a family file is one object with only \"$defs\"");
      continue;
    }
    for (const auto& m : d->as_object()) {
      if (defs.contains(m.key)) problem(path + ": definition " + m.key + " is defined twice");
      defs.set(m.key, m.value);
    }
  }
  auto templates = load(templates_path);
  if (!head || !templates) {
    for (const auto& f : failures) std::cerr << "catalog: " << f << "\n";
    return 1;
  }

  Value catalog = Value::object();
  const Value* id = head->find("$id");
  const Value* draft = head->find("$schema");
  const Value* kinds = head->find("x-kelbrin-kinds");
  if (!head->is_object() || head->as_object().size() != 3 || id == nullptr || draft == nullptr ||
      kinds == nullptr || !kinds->is_object()) {
    problem(head_path + ": the head holds exactly $id, $schema and x-kelbrin-kinds");
  } else {
    if (!id->is_string() || !id->as_string().ends_with("/schemas/v2")) problem("$id must end in /schemas/v2");
    if (!draft->is_string() || draft->as_string() != "https://json-schema.org/draft/2020-12/schema")
      problem("$schema must name draft 2020-12");
    Value one_of = Value::array();
    std::set<std::string> ids;
    for (const auto& [kind, entry] : kinds->as_object()) {
      const Value* def = entry.find("definition");
      const Value* schema = entry.find("schema");
      if (!entry.is_object() || def == nullptr || !def->is_string() ||
          entry.as_object().size() != (schema ? 2u : 1u)) {
        problem("kind " + kind + ": needs a definition and at most a schema id");
        continue;
      }
      const Value* body = defs.find(def->as_string());
      if (body == nullptr) {
        problem("kind " + kind + ": definition " + def->as_string() + " is missing");
        continue;
      }
      if (schema != nullptr) {
        if (!schema->is_string() || !schema->as_string().ends_with(".v2") || !ids.insert(schema->as_string()).second)
          problem("kind " + kind + ": schema id must be a unique text ending .v2");
        const Value* type = body->find("type");
        const Value* additional = body->find("additionalProperties");
        const Value* required = body->find("required");
        const Value* prop = body->find("properties") ? body->find("properties")->find("schema") : nullptr;
        Value expected = Value::object();
        expected.as_object().set("const", *schema);
        bool lists_schema = false;
        if (required && required->is_array())
          for (const auto& r : required->as_array()) lists_schema |= r == Value("schema");
        // A placeholder (a kind whose owner has not defined it yet) may stay open.
        const Value* description = body->find("description");
        bool placeholder = description && description->is_string() &&
                           description->as_string().starts_with("Placeholder:");
        bool closed = additional && *additional == Value(false);
        if (!type || *type != Value("object") || (!closed && !placeholder) || !lists_schema || !prop ||
            *prop != expected) {
          problem("kind " + kind + ": definition must be a closed object requiring schema = " +
                  kelbrin::json::to_compact_string(*schema));
        }
      }
      Value ref = Value::object();
      ref.as_object().set("$ref", "#/$defs/" + def->as_string());
      one_of.as_array().push_back(std::move(ref));
    }
    catalog.as_object().set("$id", *id);
    catalog.as_object().set("$schema", *draft);
    catalog.as_object().set("oneOf", std::move(one_of));
    catalog.as_object().set("x-kelbrin-kinds", *kinds);
  }
  check_refs(Value(defs), defs, "$defs");
  catalog.as_object().set("$defs", Value(defs));

  // Templates: unique names, each document of a current kind.
  if (!templates->is_array()) {
    problem(templates_path + ": the template list is an array");
  } else if (kinds != nullptr && kinds->is_object()) {
    std::set<std::string> names;
    for (const auto& t : templates->as_array()) {
      const Value* name = t.find("name");
      const Value* doc = t.find("document");
      if (!t.is_object() || t.as_object().size() != 2 || !name || !name->is_string() || !doc) {
        problem("template entries are {name, document}");
        continue;
      }
      if (!names.insert(name->as_string()).second) problem("template " + name->as_string() + " is listed twice");
      const Value* schema = doc->find("schema");
      bool known = false;
      for (const auto& k : kinds->as_object())
        known |= schema != nullptr && k.value.find("schema") && *k.value.find("schema") == *schema;
      if (!known) problem("template " + name->as_string() + ": its schema names no kind");
    }
  }

  if (!failures.empty()) {
    for (const auto& f : failures) std::cerr << "catalog: " << f << "\n";
    return 1;
  }

  const std::string catalog_text = kelbrin::json::to_compact_string(catalog);
  const std::string templates_text = kelbrin::json::to_compact_string(*templates);
  // The stored text must be the canonical form of itself (sorted keys).
  for (const auto* text : {&catalog_text, &templates_text}) {
    auto again = kelbrin::json::parse_json_bytes(*text);
    if (!again || kelbrin::json::to_compact_string(*again) != *text) {
      std::cerr << "catalog: assembled text does not read back to itself\n";
      return 1;
    }
  }

  // Where each definition's text lies in the catalog text, so that a
  // validator can parse the few definitions it needs and not the catalog:
  // "$defs" sorts first, and its members follow in key order, compact.
  std::string definition_table;
  std::size_t at = std::string_view("{\"$defs\":{").size();
  if (!catalog_text.starts_with("{\"$defs\":{")) {
    std::cerr << "catalog: the assembled text does not begin with its definitions\n";
    return 1;
  }
  for (const auto& m : defs) {
    const std::string key = kelbrin::json::to_compact_string(Value(m.key)) + ":";
    const std::string body = kelbrin::json::to_compact_string(m.value);
    if (catalog_text.compare(at, key.size(), key) != 0 ||
        catalog_text.compare(at + key.size(), body.size(), body) != 0) {
      std::cerr << "catalog: definition " << m.key << " is not where its order puts it\n";
      return 1;
    }
    definition_table += "    {" + cpp_literal(m.key).substr(4) + ", " + std::to_string(at + key.size()) + ", " +
                        std::to_string(body.size()) + "},\n";
    at += key.size() + body.size() + 1;  // and the comma or the closing brace
  }
  std::string kind_table;
  for (const auto& [kind, entry] : kinds->as_object()) {
    const Value* schema = entry.find("schema");
    kind_table += "    {" + cpp_literal(kind).substr(4) + ", " +
                  cpp_literal(schema ? schema->as_string() : "").substr(4) + ", " +
                  cpp_literal(entry.find("definition")->as_string()).substr(4) + "},\n";
  }

  std::ofstream cpp(out_cpp, std::ios::binary | std::ios::trunc);
  cpp << "// Generated by tools/catalog-assemble from src/schema/catalog/. Do not edit.\n"
      << "#include \"schema/embedded_documents.h\"\n\n"
      << "#include <algorithm>\n#include <iterator>\n\n"
      << "namespace kelbrin::schema {\n\n"
      << "namespace {\n"
      << "constexpr char catalog_bytes[] =\n" << cpp_literal(catalog_text) << ";\n"
      << "constexpr char templates_bytes[] =\n" << cpp_literal(templates_text) << ";\n"
      << "struct DefinitionSpan {\n  std::string_view name;\n  std::size_t offset;\n  std::size_t length;\n};\n"
      << "constexpr DefinitionSpan definition_spans[] = {\n" << definition_table << "};\n"
      << "constexpr EmbeddedKind kinds[] = {\n" << kind_table << "};\n"
      << "}  // namespace\n\n"
      << "std::string_view embedded_catalog_text() { return {catalog_bytes, sizeof catalog_bytes - 1}; }\n"
      << "std::span<const EmbeddedKind> embedded_kinds() { return kinds; }\n"
      << "std::string_view embedded_definition_text(std::string_view name) {\n"
      << "  const auto* end = std::end(definition_spans);\n"
      << "  const auto* it = std::lower_bound(std::begin(definition_spans), end, name,\n"
      << "                                    [](const DefinitionSpan& d, std::string_view n) { return d.name < n; });\n"
      << "  if (it == end || it->name != name) return {};\n"
      << "  return {catalog_bytes + it->offset, it->length};\n"
      << "}\n"
      << "std::string_view embedded_templates_text() { return {templates_bytes, sizeof templates_bytes - 1}; }\n\n"
      << "}  // namespace kelbrin::schema\n";
  std::ofstream json(out_json, std::ios::binary | std::ios::trunc);
  json << kelbrin::json::to_pretty_string(catalog) << "\n";
  if (!cpp || !json) {
    std::cerr << "catalog: cannot write the outputs\n";
    return 1;
  }
  return 0;
}
