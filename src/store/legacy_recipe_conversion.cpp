/*
 * Turns a historical JSON document into a kelbrin.recipe.v2 record. The document is first sorted
 * into a family by its schema text or, lacking one, by its members, and that family decides where
 * its profile and methods are looked for. A current recipe is only read and validated; from any
 * other, the id, name, profile, methods, output and structure are gathered, with profile and
 * methods passing through converters the caller supplies. The source document is kept whole in the
 * result's metadata, and the finished recipe is validated last. The first failure on the way ends
 * the conversion, so no partial recipe is returned.
 */
#include "store/legacy_recipe_conversion.h"

#include <algorithm>
#include <array>
#include <optional>
#include <string>

#include "core/text.h"
#include "json/reader.h"
#include "json/record.h"
#include "platform/files.h"
#include "platform/path.h"
#include "schema/document_validation.h"
#include "store/store_files.h"

namespace kelbrin::store {
namespace {

namespace msg {
constexpr std::string_view not_registered = "historical schema is not registered for recipe conversion";
constexpr std::string_view profile_unsupported = "only kelbrin.profile.v2 profiles are converted here";
constexpr std::string_view method_unsupported = "only kelbrin.locator.v2 methods are converted here";
}  // namespace msg

constexpr std::string_view fallback_id = "legacy-import";

// Decides where content is looked for: a profile document is itself the profile, and an anchor
// without a method list is itself the one method. The value schemaless has no entry in the table
// below; recognise assigns it by shape.
enum class Family : std::uint8_t { current, recipe, profile, anchor, methods_only, schemaless };

struct KnownSchema {
  std::string_view id;
  Family family;
};

// Matched by exact text, so a schema not listed here is refused even if its document has a
// familiar shape. The array size must grow with the list.
constexpr std::array<KnownSchema, 13> known_schemas{{
    {"kelbrin.recipe.v2", Family::current},
    {"kelbrin.recipe.v1", Family::recipe},
    {"kelbrin.profile.v1", Family::profile},
    {"kelbrin.profile.v2", Family::profile},
    {"kelbrin.anchor.v1", Family::anchor},
    {"kelbrin.content-anchor.v1", Family::anchor},
    {"kelbrin.data-anchor.v1", Family::anchor},
    {"kelbrin.anchor-candidate.v1", Family::anchor},
    {"kelbrin.find-recipe.v1", Family::anchor},
    {"kelbrin.capability.v1", Family::methods_only},
    {"kelbrin.recipe-bundle.v1", Family::methods_only},
    {"kelbrin.recipe-bundle.v2", Family::methods_only},
    {"kelbrin.recipe-library.v1", Family::methods_only},
}};

// The details always point at /schema, also when the document has no such member; the schema text
// is then empty.
Error unsupported(std::string_view schema, std::string_view path) {
  json::Object details;
  details.set("instancePointer", json::Value("/schema"));
  details.set("schema", json::Value(schema));
  details.set("originalFile", json::Value(path));
  return error_with_details(new_error(error_code::asset_migration_unsupported, std::string(msg::not_registered)),
                            json::Value(std::move(details)));
}

/// The family and schema text of the document, or the refusal.
Result<std::pair<Family, std::string>> recognise(const json::Value& document, std::string_view path) {
  const json::Value* schema = document.find("schema");
  // A schema that is empty or no string counts as absent, so the document still gets its chance by
  // shape below.
  if (schema != nullptr && schema->is_string() && !schema->as_string().empty()) {
    const std::string& text = schema->as_string();
    auto known = std::find_if(known_schemas.begin(), known_schemas.end(),
                              [&](const KnownSchema& k) { return k.id == text; });
    if (known == known_schemas.end()) return fail(unsupported(text, path));
    return std::pair{known->family, text};
  }
  if (document.is_object() &&
      (document.find("fields") != nullptr || document.find("layouts") != nullptr || document.find("objects") != nullptr)) {
    return std::pair{Family::schemaless, std::string()};
  }
  return fail(unsupported("", path));
}

/// The file stem: the last component without its final extension (a name
/// whose only dot leads, and a name without one, taken whole).
std::optional<std::string> file_stem(std::string_view path) {
  std::string_view name = platform::path_file_name(path);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  // Only the last extension goes: "scan.v1.json" gives "scan.v1", while ".scan" stays whole
  // because its dot is at position 0.
  std::size_t dot = name.rfind('.');
  if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  if (!is_valid_utf8(name)) return std::nullopt;
  return std::string(name);
}

std::string recipe_id(const json::Value& document, std::string_view path) {
  const json::Value* id = document.find("id");
  if (id != nullptr && id->is_string()) return id->as_string();
  const json::Value* name = document.find("name");
  // The name stands in only when id is absent altogether. With an id of another type the file name
  // decides: {"id": 7, "name": "x"} read from old/scan.json gets the id "scan".
  if (id == nullptr && name != nullptr && name->is_string()) return name->as_string();
  return file_stem(path).value_or(std::string(fallback_id));
}

/// The profile value of the document: none, or the value to convert.
/// `missing` receives the reference text of a profile file that is absent.
Result<std::optional<json::Value>> find_profile(const json::Value& document, Family family, std::string_view path,
                                                std::optional<std::string>& missing) {
  // A schemaless document with "fields" is its own profile; one with only "layouts" or "objects"
  // goes on to its "profile" member like the other families.
  if (family == Family::profile || (family == Family::schemaless && document.find("fields") != nullptr)) {
    return std::optional<json::Value>(document);
  }
  const json::Value* profile = document.find("profile");
  if (profile == nullptr) return std::optional<json::Value>();
  const std::string* reference = nullptr;
  if (profile->is_string()) {
    reference = &profile->as_string();
  } else if (profile->is_object()) {
    const json::Value* file = profile->find("file");
    // An object whose "file" is a string is a reference, and its other members are ignored; any
    // other object is the profile itself, inline.
    if (file != nullptr && file->is_string()) {
      reference = &file->as_string();
    } else {
      return std::optional<json::Value>(*profile);
    }
  } else {
    return std::optional<json::Value>();
  }
  KELBRIN_TRY(std::string relative, closure_relative_path(*reference));
  // References are resolved against the folder of the document, not the working directory:
  // "p.json" named in old/scan.json is old/p.json.
  std::string base = platform::parent_path(path).value_or(std::string());
  std::string file = base.empty() ? relative : platform::join_path(base, relative);
  // Only a file that is not there is missing; one that cannot be examined
  // is an error, never mistaken for an absent profile.
  KELBRIN_TRY(auto attributes, platform::file_attributes(file, platform::LinkMode::follow));
  if (!attributes) {
    // Not an error: the conversion goes on without a profile, and the caller records this text in
    // the metadata.
    missing = *reference;
    return std::optional<json::Value>();
  }
  KELBRIN_TRY(json::Value value, read_bounded_json_file(file));
  return std::optional<json::Value>(std::move(value));
}

/// The historical methods, in order.
std::vector<json::Value> legacy_methods(const json::Value& document, Family family) {
  // A "methods" member settles the matter even when it is no array: the result is then empty, and
  // neither "recipes" nor the anchor itself is tried.
  if (const json::Value* methods = document.find("methods")) {
    if (methods->is_array()) return methods->as_array();
    return {};
  }
  if (const json::Value* recipes = document.find("recipes"); recipes != nullptr && recipes->is_array()) {
    return recipes->as_array();
  }
  if (family == Family::anchor) return {document};
  return {};
}

// Converts nothing: a value that already has the wanted schema and validates is returned
// unchanged, and any other is refused. With these converters a kelbrin.profile.v1 document is
// therefore recognised but still refused.
Result<json::Value> pass_current(const json::Value& value, std::string_view schema, std::string_view refusal) {
  const json::Value* id = value.find("schema");
  if (id == nullptr || !id->is_string() || id->as_string() != schema) {
    return fail(error_code::asset_migration_unsupported, std::string(refusal));
  }
  KELBRIN_CHECK(schema::validate_current_asset(value));
  return value;
}

}  // namespace

const LegacyConverters& current_document_converters() {
  // Built once on first use and kept until the program ends, so callers may hold the reference.
  static const LegacyConverters converters{
      [](const json::Value& v) { return pass_current(v, "kelbrin.profile.v2", msg::profile_unsupported); },
      [](const json::Value& v) { return pass_current(v, "kelbrin.locator.v2", msg::method_unsupported); },
  };
  return converters;
}

Result<RecipeDocument> convert_historical_recipe(const json::Value& document, std::string_view path,
                                                 const LegacyConverters& converters) {
  KELBRIN_TRY(auto recognised, recognise(document, path));
  auto [family, schema_text] = std::move(recognised);
  if (family == Family::current) {
    KELBRIN_TRY(RecipeDocument recipe, json::read(recipe_document_record(), document));
    KELBRIN_CHECK(validate_recipe_document(recipe));
    return recipe;
  }

  RecipeDocument recipe;
  recipe.schema = "kelbrin.recipe.v2";
  recipe.id = recipe_id(document, path);
  if (const json::Value* name = document.find("name"); name != nullptr && name->is_string()) {
    recipe.name = name->as_string();
  }
  std::optional<std::string> missing_profile;
  KELBRIN_TRY(std::optional<json::Value> profile, find_profile(document, family, path, missing_profile));
  if (profile) {
    KELBRIN_TRY(json::Value converted, converters.profile(*profile));
    json::Object reader;
    reader.set("kind", json::Value("profile"));
    reader.set("profile", std::move(converted));
    recipe.reader = json::Value(std::move(reader));
  }
  // Order is kept, and one method that fails to convert fails the whole recipe instead of being
  // dropped.
  for (const json::Value& method : legacy_methods(document, family)) {
    KELBRIN_TRY(json::Value converted, converters.method(method));
    // Checked here as well because the converters come from the caller and need not validate their
    // results.
    KELBRIN_CHECK(schema::validate_current_asset(converted));
    recipe.methods.push_back(std::move(converted));
  }
  // "output" wins when both are present, even if its value is null; "outputs" is then found only
  // in legacyOriginal.
  if (const json::Value* output = document.find("output")) {
    recipe.output = *output;
  } else if (const json::Value* outputs = document.find("outputs")) {
    recipe.output = *outputs;
  }
  if (const json::Value* structure = document.find("structure")) recipe.structure = *structure;
  // Empty text for a schemaless document. The key is set for every converted recipe, whereas a
  // current one returned above gains no metadata here.
  recipe.metadata.emplace("legacySchema", json::Value(schema_text));
  recipe.metadata.emplace("legacyOriginal", document);
  if (missing_profile) recipe.metadata.emplace("missingLegacyProfile", json::Value(*missing_profile));
  KELBRIN_CHECK(validate_recipe_document(recipe));
  return recipe;
}

}  // namespace kelbrin::store
