#include "recipes/reader_readiness.h"

#include <set>
#include <string>

#include "json/identity_records.h"
#include "recipes/reader_binding_classification.h"

namespace kelbrin::recipes {
namespace {

enum class ReaderKind { none, profile, script };

ReaderKind reader_kind(const json::Value& reader) {
  const json::Value* kind = reader.is_object() ? reader.find("kind") : nullptr;
  if (kind == nullptr || !kind->is_string()) return ReaderKind::none;
  if (kind->as_string() == "profile") return ReaderKind::profile;
  if (kind->as_string() == "script") return ReaderKind::script;
  return ReaderKind::none;
}

std::optional<json::Value> next_with(const json::Array& records, std::size_t& position, std::string_view key,
                                     bool wanted) {
  while (position < records.size()) {
    const json::Value& record = records[position++];
    const json::Value* flag = record.is_object() ? record.find(key) : nullptr;
    if (flag != nullptr && flag->is_bool() && flag->as_bool() == wanted) return record;
  }
  return std::nullopt;
}

json::Value declaration(json::Value value) {
  return json::make_object(
      {{"role", json::Value(readiness_text::declaration_only)}, {"value", std::move(value)}});
}

json::Value semantic_admission(const store::RecipeDocument& recipe) {
  if (recipe.checks.is_object()) {
    if (const json::Value* declared = recipe.checks.find("semanticAdmission")) return *declared;
  }
  auto metadata = recipe.metadata.find("semanticAdmission");
  if (metadata != recipe.metadata.end()) return metadata->second;
  return json::Value();
}

}  // namespace

std::optional<json::Value> next_not_formally_bound(const json::Array& records, std::size_t& position) {
  return next_with(records, position, "formallyBound", false);
}

std::optional<json::Value> next_blocking_target_reader(const json::Array& records, std::size_t& position) {
  return next_with(records, position, "blocksTargetReader", true);
}

json::Value check_reader_readiness(const store::RecipeDocument& recipe, const BuildIdentity& source,
                                   const BuildIdentity& target,
                                   const std::set<std::string, std::less<>>& unverified_methods) {
  const ReaderKind kind = reader_kind(recipe.reader);
  ReaderBindingWalk walk{{}, recipe, source, target, true, &unverified_methods};
  if (kind == ReaderKind::profile) classify_reader_bindings(walk, recipe.reader, "/reader", std::nullopt, 0);

  json::Array unbound;
  json::Array blocked;
  std::size_t position = 0;
  while (auto record = next_not_formally_bound(walk.inputs, position)) unbound.push_back(std::move(*record));
  position = 0;
  while (auto record = next_blocking_target_reader(walk.inputs, position)) blocked.push_back(std::move(*record));

  const bool ready = walk.inspection_complete && blocked.empty();
  const bool reader_scope = kind == ReaderKind::profile && ready && unbound.empty();
  std::set<std::string> fields;
  for (const json::Value& record : blocked) {
    const json::Value* field = record.find("field");
    if (field != nullptr && field->is_string()) fields.insert(field->as_string());
  }
  json::Array affected;
  for (const std::string& field : fields) affected.emplace_back(field);

  std::string_view next = readiness_text::next_none;
  if (kind == ReaderKind::script) next = readiness_text::next_script;
  if (kind == ReaderKind::profile) next = ready ? readiness_text::next_ready : readiness_text::next_blocked;
  const json::Value* reader_kind_member = recipe.reader.is_object() ? recipe.reader.find("kind") : nullptr;

  return json::make_object({
      {"ready", ready},
      {"scope", json::Value(reader_scope ? readiness_text::scope_reader : readiness_text::scope_locator)},
      {"source", json::build_identity_to_json(source)},
      {"target", json::build_identity_to_json(target)},
      {"crossBuild", is_cross_build(source, target)},
      {"readerKind", reader_kind_member != nullptr ? *reader_kind_member : json::Value()},
      {"readerDeclared", kind != ReaderKind::none},
      {"addressInputs", json::Value(std::move(walk.inputs))},
      {"unboundFields", json::Value(std::move(unbound))},
      {"blockedInputs", json::Value(std::move(blocked))},
      {"affectedFields", json::Value(std::move(affected))},
      {"inspectionComplete", walk.inspection_complete},
      {"scriptInspection", json::Value(kind == ReaderKind::script ? readiness_text::script_inspection
                                                                  : readiness_text::not_applicable)},
      {"declaredChecks", declaration(recipe.checks)},
      {"declaredOutputScope", declaration(recipe.output)},
      {"semanticAdmission", declaration(semantic_admission(recipe))},
      {"semanticProof", false},
      {"readerRewritten", false},
      {"structureBindingsApplied", false},
      {"nextAction", json::Value(next)},
  });
}

}  // namespace kelbrin::recipes
