// The table of document kinds, as the tests expect it (catalog order).
#pragma once

namespace kelbrin::schema::testing {

// Pairs each document kind with the key of its definition under $defs and with the schema id
// listed for it. The catalog test walks the rows by index next to the catalog's kinds and its
// oneOf array, so the order of the rows counts as much as their content. Other tests there loop
// over the rows to validate a document of each kind or to look up its definition.
struct KindRow {
  const char* kind;
  // Must be spelled exactly as the key under $defs. It does not follow from the kind: types has
  // typeBundle, and workspace has cliWorkspace.
  const char* definition;
  // Does not follow from the kind either: regression-case has kelbrin.recipe-regression-case.v2.
  // The tests read the first character to see whether an id is set, so this must never be null.
  const char* schema_id;  // "" for none
};

// Sorted by kind in byte order, where a hyphen comes before the letters: run-recording stands
// ahead of runtime-find. A row in the wrong place fails the index-by-index comparison even if its
// content is right.
inline constexpr KindRow kinds_table[] = {
    {"address-map", "address_map", "kelbrin.address-map.v2"},
    {"analysis-index", "analysis_index", "kelbrin.analysis-index.v2"},
    {"analysis-input", "analysis_input", "kelbrin.analysis-input.v2"},
    {"asset-migration-record", "cliAssetMigrationRecord", "kelbrin.asset-migration-record.v2"},
    {"binary-asset", "binaryAsset", "kelbrin.binary-asset.v2"},
    {"binary-recipe-verification", "binaryRecipeVerification", "kelbrin.binary-recipe-verification.v2"},
    {"bundle", "bundle", "kelbrin.bundle.v2"},
    {"corroboration", "corroboration", "kelbrin.corroboration.v2"},
    {"encoded-asset", "encodedAsset", "kelbrin.encoded-asset.v2"},
    {"external-request", "cliExternalRequest", "kelbrin.external-request.v2"},
    {"external-result", "cliExternalResult", "kelbrin.external-result.v2"},
    {"function-matches", "function_matches", "kelbrin.function-matches.v2"},
    {"location-history", "locationHistory", "kelbrin.location-history.v2"},
    {"location-history-input", "locationHistoryInput", ""},
    {"location-history-set", "locationHistorySet", "kelbrin.location-history-set.v2"},
    {"locator", "locator", "kelbrin.locator.v2"},
    {"locator-resolution", "locator_resolution", "kelbrin.locator-resolution.v2"},
    {"memory-fixture", "memoryFixture", "kelbrin.memory-fixture.v2"},
    {"memory-snapshot", "memorySnapshot", "kelbrin.memory-snapshot.v2"},
    {"operation", "operation", "kelbrin.operation.v2"},
    {"profile", "profile", "kelbrin.profile.v2"},
    {"read-explanation", "read_explanation", "kelbrin.read-explanation.v2"},
    {"recipe", "recipe", "kelbrin.recipe.v2"},
    {"recipe-manifest", "recipeManifest", "kelbrin.recipe-manifest.v2"},
    {"record", "record", "kelbrin.record.v2"},
    {"recovery-report", "recoveryReport", "kelbrin.recovery-report.v2"},
    {"regression-case", "regressionCase", "kelbrin.recipe-regression-case.v2"},
    {"regression-reader", "regressionReader", "kelbrin.recipe-regression-reader.v2"},
    {"regression-report", "regressionReport", "kelbrin.recipe-regression-report.v2"},
    {"run-recording", "cliRunRecording", "kelbrin.run-recording.v2"},
    {"runtime-find", "runtime_find", "kelbrin.runtime-find.v2"},
    {"runtime-recording", "runtimeRecording", "kelbrin.runtime-recording.v2"},
    {"script-recording", "cliScriptRecording", "kelbrin.script-recording.v2"},
    {"structured-snapshot", "ssSnapshot", "kelbrin.structured-snapshot.v2"},
    {"structured-snapshot-diff", "ssDiff", "kelbrin.structured-snapshot-diff.v2"},
    {"structured-snapshot-plan", "ssPlan", "kelbrin.structured-snapshot-plan.v2"},
    {"types", "typeBundle", "kelbrin.types.v2"},
    {"value-scan", "valueScan", "kelbrin.value-scan.v2"},
    {"workspace", "cliWorkspace", "kelbrin.workspace.v2"},
};
// Adding or dropping a row stops the build until this count is changed too.
static_assert(sizeof kinds_table / sizeof kinds_table[0] == 39);

}  // namespace kelbrin::schema::testing
