// The structure of the embedded catalog.
#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <string>

#include "json/reader.h"
#include "json/value.h"
#include "schema/document_validation.h"
#include "schema/embedded_documents.h"
#include "schema/schema_catalog.h"
#include "schema/schema_errors.h"
#include "schema/validator.h"
#include "schema/kinds_table.h"

namespace kelbrin::schema {
namespace {

using testing::kinds_table;

// Checks the embedded catalog from three sides: its shape against kinds_table, its definitions by
// compiling them, and the separately embedded texts and kind list against the catalog itself. The
// helper defs() returns a reference into the one object that schema_catalog() keeps, so the loops
// over it make no copy. The tests share only this read-only data and can run in any order. Sizes
// are written out as numbers, so adding or removing a definition means changing them here.
const json::Object& defs() { return schema_catalog().find("$defs")->as_object(); }

TEST(SchemaCatalog, HeadHasTheFiveKeys) {
  const json::Value& c = schema_catalog();
  ASSERT_TRUE(c.is_object());
  EXPECT_EQ(c.as_object().size(), 5u);
  EXPECT_TRUE(c.find("$id")->as_string().ends_with("/schemas/v2"));
  EXPECT_EQ(c.find("$schema")->as_string(), draft_2020_12);
  // Compares addresses, not content: a second call must return the same object, which is what lets
  // defs() hand out references.
  EXPECT_EQ(&schema_catalog(), &c);  // parsed once
}

TEST(SchemaCatalog, KindsAndOneOfFollowTheTable) {
  const json::Object& kinds = catalog_kinds();
  const json::Array& one_of = schema_catalog().find("oneOf")->as_array();
  // Both sizes are asserted before the loop because it indexes members() and one_of with positions
  // from the table.
  ASSERT_EQ(kinds.size(), std::size(kinds_table));
  ASSERT_EQ(one_of.size(), std::size(kinds_table));
  std::set<std::string> ids;
  for (std::size_t i = 0; i < std::size(kinds_table); ++i) {
    const auto& row = kinds_table[i];
    SCOPED_TRACE(row.kind);
    EXPECT_EQ(kinds.members()[i].key, row.kind);
    const json::Value* entry = kinds.find(row.kind);
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->find("definition")->as_string(), row.definition);
    EXPECT_TRUE(defs().contains(row.definition));
    // Entry i of oneOf must be nothing but a reference to the definition of row i. For row 0 that
    // is {"$ref":"#/$defs/address_map"}.
    EXPECT_EQ(one_of[i], json::make_object({{"$ref", json::Value(std::string("#/$defs/") + row.definition)}}));
    if (*row.schema_id == '\0') {
      EXPECT_EQ(entry->find("schema"), nullptr);
      // With no id, "definition" is the only member left in the entry.
      EXPECT_EQ(entry->as_object().size(), 1u);
    } else {
      EXPECT_EQ(entry->find("schema")->as_string(), row.schema_id);
      EXPECT_TRUE(entry->find("schema")->as_string().ends_with(".v2"));
      // insert() reports false for an id already in the set, so two kinds cannot share one.
      EXPECT_TRUE(ids.insert(row.schema_id).second);
    }
  }
}

// No prefix here is the start of another, so a name counts for at most one family. The families
// add up to 154, and 178 - 154 leaves the 24 names checked at the end.
TEST(SchemaCatalog, DefinitionNamesComeInTheirFamilies) {
  EXPECT_EQ(defs().size(), 178u);
  const std::pair<const char*, std::size_t> families[] = {
      {"analysis_", 37}, {"cli", 21}, {"runtime", 24}, {"ss", 27}, {"store", 16},
      {"recoveryReport", 8}, {"regression", 8}, {"locationHistory", 6}, {"explanation_", 7},
  };
  std::size_t in_families = 0;
  for (const auto& [prefix, expected] : families) {
    std::size_t n = 0;
    for (const auto& m : defs()) n += m.key.starts_with(prefix);
    EXPECT_EQ(n, expected) << prefix;
    in_families += n;
  }
  EXPECT_EQ(defs().size() - in_families, 24u);
}

TEST(SchemaCatalog, EveryKindCompiles) {
  // An empty object fails every kind, through a compiled validator.
  for (const auto& row : kinds_table) {
    auto r = validate_document(json::Value::object(), row.kind);
    // A kind without a schema id is allowed to accept the empty object. If it refuses it, the
    // error code is checked as for the others.
    if (*row.schema_id == '\0' && r) continue;
    ASSERT_FALSE(r) << row.kind;
    // The code tells a document that was checked and refused from a failure of another sort, such
    // as a schema that did not compile.
    EXPECT_EQ(r.error().code, error_code::validation_failed) << row.kind << ": " << r.error().message;
  }
}

TEST(SchemaCatalog, EveryDefinitionCompiles) {
  // Also the definitions that no kind reaches yet.
  for (const auto& m : defs()) {
    // Each schema carries the whole $defs, so references between definitions resolve, and its root
    // refers to the one definition under test.
    json::Value schema = json::make_object({
        {"$schema", json::Value(draft_2020_12)},
        {"$defs", *schema_catalog().find("$defs")},
        {"$ref", json::Value("#/$defs/" + escape_pointer_token(m.key))},
    });
    auto compiled = CompiledSchema::compile(std::move(schema));
    EXPECT_TRUE(compiled) << m.key << ": " << (compiled ? "" : compiled.error().message);
  }
}

// What a validator of one kind parses instead of the catalog: each
// definition's own text, and the definitions it reaches.
TEST(SchemaCatalog, DefinitionsReadAloneAsInTheCatalog) {
  for (const auto& m : defs()) {
    SCOPED_TRACE(m.key);
    auto alone = json::parse_json_bytes(embedded_definition_text(m.key));
    ASSERT_TRUE(alone);
    // Compares parsed values, so spacing in the embedded text does not matter.
    EXPECT_EQ(*alone, m.value);
    // The closure holds every definition a compiled reference reaches.
    const json::Value closure = definition_closure(m.key);
    ASSERT_TRUE(closure.is_object());
    for (const auto& d : closure.find("$defs")->as_object()) EXPECT_EQ(d.value, *defs().find(d.key));
    // This schema has no $defs of its own. Its reference can only be resolved through the closure
    // passed as the second argument, so a definition missing there fails the compile.
    json::Value schema = json::make_object({
        {"$schema", json::Value(draft_2020_12)},
        {"$ref", json::Value("#/$defs/" + escape_pointer_token(m.key))},
    });
    auto compiled = CompiledSchema::compile(std::move(schema), closure);
    EXPECT_TRUE(compiled) << (compiled ? "" : compiled.error().message);
  }
  EXPECT_EQ(embedded_definition_text("no_such_definition"), "");
  EXPECT_TRUE(definition_closure("no_such_definition").is_null());

  // The embedded kind list must match the catalog's kinds entry by entry and in the same order.
  // The sizes come first because the loop uses one index for both.
  ASSERT_EQ(embedded_kinds().size(), catalog_kinds().size());
  for (std::size_t i = 0; i < embedded_kinds().size(); ++i) {
    const EmbeddedKind& kind = embedded_kinds()[i];
    const json::Member& entry = catalog_kinds().members()[i];
    EXPECT_EQ(kind.kind, entry.key);
    EXPECT_EQ(kind.definition, entry.value.find("definition")->as_string());
    const json::Value* id = entry.value.find("schema");
    EXPECT_EQ(kind.schema_id, id != nullptr ? id->as_string() : "");
  }
}

// A missing description or one that is not a string counts as no placeholder. The marker has to
// stand at the very start of the text.
bool is_placeholder(const json::Value& definition) {
  const json::Value* d = definition.find("description");
  return d != nullptr && d->is_string() && d->as_string().starts_with(placeholder_marker);
}

// A list for the owners of the remaining definitions, not a failure.
TEST(SchemaCatalog, ListsPlaceholders) {
  std::vector<std::string> kinds, definitions;
  // A kind is listed when its definition is a placeholder, so that definition turns up in the
  // second list as well.
  for (const auto& row : kinds_table)
    if (is_placeholder(*defs().find(row.definition))) kinds.emplace_back(row.kind);
  for (const auto& m : defs())
    if (is_placeholder(m.value)) definitions.push_back(m.key);
  std::cout << "placeholder kinds (" << kinds.size() << "):";
  for (const auto& k : kinds) std::cout << " " << k;
  std::cout << "\nplaceholder definitions (" << definitions.size() << "):";
  for (const auto& d : definitions) std::cout << " " << d;
  std::cout << "\n";
}

}  // namespace
}  // namespace kelbrin::schema
