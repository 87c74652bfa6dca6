#include "recipes/location_history_set.h"

#include "platform/files.h"
#include "recipes/location_history_document.h"
#include "recipes/location_history_errors.h"
#include "schema/document_validation.h"
#include "store/asset_store.h"
#include "store/index_database.h"
#include "store/mutation_lock.h"
#include "store/records.h"
#include "store/revisions.h"
#include "store/store.h"
#include "store/store_files.h"
#include "store/store_values.h"

namespace kelbrin::recipes {
namespace {

bool string_equals(const json::Value& value, std::string_view text) {
  return value.is_string() && value.as_string() == text;
}

json::Value set_issue(std::string_view key, std::string_view id, const Error& error) {
  return json::make_object({{std::string(key), json::Value(id)}, {"error", store::store_error_to_value(error)}});
}

struct Collector {
  const store::Store& store;
  std::string_view recipe_id;
  const std::optional<std::string>& revision;
  const std::optional<std::string>& method_id;
  bool with_inputs;
  std::uint64_t max_total_bytes;
  json::Array entries;
  json::Array issues;
  std::uint64_t listed_bytes = 0;
};

Result<std::vector<std::string>> history_record_ids(const store::Store& store) {
  KELBRIN_TRY(store::IndexConnection index, store::open_index(store, store::IndexAccess::read));
  std::vector<std::string> ids;
  KELBRIN_CHECK(store::index_query(index, store::index_sql::record_ids_of_kind,
                                   {store::SqlParam(std::string(location_history_kind))},
                                   [&](const store::IndexRow& row) -> Result<void> {
                                     KELBRIN_TRY(std::string id, row.text(0));
                                     ids.push_back(std::move(id));
                                     return {};
                                   }));
  return ids;
}

// Reads one record and proves it against its own identity; the size is
// taken first so that an oversized file is never loaded.
Result<store::StoredRecord> read_checked_record(const store::Store& store, const std::string& id,
                                                std::uint64_t& file_bytes) {
  std::string path = store::record_path(store, location_history_kind, id);
  KELBRIN_CHECK(store::contained_path(path));
  KELBRIN_TRY(auto attributes, platform::file_attributes(path, platform::LinkMode::follow));
  if (!attributes) return fail(store::missing_file_error(path));
  file_bytes = attributes->size;
  if (file_bytes > location_history_max_bytes) {
    return fail(error_with_details(
        new_error(error_code::location_history_size_limit, std::string(location_message::persisted_too_large)),
        json::make_object({{"bytes", json::Value(file_bytes)},
                           {"file", json::Value(path)},
                           {"maxBytes", json::Value(location_history_max_bytes)}})));
  }
  KELBRIN_TRY(store::StoredRecord record, store::read_stored_record(path));
  KELBRIN_CHECK(validate_location_history_document(record.data));
  auto data_assets = store::asset_ref_from_value(record.data.member_or_null("assets"));
  if (!data_assets) return fail(json::error_from_json(data_assets.error()));
  if (record.kind != location_history_kind || record.id != value_sha256(record.data) ||
      *data_assets != record.assets) {
    return fail(error_code::location_history_invalid, std::string(location_message::record_identity));
  }
  return record;
}

void verify_inputs(Collector& c, const store::StoredRecord& record) {
  if (auto checked = store::verify_typed_asset_closure(c.store, record.assets); !checked) {
    c.issues.push_back(set_issue("recordId", record.id, checked.error()));
  }
  const json::Value& context = record.data.member_or_null("context");
  if (const json::Value* recipe_assets = context.is_object() ? context.find("recipeAssets") : nullptr) {
    auto refs = store::asset_ref_from_value(*recipe_assets);
    Result<void> checked = refs ? store::verify_typed_asset_closure(c.store, *refs)
                                : Result<void>(fail(json::error_from_json(refs.error())));
    if (!checked) {
      json::Value entry = set_issue("recordId", record.id, checked.error());
      entry.as_object().set("source", json::Value("recipeAssets"));
      c.issues.push_back(std::move(entry));
    }
  }
  std::vector<const json::Value*> expected;
  for (const json::Value* list :
       {&context.member_or_null("legacy").member_or_null("expectedInputs"),
        &context.member_or_null("expectedInputs")}) {
    if (list->is_array()) {
      for (const json::Value& input : list->as_array()) expected.push_back(&input);
    }
  }
  for (const json::Value* input : expected) {
    const json::Value& sha = input->member_or_null("sha256");
    Result<void> checked;
    if (sha.is_string()) {
      const json::Value& bytes = input->member_or_null("bytes");
      checked = store::verify_stored_asset(c.store, sha.as_string(),
                                           bytes.is_u64() ? std::optional(bytes.as_u64()) : std::nullopt);
    } else {
      checked = fail(error_code::location_history_invalid, std::string(location_message::expected_input_hash));
    }
    if (!checked) {
      json::Value entry = set_issue("recordId", record.id, checked.error());
      entry.as_object().set("input", *input);
      c.issues.push_back(std::move(entry));
    }
  }
}

Result<void> collect(Collector& c, const std::optional<std::string>& revision_in_force) {
  KELBRIN_TRY(std::vector<std::string> ids, history_record_ids(c.store));
  for (const std::string& id : ids) {
    std::uint64_t file_bytes = 0;
    auto record = read_checked_record(c.store, id, file_bytes);
    if (!record) {
      c.issues.push_back(set_issue("recordId", id, record.error()));
      continue;
    }
    const json::Value& data = record->data;
    if (!string_equals(data.member_or_null("recipeId"), c.recipe_id) || !revision_in_force ||
        !string_equals(data.member_or_null("recipeRevision"), *revision_in_force) ||
        (c.method_id && !string_equals(data.member_or_null("methodId"), *c.method_id))) {
      continue;
    }
    c.listed_bytes += file_bytes;
    if (c.listed_bytes > c.max_total_bytes) {
      return fail(error_with_details(
          new_error(error_code::location_history_set_limit, std::string(location_message::set_too_large)),
          json::make_object({{"maxBytes", json::Value(c.max_total_bytes)},
                             {"nextAction", json::Value(location_message::set_narrow_action)}})));
    }
    if (c.with_inputs) verify_inputs(c, *record);
    c.entries.push_back(store::stored_record_to_value(*record));
  }
  return {};
}

Result<json::Value> build_set(Collector& c) {
  std::optional<std::string> revision_in_force;
  if (c.revision) {
    KELBRIN_CHECK(store::check_asset_id(*c.revision));
    revision_in_force = *c.revision;
  } else if (auto manifest = store::resolve_recipe_manifest(c.store, c.recipe_id, std::nullopt)) {
    revision_in_force = manifest->revision;
  } else {
    c.issues.push_back(set_issue("recipeId", c.recipe_id, manifest.error()));
  }
  KELBRIN_CHECK(collect(c, revision_in_force));
  json::Value document = json::make_object({
      {"entries", json::Value(std::move(c.entries))},
      {"executionAdmission", json::Value(false)},
      {"issues", json::Value(std::move(c.issues))},
      {"methodId", c.method_id ? json::Value(*c.method_id) : json::Value()},
      {"recipeId", json::Value(c.recipe_id)},
      {"recipeRevision", revision_in_force ? json::Value(*revision_in_force) : json::Value()},
      {"schema", json::Value(location_history_set_schema)},
      {"semanticProof", json::Value(false)},
      {"withInputs", json::Value(c.with_inputs)},
  });
  KELBRIN_CHECK(schema::validate_document(document, "location-history-set"));
  return document;
}

}  // namespace

Result<json::Value> build_location_history_set(const store::Store& store, std::string_view recipe_id,
                                               const std::optional<std::string>& revision,
                                               const std::optional<std::string>& method_id, bool with_inputs) {
  return build_location_history_set_bounded(store, recipe_id, revision, method_id, with_inputs,
                                            location_history_set_max_bytes);
}

Result<json::Value> build_location_history_set_bounded(const store::Store& store, std::string_view recipe_id,
                                                       const std::optional<std::string>& revision,
                                                       const std::optional<std::string>& method_id,
                                                       bool with_inputs, std::uint64_t max_total_bytes) {
  Collector collector{store, recipe_id, revision, method_id, with_inputs, max_total_bytes, {}, {}, 0};
  if (!with_inputs) return build_set(collector);
  // Held to the end, so that no import or clean-up changes the assets being
  // verified; shared with other readers, so a read-only store is verified too.
  KELBRIN_TRY(store::ReadLock lock, store::ReadLock::acquire(store));
  return build_set(collector);
}

}  // namespace kelbrin::recipes
