/*
 * Reads, writes and validates recipe documents. One record drives both reading and writing and
 * settles which members exist; validate_recipe_document then applies the rules on content, going
 * from specific checks to the full schema. check_new_recipe_methods adds checks on locator methods
 * and profile programs that validation alone does not run. check_recipe_document chains all three
 * stages for a raw JSON value, and the first failure ends the run, so the order of the checks
 * decides which error a caller sees.
 */
#include "store/recipe_document.h"

#include <array>
#include <set>
#include <string_view>

#include "analysis/locator/locator_loader.h"
#include "core/build_identity.h"
#include "core/text.h"
#include "json/record.h"
#include "runtime/profile/bounded/bounded_checks.h"
#include "runtime/profile/bounded/bounded_program.h"
#include "schema/document_validation.h"
#include "store/asset_refs.h"
#include "store/json_members_internal.h"
#include "store/store_files.h"
#include "store/store_identity.h"
#include "store/store_values.h"

namespace kelbrin::store {
namespace {

namespace msg {
constexpr std::string_view schema = "expected kelbrin.recipe.v2; use assets migrate or recipes import for an explicit historical conversion";
constexpr std::string_view id = "expected kelbrin.recipe.v2 and a nonempty recipe id";
constexpr std::string_view name = "name must be nonempty and at most 1024 bytes";
constexpr std::string_view shape = "expected an object, array or null";
constexpr std::string_view parameters = "named parameters must be an object";
constexpr std::string_view method_object = "locator methods must be objects";
constexpr std::string_view method_id = "method id must be nonempty and unique";
/// A method id is a store id of the records that name it (receipts, history).
constexpr std::string_view method_id_long = "method id exceeds 1024 bytes";
constexpr std::string_view script_entry = "script reader requires a declared entry";
constexpr std::string_view profile_required = "profile reader requires the preserved profile AST";
constexpr std::string_view profile_object = "profile AST must be an object";
constexpr std::string_view reader_kind = "reader.kind must be profile or script";
constexpr std::string_view reader_explicit = "reader requires an explicit profile or script kind";
constexpr std::string_view metadata_unknown = "metadata extension is not registered";
constexpr std::string_view metadata_type = "metadata value has the wrong registered type";
constexpr std::string_view profile_version =
    "use assets migrate --kind profile or recipes import to convert the historical AST";
constexpr std::string_view locator_version =
    "use assets migrate --kind locator or recipes import to convert a historical locator";
}  // namespace msg

constexpr std::string_view profile_schema = "kelbrin.profile.v2";
constexpr std::string_view locator_schema = "kelbrin.locator.v2";

// Puts the JSON pointer of the offending member into the error details under "path", so that a
// caller can find it without parsing the message.
Error at_path(std::string_view code, std::string_view text, std::string pointer) {
  json::Object details;
  details.set("path", json::Value(std::move(pointer)));
  return error_with_details(new_error(code, std::string(text)), json::Value(std::move(details)));
}

// The limit counts bytes, not characters, so text outside ASCII reaches it sooner. Text that
// is_blank_text reports as blank is refused too.
bool id_text_ok(std::string_view text) {
  return text.size() <= recipe_id_max_bytes && !is_blank_text(text);
}

// Numbers, strings and booleans are refused here; what an object or array holds is left to the
// schema check at the end of validation.
bool free_shape_ok(const json::Value& v) { return v.is_null() || v.is_array() || v.is_object(); }

enum class MetadataType : std::uint8_t { object_or_array, object, build_identity, string, string_list };

struct MetadataExtension {
  std::string_view key;
  MetadataType type;
};

// A closed list: a metadata key without a row here makes the recipe invalid. Lookup scans every
// row, so the order carries no meaning. Keep the array size equal to the number of rows, because a
// spare slot would be zero-filled and register the empty key.
constexpr std::array<MetadataExtension, 12> metadata_extensions = {{
    {"algorithmPrerequisites", MetadataType::object_or_array},
    {"bindings", MetadataType::object},
    {"bindingsIdentity", MetadataType::build_identity},
    {"description", MetadataType::string},
    {"legacyCompatibility", MetadataType::object},
    {"legacyOriginal", MetadataType::object},
    {"legacySchema", MetadataType::string},
    {"migration", MetadataType::object},
    {"missingLegacyProfile", MetadataType::string},
    {"provenance", MetadataType::object},
    {"source", MetadataType::object},
    {"tags", MetadataType::string_list},
}};

bool metadata_type_ok(MetadataType type, const json::Value& v) {
  switch (type) {
    case MetadataType::object_or_array: return v.is_object() || v.is_array();
    case MetadataType::object: return v.is_object();
    case MetadataType::string: return v.is_string();
    case MetadataType::string_list:
      // An empty list passes; one element that is not a string fails the whole list.
      if (!v.is_array()) return false;
      for (const json::Value& e : v.as_array()) {
        if (!e.is_string()) return false;
      }
      return true;
    case MetadataType::build_identity: return build_identity_is_valid(build_identity_from_value_in_store(v));
  }
  // Reached only for a value outside the enumeration, which then counts as a mismatch.
  return false;
}

// A null reader is valid and means that the recipe has none. Success for a profile reader
// guarantees an object under "profile", which validate_recipe_document relies on when it
// dereferences that member.
Result<void> check_reader(const json::Value& reader) {
  if (reader.is_null()) return {};
  const json::Value* kind = string_member(reader, "kind");
  if (kind == nullptr) return fail(at_path(error_code::reader_invalid, msg::reader_explicit, "/reader/kind"));
  if (kind->as_string() == "script") {
    const json::Value* entry = string_member(reader, "entry");
    if (entry == nullptr) return fail(error_code::reader_invalid, std::string(msg::script_entry));
    // The path check's own error code is kept, and only the details are set to point at the entry.
    auto checked = closure_relative_path(entry->as_string());
    if (!checked) {
      json::Object details;
      details.set("instancePointer", json::Value("/reader/entry"));
      return fail(error_with_details(std::move(checked.error()), json::Value(std::move(details))));
    }
    return {};
  }
  if (kind->as_string() == "profile") {
    const json::Value* profile = reader.find("profile");
    if (profile == nullptr) return fail(error_code::reader_invalid, std::string(msg::profile_required));
    if (!profile->is_object()) {
      return fail(at_path(error_code::reader_invalid, msg::profile_object, "/reader/profile"));
    }
    return {};
  }
  return fail(error_code::reader_invalid, std::string(msg::reader_kind));
}

}  // namespace

const json::Record<RecipeDocument>& recipe_document_record() {
  using namespace json;
  using R = RecipeDocument;
  // Built once, on the first call, and shared from then on. Only schema and id must be present; an
  // unknown key at the top level fails the read, so a new member needs a field here before any
  // document may use it.
  static const auto r = record<R>(
      "RecipeDocument", unknown_keys::refuse, field("schema", &R::schema, codec::text),
      field("id", &R::id, codec::text),
      field("name", &R::name, codec::optional(codec::text), presence::defaulted_optional),
      field("output", &R::output, codec::any_value, presence::defaulted),
      field("structure", &R::structure, codec::any_value, presence::defaulted),
      field("methods", &R::methods, codec::list(codec::any_value), presence::defaulted),
      field("reader", &R::reader, codec::any_value, presence::defaulted),
      field("checks", &R::checks, codec::any_value, presence::defaulted),
      field("parameters", &R::parameters, codec::any_value, presence::defaulted),
      field("assets", &R::assets, codec::list(asset_ref_record()), presence::defaulted),
      field("metadata", &R::metadata, codec::map(codec::any_value), presence::defaulted));
  return r;
}

// Checks only member names and types. A caller that needs a valid recipe must still run
// validate_recipe_document on the result.
json::ReadResult<RecipeDocument> recipe_document_from_value_in_store(json::Value value) {
  return json::read_value(recipe_document_record(), std::move(value));
}

json::Value recipe_document_to_value(const RecipeDocument& recipe) {
  return json::write(recipe_document_record(), recipe);
}

Result<void> validate_recipe_document(const RecipeDocument& recipe) {
  // Tested first, so a recipe of another schema gets the advice on conversion rather than
  // complaints about its individual fields.
  if (recipe.schema != recipe_schema) {
    return fail(at_path(error_code::asset_migration_required, msg::schema, "/schema"));
  }
  if (!id_text_ok(recipe.id)) return fail(error_code::recipe_invalid, std::string(msg::id));
  if (recipe.name && !id_text_ok(*recipe.name)) {
    return fail(at_path(error_code::recipe_invalid, msg::name, "/name"));
  }
  const std::pair<std::string_view, const json::Value*> shapes[] = {
      {"/output", &recipe.output}, {"/structure", &recipe.structure}, {"/checks", &recipe.checks}};
  for (const auto& [pointer, value] : shapes) {
    if (!free_shape_ok(*value)) return fail(at_path(error_code::recipe_field_invalid, msg::shape, std::string(pointer)));
  }
  if (!recipe.parameters.is_null() && !recipe.parameters.is_object()) {
    return fail(at_path(error_code::recipe_field_invalid, msg::parameters, "/parameters"));
  }
  // The views point into the ids held by recipe.methods, which stay unchanged for the whole call,
  // so no id is copied.
  std::set<std::string_view> seen_ids;
  for (std::size_t i = 0; i < recipe.methods.size(); ++i) {
    const json::Value& method = recipe.methods[i];
    const std::string pointer = "/methods/" + std::to_string(i);
    if (!method.is_object()) return fail(at_path(error_code::recipe_method_invalid, msg::method_object, pointer));
    if (const json::Value* id = string_member(method, "id")) {
      // The insert both records the id and detects a repeat: if methods 0 and 2 are both "a", the
      // error names /methods/2/id. A method without a string id skips these tests.
      if (id->as_string().empty() || !seen_ids.insert(id->as_string()).second) {
        return fail(at_path(error_code::recipe_method_invalid, msg::method_id, pointer + "/id"));
      }
      if (id->as_string().size() > recipe_id_max_bytes) {
        return fail(at_path(error_code::recipe_method_invalid, msg::method_id_long, pointer + "/id"));
      }
    }
  }
  // Must stay ahead of the profile schema test below, which dereferences the "profile" member
  // without looking for null.
  KELBRIN_CHECK(check_reader(recipe.reader));
  for (const auto& [key, value] : recipe.metadata) {
    const MetadataExtension* found = nullptr;
    for (const MetadataExtension& extension : metadata_extensions) {
      if (extension.key == key) found = &extension;
    }
    if (found == nullptr) return fail(at_path(error_code::recipe_metadata_unknown, msg::metadata_unknown, "/metadata/" + key));
    if (!metadata_type_ok(found->type, value)) {
      return fail(at_path(error_code::recipe_metadata_invalid, msg::metadata_type, "/metadata/" + key));
    }
  }
  for (const AssetRef& asset : recipe.assets) KELBRIN_CHECK(validate_asset_ref(asset));
  // The version tests follow the structural ones, so a recipe with both an unregistered metadata
  // key and a historical profile reports the metadata key first.
  if (const json::Value* kind = string_member(recipe.reader, "kind"); kind != nullptr && kind->as_string() == "profile") {
    const json::Value* schema = string_member(*recipe.reader.find("profile"), "schema");
    if (schema == nullptr || schema->as_string() != profile_schema) {
      return fail(at_path(error_code::asset_migration_required, msg::profile_version, "/reader/profile/schema"));
    }
  }
  for (std::size_t i = 0; i < recipe.methods.size(); ++i) {
    const json::Value* schema = string_member(recipe.methods[i], "schema");
    // Compared before the schema validation of the method, so a historical locator is answered
    // with the conversion hint instead of a general schema error.
    if (schema == nullptr || schema->as_string() != locator_schema) {
      return fail(at_path(error_code::asset_migration_required, msg::locator_version,
                          "/methods/" + std::to_string(i) + "/schema"));
    }
    KELBRIN_CHECK(schema::validate_current_asset(recipe.methods[i]));
  }
  // The record is written back to JSON and checked as a whole. It comes last so that the checks
  // above can report their more specific codes and pointers first.
  return schema::validate_document(recipe_document_to_value(recipe), "recipe");
}

// Kept apart from validate_recipe_document, so a caller can validate a recipe without applying
// these further limits to its methods and programs.
Result<void> check_new_recipe_methods(const RecipeDocument& recipe) {
  for (std::size_t i = 0; i < recipe.methods.size(); ++i) {
    KELBRIN_CHECK(analysis::check_external_methods(recipe.methods[i], "/methods/" + std::to_string(i)));
  }
  // A profile reader's bounded programs are refused here as its run would
  // refuse them, naming the member.
  const json::Value* kind = recipe.reader.is_object() ? recipe.reader.find("kind") : nullptr;
  const json::Value* profile = recipe.reader.is_object() ? recipe.reader.find("profile") : nullptr;
  if (kind != nullptr && kind->is_string() && kind->as_string() == "profile" && profile != nullptr) {
    KELBRIN_CHECK(runtime::bounded::under_member(runtime::bounded::check_profile_programs(*profile), "reader/profile"));
  }
  return {};
}

Result<void> check_recipe_document(const json::Value& document) {
  // Reading fails on wrong member types or unknown keys before any rule on content is applied; the
  // typed recipe is then used for both later stages and discarded.
  KELBRIN_TRY(RecipeDocument recipe, json::read(recipe_document_record(), document));
  KELBRIN_CHECK(validate_recipe_document(recipe));
  return check_new_recipe_methods(recipe);
}

}  // namespace kelbrin::store
