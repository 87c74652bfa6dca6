#include "schema/document_validation.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "schema/embedded_documents.h"
#include "schema/schema_catalog.h"
#include "schema/schema_errors.h"
#include "schema/validator.h"

namespace kelbrin::schema {

namespace {

class ValidatorCache {
 public:
  Result<std::shared_ptr<const CompiledSchema>> get(std::string_view kind, std::string_view definition) {
    std::lock_guard lock(mutex_);
    if (poisoned_) return fail(error_code::cache_failed, std::string(message::cache_failed));
    if (auto it = validators_.find(kind); it != validators_.end()) return it->second;
    // Stays set if compiling leaves this scope by an exception, so that
    // later callers see an unusable cache instead of a half-made entry.
    poisoned_ = true;
    // The references lead into the definitions this kind needs, parsed
    // once and kept as long as the program: they are never copied.
    const json::Value& references =
        *references_.emplace_back(std::make_unique<const json::Value>(definition_closure(definition)));
    json::Value schema = json::make_object({
        {"$schema", json::Value(draft_2020_12)},
        {"$ref", json::Value("#/$defs/" + std::string(definition))},
    });
    auto compiled = CompiledSchema::compile(std::move(schema), references);
    poisoned_ = false;
    if (!compiled) {
      return fail(error_code::catalog_invalid, std::string(kind) + ": " + compiled.error().message);
    }
    ++compiled_;
    auto shared = std::make_shared<const CompiledSchema>(std::move(*compiled));
    validators_.emplace(std::string(kind), shared);
    return shared;
  }

  std::size_t compiled() const { return compiled_.load(); }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  std::map<std::string, std::shared_ptr<const CompiledSchema>, std::less<>> validators_;
  std::vector<std::unique_ptr<const json::Value>> references_;
  std::atomic<std::size_t> compiled_{0};
};

ValidatorCache& cache() {
  static ValidatorCache instance;
  return instance;
}

const EmbeddedKind* embedded_kind(std::string_view kind) {
  const std::span<const EmbeddedKind> kinds = embedded_kinds();
  const auto it = std::ranges::lower_bound(kinds, kind, {}, &EmbeddedKind::kind);
  return it != kinds.end() && it->kind == kind ? &*it : nullptr;
}

json::Value problem_entry(Problem p) {
  return json::make_object({
      {"instancePointer", json::Value(std::move(p.instance_pointer))},
      {"keyword", json::Value(std::move(p.keyword))},
      {"message", json::Value(std::move(p.message))},
      {"schemaPointer", json::Value(std::move(p.schema_pointer))},
  });
}

}  // namespace

Result<void> validate_document(const json::Value& document, std::string_view kind) {
  const EmbeddedKind* entry = embedded_kind(kind);
  if (entry == nullptr) return fail(error_code::asset_kind_unknown, std::string(kind));
  KELBRIN_TRY(auto validator, cache().get(kind, entry->definition));
  KELBRIN_TRY(auto problems, validator->validate(document, max_reported_problems));
  if (problems.empty()) return {};
  json::Array errors;
  errors.reserve(problems.size());
  for (auto& p : problems) errors.push_back(problem_entry(std::move(p)));
  return fail(error_with_details(
      new_error(error_code::validation_failed, std::string(kind) + " does not match its current template"),
      json::make_object({
          {"errorLimit", json::Value(max_reported_problems)},
          {"errors", json::Value(std::move(errors))},
          {"kind", json::Value(kind)},
      })));
}

Result<DefinitionMatcher> DefinitionMatcher::of(std::string_view definition) {
  // Kinds are words, so this key never names one.
  const std::string key = "#/$defs/" + std::string(definition);
  if (embedded_definition_text(definition).empty()) {
    return fail(error_code::catalog_invalid, key + ": no such definition");
  }
  KELBRIN_TRY(auto validator, cache().get(key, definition));
  return DefinitionMatcher(std::move(validator));
}

Result<bool> DefinitionMatcher::matches(const json::Value& value) const { return validator_->is_valid(value); }

Result<bool> matches_definition(const json::Value& value, std::string_view definition) {
  KELBRIN_TRY(DefinitionMatcher matcher, DefinitionMatcher::of(definition));
  return matcher.matches(value);
}

std::optional<std::string> kind_of_schema(std::string_view schema_id) {
  for (const EmbeddedKind& entry : embedded_kinds()) {
    if (!entry.schema_id.empty() && entry.schema_id == schema_id) return std::string(entry.kind);
  }
  return std::nullopt;
}

Result<void> validate_current_asset(const json::Value& document) {
  const json::Value* schema = document.find("schema");
  if (schema == nullptr || !schema->is_string()) {
    return fail(error_with_details(
        new_error(error_code::schema_required, std::string(message::schema_required)),
        json::make_object({
            {"instancePointer", json::Value("/schema")},
            {"nextAction", json::Value(message::templates_or_migrate_action)},
        })));
  }
  auto kind = kind_of_schema(schema->as_string());
  if (!kind) {
    return fail(error_with_details(
        new_error(error_code::migration_required,
                  std::string(message::unsupported_schema_prefix) + schema->as_string()),
        json::make_object({
            {"instancePointer", json::Value("/schema")},
            {"nextAction", json::Value(message::migrate_action)},
            {"supported", json::Value(catalog_kinds())},
        })));
  }
  return validate_document(document, *kind);
}

std::optional<json::Value> validation_schema_of_kind(std::string_view kind) {
  const json::Value* entry = catalog_kinds().find(kind);
  const json::Value* definition = entry ? entry->find("definition") : nullptr;
  if (definition == nullptr || !definition->is_string()) return std::nullopt;
  return json::make_object({
      {"$schema", json::Value(draft_2020_12)},
      {"$defs", *schema_catalog().find("$defs")},
      {"$ref", json::Value("#/$defs/" + definition->as_string())},
  });
}

std::size_t compiled_validator_count() { return cache().compiled(); }

}  // namespace kelbrin::schema
