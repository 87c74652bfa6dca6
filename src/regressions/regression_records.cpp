/*
 * Selects stored records by kind and recipe, then lists them or removes them. The store is queried
 * by kind alone, and the recipe is matched afterwards against each record's JSON document. Removal
 * takes two steps: without `execute` the matching records and their assets are only reported, and
 * with it the same selection is deleted. No state is kept between the two calls, so the second one
 * selects afresh.
 */
#include "regressions/regression_records.h"

#include "regressions/regression_case.h"
#include "regressions/regression_errors.h"
#include "regressions/regression_helpers.h"
#include "store/asset_retention.h"
#include "store/deletion.h"
#include "store/revisions.h"
#include "store/storage_usage_json.h"

namespace kelbrin::regressions {
namespace {

// A missing key, a non-string member and a document that is not an object all count as unequal, so
// malformed records are filtered out instead of raising an error.
bool string_member_equals(const json::Value& data, std::string_view key, std::string_view text) {
  const json::Value* m = data.is_object() ? data.find(key) : nullptr;
  return m != nullptr && m->is_string() && m->as_string() == text;
}

}  // namespace

Result<std::vector<store::StoredRecord>> list_regression_cases(const store::Store& store, std::string_view recipe) {
  KELBRIN_TRY(std::vector<store::StoredRecord> records, store::list_records(store, case_record_kind));
  std::erase_if(records, [&](const store::StoredRecord& r) { return !string_member_equals(r.data, "recipeId", recipe); });
  return records;
}

Result<json::Value> list_regression_case_answer(const store::Store& store, std::string_view recipe) {
  KELBRIN_TRY(std::vector<store::StoredRecord> records, list_regression_cases(store, recipe));
  return json::make_object({{"recipeId", json::Value(recipe)}, {"cases", json::Value(case_refs_to_json(records))}});
}

Result<std::string_view> regression_record_kind(const std::optional<std::string>& word) {
  // An absent word and "case" are the same choice; an empty word is not absent and is refused like
  // any other unknown one.
  if (!word || *word == "case") return case_record_kind;
  if (*word == "reader") return reader_record_kind;
  if (*word == "run") return run_record_kind;
  return fail(error_code::kind_invalid, std::string(message::kind_invalid));
}

Result<json::Value> delete_regression_records(const store::Store& store, const DeleteRequest& request) {
  KELBRIN_TRY(std::string_view kind, regression_record_kind(request.kind));
  KELBRIN_TRY(std::vector<store::StoredRecord> records, store::list_records(store, kind));
  // The id may be the store's record id or the document's own "id". Several records can therefore
  // match, for example one stored under "x" and another whose document says "x", and each of them
  // is previewed or deleted.
  std::erase_if(records, [&](const store::StoredRecord& r) {
    return !string_member_equals(r.data, "recipeId", request.recipe) ||
           !(r.id == request.id || string_member_equals(r.data, "id", request.id));
  });
  if (records.empty()) return fail(error_code::cases_missing, std::string(message::artifact_not_found));
  // The preview returns before anything is changed.
  if (!request.execute) {
    return json::make_object({{"executeRequired", json::Value(true)},
                              {"kind", json::Value(kind)},
                              {"records", json::Value(id_assets_to_json(records))},
                              {"nextAction", json::Value(message::delete_next_action)}});
  }
  // Removal goes record by record and a failure ends the call, so records deleted before it stay
  // deleted.
  for (const store::StoredRecord& r : records) KELBRIN_CHECK(store::delete_record(store, kind, r.id));
  // Usage is read after the removals so that the answer describes the store as they left it.
  KELBRIN_TRY(store::StorageUsage usage, store::asset_storage_status(store));
  return json::make_object({{"deleted", json::Value(static_cast<std::uint64_t>(records.size()))},
                            {"kind", json::Value(kind)},
                            {"usage", store::storage_usage_to_json(usage)}});
}

}  // namespace kelbrin::regressions
