// What `validate` runs after the catalog check, kind by kind: the owner's
// rules, the catalog alone, or an error saying that the owner's rules are
// not available, never a document called valid without them.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cli/commands/validate.h"
#include "schema/schema_catalog.h"
#include "schema/templates.h"

namespace kelbrin::cli {
namespace {

constexpr SemanticRule checked = SemanticRule::owner_check;
constexpr SemanticRule catalog = SemanticRule::catalog_only;
constexpr SemanticRule missing = SemanticRule::not_available;

// Every catalog kind and what follows its catalog check. When an owner
// builds its kind's rules, its line here turns to `checked`.
const std::map<std::string, SemanticRule> expected_rules = {
    {"address-map", catalog},
    {"analysis-index", catalog},
    {"analysis-input", checked},
    {"asset-migration-record", catalog},
    {"binary-asset", checked},
    {"binary-recipe-verification", checked},
    {"bundle", checked},
    {"corroboration", catalog},
    {"encoded-asset", checked},
    {"external-request", catalog},
    {"external-result", catalog},
    {"function-matches", checked},
    {"location-history", checked},
    {"location-history-set", checked},
    {"locator", checked},
    {"locator-resolution", catalog},
    {"memory-fixture", checked},
    {"memory-snapshot", checked},
    {"operation", checked},
    {"profile", checked},
    {"read-explanation", checked},
    {"recipe", checked},
    {"recipe-manifest", checked},
    {"record", checked},
    {"recovery-report", checked},
    {"regression-case", checked},
    {"regression-reader", checked},
    {"regression-report", checked},
    {"run-recording", checked},
    {"runtime-find", catalog},
    {"runtime-recording", checked},
    {"script-recording", checked},
    {"structured-snapshot", checked},
    {"structured-snapshot-diff", checked},
    {"structured-snapshot-plan", checked},
    {"types", catalog},
    {"value-scan", checked},
    {"workspace", catalog},
};

TEST(ValidateSemantics, EveryCatalogKindHasItsRule) {
  std::size_t kinds_with_ids = 0;
  for (const json::Member& kind : schema::catalog_kinds()) {
    const json::Value* schema_id = kind.value.find("schema");
    if (schema_id == nullptr) continue;  // location-history-input has no document form
    ++kinds_with_ids;
    auto expected = expected_rules.find(kind.key);
    ASSERT_NE(expected, expected_rules.end()) << kind.key << " is missing from this list";
    EXPECT_EQ(semantic_rule_of(schema_id->as_string()), expected->second) << kind.key;
  }
  EXPECT_EQ(kinds_with_ids, expected_rules.size());
  EXPECT_EQ(semantic_rule_of("kelbrin.unknown.v2"), missing);
}

// A template of each kind without its owner's rules is refused with its own
// code; one of each other kind passes.
TEST(ValidateSemantics, KindsWithoutTheirRulesAreNeverValid) {
  for (const json::Value& entry : schema::template_catalog()) {
    const json::Value* document = entry.find("document");
    ASSERT_NE(document, nullptr);
    const json::Value* schema_id = document->find("schema");
    if (schema_id == nullptr || !schema_id->is_string()) continue;
    SCOPED_TRACE(schema_id->as_string());
    Result<void> checked_document = validate_document_semantics(*document);
    if (semantic_rule_of(schema_id->as_string()) == missing) {
      ASSERT_FALSE(checked_document);
      EXPECT_EQ(checked_document.error().code, "SEMANTIC_CHECK_UNAVAILABLE");
      EXPECT_EQ(checked_document.error().message, semantic_check_unavailable_message);
      EXPECT_EQ(*checked_document.error().details.find("schema"), *schema_id);
    } else {
      EXPECT_TRUE(checked_document) << checked_document.error().code;
    }
  }
}

}  // namespace
}  // namespace kelbrin::cli
