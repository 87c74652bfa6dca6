/*
 * Maps a migration kind to the function that converts its document, and builds the error for what
 * cannot be converted. Thin adapters give the converters one signature, so a single table can hold
 * them and `convert_by_kind` can pick one by name. The list of reported kinds is kept apart from
 * that table, and the two differ on purpose: recordings are reported without having a row, and
 * "memory-fixture" has a row without being reported.
 */
#include "legacy/migration_kinds.h"
#include "core/utf8_path.h"

#include "analysis/matches/function_matches.h"
#include "legacy/capture_conversion.h"
#include "legacy/encoded_asset_conversion.h"
#include "legacy/find_recipe_conversion.h"
#include "legacy/fixture_conversion.h"
#include "legacy/function_matches_conversion.h"
#include "legacy/method_conversion.h"
#include "legacy/profile_conversion.h"
#include "legacy/recipe_family_conversion.h"
#include "store/legacy_recipe_conversion.h"

namespace kelbrin::legacy {
namespace {

using Converter = Result<json::Value> (*)(std::string_view kind, const MigrationInput& input);

// A new kind needs an entry here and, unless it is a recording, a row in `kind_table`; nothing
// checks the two against each other.
constexpr std::string_view supported[] = {
    "recipe",  "profile",          "types",        "fixture",       "analysis-input",
    "locator", "function-matches", "runtime-find", "encoded-asset", "script-recording",
    "profile-recording",
};
// Catches an entry added or lost by accident; the number has to change along with the list.
static_assert(std::size(supported) == 11);

Result<json::Value> locator(std::string_view, const MigrationInput& input) {
  return convert_legacy_method_document(input.document);
}

Result<json::Value> runtime_find(std::string_view, const MigrationInput& input) {
  return convert_legacy_find_recipe(input.document);
}

Result<json::Value> analysis_input(std::string_view, const MigrationInput& input) {
  // Besides the document, this converter receives the path as UTF-8 text and the hash of the
  // input.
  return convert_legacy_capture(input.document, path_utf8(input.input_path), input.input_sha256);
}

Result<json::Value> function_matches(std::string_view, const MigrationInput& input) {
  // Goes through the typed form, so a failed conversion returns here before anything is written
  // out as JSON.
  KELBRIN_TRY(analysis::FunctionMatches matches, convert_legacy_matches(input.document));
  return analysis::function_matches_to_value(matches);
}

Result<json::Value> recipe(std::string_view, const MigrationInput& input) {
  return convert_historical_recipe_family(input.document, input.input_path);
}

Result<json::Value> profile(std::string_view, const MigrationInput& input) {
  return convert_historical_profile(input.document);
}

Result<json::Value> types(std::string_view, const MigrationInput& input) {
  return convert_historical_types(input.document);
}

Result<json::Value> fixture(std::string_view, const MigrationInput& input) {
  return convert_historical_fixture(input.document);
}

Result<json::Value> encoded_asset(std::string_view, const MigrationInput& input) {
  return convert_encoded_asset_descriptor(input.document);
}

struct KindRow {
  std::string_view kind;
  Converter convert;
};

constexpr KindRow kind_table[] = {
    {"recipe", recipe},
    {"profile", profile},
    {"types", types},
    {"fixture", fixture},
    {"memory-fixture", fixture},
    {"locator", locator},
    {"runtime-find", runtime_find},
    {"encoded-asset", encoded_asset},
    {"analysis-input", analysis_input},
    {"function-matches", function_matches},
};

}  // namespace

// The span views a static array, so it stays valid for the whole run.
std::span<const std::string_view> supported_migration_kinds() { return supported; }

// Callers have to handle these kinds separately, because `convert_by_kind` finds no row for them.
bool is_recording_kind(std::string_view kind) {
  return kind == "script-recording" || kind == "profile-recording";
}

std::optional<Result<json::Value>> convert_by_kind(std::string_view kind,
                                                   const MigrationInput& input) {
  for (const KindRow& row : kind_table) {
    // A converter's failure comes back as a present value holding an error, which keeps it
    // distinct from the empty result for an unregistered kind.
    if (row.kind == kind) return row.convert(kind, input);
  }
  return std::nullopt;
}

Error migration_unsupported(std::string message, std::string_view source_schema) {
  json::Value kinds = json::Value::array();
  for (std::string_view kind : supported) kinds.as_array().emplace_back(kind);
  return error_with_details(
      new_error(store::error_code::asset_migration_unsupported, std::move(message)),
      json::make_object({{"sourceSchema", source_schema},
                         {"supported", std::move(kinds)},
                         {"nextAction", unsupported_next_action}}));
}

}  // namespace kelbrin::legacy
